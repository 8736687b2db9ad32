/*
 * Keeps one process-wide table from profile tag to factory, made on the first registration and
 * torn down at stage 1.
 */
#include "vantrel_core/plax/iop/profile_factory.h"

using Vantrel::ULong;

_IOP_ProfileFactoryMap* _IOP_ProfileFactory::_factory_map = nullptr;

_IOP_ProfileFactory::~_IOP_ProfileFactory() = default;

_Vantrel_Boolean _IOP_ProfileFactory::register_factory(ULong tag, _IOP_ProfileFactory* factory) {
  if (_factory_map == nullptr) {
    _factory_map = new _IOP_ProfileFactoryMap;
    if (_factory_map == nullptr) {
      return 0;
    }
  }
  return _factory_map->replace(tag, factory) != 0;
}

_IOP_ProfileFactory* _IOP_ProfileFactory::lookup_factory(ULong tag) {
  _IOP_ProfileFactory* factory = nullptr;
  // Before the first registration, and again after stage 1, there is no map and a lookup finds
  // nothing.
  if (_factory_map == nullptr || !_factory_map->contains(tag, &factory)) {
    return nullptr;
  }
  return factory;
}

void _IOP_ProfileFactory::callback(Vantrel::Stage stage) {
  if (static_cast<ULong>(stage) == 1) {
    delete _factory_map;
    _factory_map = nullptr;
  }
}

_IOP_ProfileFactoryMap::_IOP_ProfileFactoryMap() noexcept
    : KRMB_PtrMapNC<ULong, _IOP_ProfileFactory*>(101, &_hash, &_compare) {}

unsigned int _IOP_ProfileFactoryMap::_hash(ULong const& tag) {
  return tag;
}

// The result is 0 for equal tags, so it must not be read as a truth value.
int _IOP_ProfileFactoryMap::_compare(ULong const& a, ULong const& b) {
  return a == b ? 0 : 1;
}
