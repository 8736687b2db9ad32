#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/include/jacl/krmb_hash_table.h"
#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _IOP_ProfileBase;
class _IOP_ProfileFactoryMap;

// Turns a tag and its data into a profile body. The transports register one per tag while the
// broker starts, before any profile is read from the wire.
class _IOP_ProfileFactory {
public:
  MSD_ALLOCATION_OPERATORS

  _IOP_ProfileFactory() = default;
  _IOP_ProfileFactory(_IOP_ProfileFactory const&) = delete;
  _IOP_ProfileFactory& operator=(_IOP_ProfileFactory const&) = delete;

  // A new body counted once for the caller, or null when the data is not a profile of the tag.
  virtual _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& data) = 0;
  virtual ~_IOP_ProfileFactory();

  // Replaces a factory registered earlier for the tag. Non-zero on success, 0 when memory is
  // short. The map does not own the factories.
  static _Vantrel_Boolean register_factory(Vantrel::ULong tag, _IOP_ProfileFactory* factory);
  // Null when none is registered. Read without a lock: registrations happen during start-up.
  static _IOP_ProfileFactory* lookup_factory(Vantrel::ULong tag);
  // Stage 1 destroys the map (not the factories); later registrations make a new one.
  static void callback(Vantrel::Stage stage);

private:
  static _IOP_ProfileFactoryMap* _factory_map;
};

class _IOP_ProfileFactoryMap : public KRMB_PtrMapNC<Vantrel::ULong, _IOP_ProfileFactory*> {
public:
  _IOP_ProfileFactoryMap() noexcept;
  static unsigned int _hash(Vantrel::ULong const& tag);
  static int _compare(Vantrel::ULong const& a, Vantrel::ULong const& b);
};
