/*
 * Forwards start-up, initial references and publishing to SOA, wrapping the references it gets
 * back in _ZEL_Object. The text conversions go through _IOP_IOR instead: object_to_string() writes
 * the IOR with a type code, and string_to_object() parses it back, keeping unreadable text apart
 * from a nil reference.
 */
#include "vantrel_core/mappings/zel_orb/zel_orb.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/system_exception.h"

void _ZEL_ORB::init(int& argc, char** argv) {
  SOA::init(argc, argv);
}

void _ZEL_ORB::init(int& argc, char** argv, _Vantrel_String const& name) {
  SOA::init(argc, argv, name);
}

_ZEL_Object _ZEL_ORB::createObjectRef(_Vantrel_String const& text) {
  return _ZEL_Object(SOA::createObjectRef(text));
}

_ZEL_Object _ZEL_ORB::initial_reference(_Vantrel_String const& name) {
  return _ZEL_Object(SOA::initial_reference(name));
}

void _ZEL_ORB::initial_reference(_Vantrel_String const& name, _ZEL_Object const& object) {
  SOA::initial_reference(name, object);
}

_Vantrel_Boolean _ZEL_ORB::publish_reference(_Vantrel_String const& name,
                                             _ZEL_Object const& object) {
  return SOA::publish_reference(name, object);
}

_Vantrel_Context* _ZEL_ORB::get_default_context() {
  return SOA::get_default_context();
}

_Vantrel_String _ZEL_ORB::object_to_string(_ZEL_Object const& object) {
  _Vantrel_String text;
  _Vantrel_Boolean const done =
      _IOP_IOR::stringify(text, object._ior(), object._get_representation().tc());
  VANTREL_ASSERT(done);
  return text;
}

_ZEL_Object _ZEL_ORB::string_to_object(_Vantrel_String const& text, _ZEL_Environment& env) {
  _IOP_IOR* ior = nullptr;
  if (!_IOP_IOR::unstringify(text, ior)) {
    // The exception is a temporary that ends with this statement, so the environment is told to
    // copy it rather than adopt it.
    env.set_exception(_Vantrel_SystemException(_Vantrel_SystemException::InvalidObjRef),
                      Vantrel::copy);
    return _ZEL_Object();
  }
  // Valid text with no profiles names the nil reference: there is no IOR to hold or let go.
  if (ior == nullptr) {
    return _ZEL_Object();
  }
  // The object takes its own reference before the one from unstringify() is dropped. In the other
  // order the IOR could be destroyed before the object held it.
  _ZEL_Object object(ior);
  ior->unreference();
  return object;
}

_ZEL_Object _ZEL_ORB::string_to_object(_Vantrel_String const& text) {
  _ZEL_Environment env;
  return string_to_object(text, env);
}
