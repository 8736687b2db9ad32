/*
 * Sends and rebuilds one type code with those nested in it, each as a kind and parameters or as a
 * back-pointer to one met earlier. Other items go straight to the wrapped stream, so parameters
 * land on the same wire in order. Type references among the parameters come back into the same
 * stream object and so share its trail. Both sides add one node for each type code in full and
 * none for a back-pointer, which keeps their positions equal. The trail is not cleared between
 * calls, so a stream object serves one top-level type code.
 */
#include "vantrel_core/plax/vantrel/typeref_stream.h"

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

using Vantrel::Long;
using Vantrel::ULong;

// ---- trail ----

_Vantrel_TypeRef_Trail::~_Vantrel_TypeRef_Trail() {
  while (pd_head != nullptr) {
    Node* next = pd_head->next;
    delete pd_head;
    pd_head = next;
  }
}

// The returned node stays valid until the trail is destroyed, which lets callers clear `open`
// after nested calls have put newer nodes in front of it.
_Vantrel_TypeRef_Trail::Node* _Vantrel_TypeRef_Trail::add(_Vantrel_IDL_BaseType const& type) {
  Node* node = new Node;
  if (node == nullptr) {
    return nullptr;
  }
  node->type = const_cast<_Vantrel_IDL_BaseType*>(&type);
  node->next = pd_head;
  node->open = true;
  pd_head = node;
  return node;
}

// Compares addresses, not contents, so an equal type code held in another object is not found. One
// object can sit in several nodes; the newest gives the position.
Long _Vantrel_TypeRef_Trail::find(_Vantrel_IDL_BaseType const& type) const {
  Long position = 0;
  for (Node const* node = pd_head; node != nullptr; node = node->next, ++position) {
    if (node->type == &type) {
      return position;
    }
  }
  return -1;
}

_Vantrel_TypeRef_Trail::Node* _Vantrel_TypeRef_Trail::lookup(ULong back) const {
  Node* node = pd_head;
  // When reading, `back` comes from the wire, so the walk also ends at the tail: with 3 nodes, 2
  // gives the oldest node and 3 gives null.
  for (ULong i = 0; i < back && node != nullptr; ++i) {
    node = node->next;
  }
  return node;
}

// ---- writing ----

_Vantrel_TypeRef_OutStream::_Vantrel_TypeRef_OutStream(_Vantrel_Transport_OutStream& out)
    : pd_out(out) {}

_Vantrel_TypeRef_OutStream::~_Vantrel_TypeRef_OutStream() = default;

_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(_Vantrel_Boolean value) {
  return pd_out.marshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(Vantrel::Octet value) {
  return pd_out.marshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(char value) {
  return pd_out.marshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(Vantrel::Short value) {
  return pd_out.marshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(Vantrel::UShort value) {
  return pd_out.marshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(Long value) {
  return pd_out.marshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(ULong value) {
  return pd_out.marshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(float value) {
  return pd_out.marshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(double value) {
  return pd_out.marshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(_Vantrel_TypeRef::_ENUM_TCKind kind) {
  return pd_out.marshal(kind);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal_backptr(ULong back) {
  return pd_out.marshal_backptr(back);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal_string(char const* chars, ULong count) {
  return pd_out.marshal_string(chars, count);
}
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal_octets(Vantrel::Octet const* octets,
                                                            ULong count) {
  return pd_out.marshal_octets(octets, count);
}

// A struct S holding a long and a sequence of S leaves the trail as sequence, long, S when the
// inner S is met. S is found at position 2 and goes out as a back-pointer of 2.
_Vantrel_Boolean _Vantrel_TypeRef_OutStream::marshal(_Vantrel_TxType const& value) {
  _Vantrel_TypeRef const* ref = _Vantrel_TypeRef::_down_cast_const(_Vantrel_AnyConstRef(value));
  if (ref == nullptr) {
    return pd_out.marshal(value);
  }
  _Vantrel_IDL_BaseType* type = ref->type();
  // Simple and string types are written in full at each use, yet still get a node below, because
  // the reader adds one for them too and positions would drift otherwise.
  bool plain = _Vantrel_IDL_SimpleType::narrow(*type) != nullptr ||
               _Vantrel_IDL_StringType::narrow(*type) != nullptr;
  if (!plain) {
    Long position = pd_trail.find(*type);
    // A repeat of the type code written just before (two adjacent members of one enum type,
    // say) cannot be a back-pointer of 0 on a CDR stream; it is written in full instead, which
    // the reader takes like any other full type code. A type code that refers to itself
    // directly stays a back-pointer.
    if (position > 0 || (position == 0 && pd_trail.lookup(0)->open)) {
      return marshal_backptr(static_cast<ULong>(position));
    }
  }
  // Added before the parameters are written, so that a reference from inside them back to this
  // type code is found.
  _Vantrel_TypeRef_Trail::Node* node = pd_trail.add(*type);
  if (node == nullptr) {
    return 0;
  }
  _Vantrel_Boolean ok = marshal(ref->kind()) && type->_marshal(*this);
  node->open = false;
  return ok;
}

// ---- reading ----

_Vantrel_TypeRef_InStream::_Vantrel_TypeRef_InStream(_Vantrel_Transport_InStream& in)
    : _Vantrel_Transport_InStream(in.mapping()), pd_in(in) {}

_Vantrel_TypeRef_InStream::~_Vantrel_TypeRef_InStream() = default;

_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal(_Vantrel_Boolean& value) {
  return pd_in.demarshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal(Vantrel::Octet& value) {
  return pd_in.demarshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal(char& value) {
  return pd_in.demarshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal(Vantrel::Short& value) {
  return pd_in.demarshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal(Vantrel::UShort& value) {
  return pd_in.demarshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal(Long& value) {
  return pd_in.demarshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal(ULong& value) {
  return pd_in.demarshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal(float& value) {
  return pd_in.demarshal(value);
}
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal(double& value) {
  return pd_in.demarshal(value);
}
// The caller below takes `number` as a count of trail nodes to skip when `indirect` is set, and
// uses `kind` otherwise.
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal_kind(_Vantrel_Boolean& indirect,
                                                           _Vantrel_TypeRef::_ENUM_TCKind& kind,
                                                           ULong& number) {
  return pd_in.demarshal_kind(indirect, kind, number);
}
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal_string(char* buffer, ULong count) {
  return pd_in.demarshal_string(buffer, count);
}
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal_octets(Vantrel::Octet* buffer, ULong count) {
  return pd_in.demarshal_octets(buffer, count);
}
// This object buffers nothing, so what is left is what the wrapped stream has left.
ULong _Vantrel_TypeRef_InStream::remaining() const {
  return pd_in.remaining();
}

// Mirrors the writer: a back-pointer is resolved in the trail, and anything else makes a new type
// code that reads its own parameters through this stream. The target handle is assigned only on
// success.
_Vantrel_Boolean _Vantrel_TypeRef_InStream::demarshal(_Vantrel_TxType& value) {
  _Vantrel_TypeRef* ref = _Vantrel_TypeRef::_down_cast(_Vantrel_AnyRef(value));
  if (ref == nullptr) {
    return pd_in.demarshal(value);
  }
  _Vantrel_Boolean indirect;
  _Vantrel_TypeRef::_ENUM_TCKind kind = _Vantrel_TypeRef::tk_null;
  ULong number = 0;
  if (!demarshal_kind(indirect, kind, number)) {
    return 0;
  }
  if (indirect) {
    // A position past the oldest node, or one whose type code failed to read, is refused.
    _Vantrel_TypeRef_Trail::Node* node = pd_trail.lookup(number);
    if (node == nullptr || node->type == nullptr) {
      return 0;
    }
    // An open type code encloses the reference being read, so a counted handle would form a cycle
    // that keeps it alive. A finished one can be shared with a counted handle.
    if (node->open) {
      ref->_assign_uncounted(node->type);
    } else {
      *ref = _Vantrel_TypeRef(node->type);
    }
    return 1;
  }
  // Checked before anything is created, so there is nothing to free. The outermost type code is
  // read at depth 0: with a limit of 3, three can be nested and the fourth is refused.
  if (pd_depth >= Vantrel::WireBounds::max_typecode_depth) {
    return 0;
  }
  _Vantrel_IDL_BaseType* type = mapping().create_type(kind);
  if (type == nullptr) {
    return 0;
  }
  // Must precede the parameters, as in the writer, so that back-pointers from inside count the
  // same nodes.
  _Vantrel_TypeRef_Trail::Node* node = pd_trail.add(*type);
  if (node == nullptr) {
    delete type;
    return 0;
  }
  ++pd_depth;
  _Vantrel_Boolean ok = type->_demarshal(*this);
  --pd_depth;
  node->open = false;
  // The node stays in the trail after a failure, so its pointer is cleared before the delete and a
  // lookup cannot hand out the freed type code.
  if (!ok) {
    // Nothing outside holds it yet; back-pointers to it from inside were uncounted.
    node->type = nullptr;
    delete type;
    return 0;
  }
  *ref = _Vantrel_TypeRef(type);
  return 1;
}
