/*
 * Carries a value from one class to another through a linked list of typed tokens. The marshal
 * methods append at the tail, and the demarshal methods check the token at the cursor, copy its
 * content out and step on. Structured values recurse: their own _marshal or _demarshal is handed
 * this stream and calls back into it. A string may be written whole and read as a count plus
 * characters, so reading can change a token in place. The methods answer 0 for a token of the
 * wrong kind or a failed allocation.
 */
#include "vantrel_core/plax/vantrel/conversion_stream.h"

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/txtype.h"
#include "vantrel_core/plax/vantrel/value_bases.h"

#include <cstring>

using Vantrel::ULong;
typedef _Vantrel_TypeRef TR;
typedef _Vantrel_ConversionStream::Node Node;

namespace {
// Scalar kind of the count that follows a back-pointer: no scalar reader accepts it.
constexpr ULong backptr_count_kind = TR::tk_null;
constexpr ULong backptr_marker = 0xFFFFFFFFu;
} // namespace

_Vantrel_ConversionStream::Node::~Node() {
  if (owns) {
    MSD_array_delete(const_cast<void*>(value.buffer));
  }
}

_Vantrel_ConversionStream::_Vantrel_ConversionStream(_Vantrel_Mapping const& mapping)
    : _Vantrel_Transport_InStream(mapping), pd_head(nullptr), pd_cursor(nullptr), pd_tail(nullptr) {
}

_Vantrel_ConversionStream::~_Vantrel_ConversionStream() {
  Node* node = pd_head;
  while (node != nullptr) {
    // Read before the delete, because the link goes away with the node.
    Node* next = node->next;
    delete node;
    node = next;
  }
}

Node* _Vantrel_ConversionStream::add_node() {
  Node* node = new Node;
  if (node == nullptr) {
    return nullptr;
  }
  if (pd_tail != nullptr) {
    pd_tail->next = node;
  } else {
    pd_head = node;
  }
  pd_tail = node;
  // The cursor is null before the first token and again once the last has been read; in both cases
  // the new token is the next one to read.
  if (pd_cursor == nullptr) {
    pd_cursor = node;
  }
  return node;
}

// ---- output side ----

Node* _Vantrel_ConversionStream::add_scalar(ULong scalar_kind) {
  Node* node = add_node();
  if (node != nullptr) {
    node->kind = Node::scalar;
    node->scalar_kind = scalar_kind;
  }
  return node;
}

// Writer and reader share one Field and one Kind, so the union is read through the member that was
// written. A short token read as a long fails the kind check: the target is untouched and the
// cursor stays on the token. The cursor moves only after the value is copied out.
#define VANTREL_CONVERSION_SCALAR(Type, Field, Kind)                                               \
  _Vantrel_Boolean _Vantrel_ConversionStream::marshal(Type value) {                                \
    Node* node = add_scalar(Kind);                                                                 \
    if (node == nullptr) {                                                                         \
      return 0;                                                                                    \
    }                                                                                              \
    node->value.Field = value;                                                                     \
    return 1;                                                                                      \
  }                                                                                                \
  _Vantrel_Boolean _Vantrel_ConversionStream::demarshal(Type& value) {                             \
    Node* node = current_scalar(Kind);                                                             \
    if (node == nullptr) {                                                                         \
      return 0;                                                                                    \
    }                                                                                              \
    value = node->value.Field;                                                                     \
    advance();                                                                                     \
    return 1;                                                                                      \
  }

VANTREL_CONVERSION_SCALAR(Vantrel::Octet, octet_value, TR::tk_octet)
VANTREL_CONVERSION_SCALAR(char, char_value, TR::tk_char)
VANTREL_CONVERSION_SCALAR(Vantrel::Short, short_value, TR::tk_short)
VANTREL_CONVERSION_SCALAR(Vantrel::UShort, ushort_value, TR::tk_ushort)
VANTREL_CONVERSION_SCALAR(Vantrel::Long, long_value, TR::tk_long)
VANTREL_CONVERSION_SCALAR(float, float_value, TR::tk_float)
VANTREL_CONVERSION_SCALAR(double, double_value, TR::tk_double)

#undef VANTREL_CONVERSION_SCALAR

_Vantrel_Boolean _Vantrel_ConversionStream::marshal(_Vantrel_Boolean value) {
  Node* node = add_scalar(TR::tk_boolean);
  if (node == nullptr) {
    return 0;
  }
  // Normalised on the way in: a value of 7 is stored, and later read back, as 1.
  node->value.ulong_value = value ? 1u : 0u;
  return 1;
}

_Vantrel_Boolean _Vantrel_ConversionStream::demarshal(_Vantrel_Boolean& value) {
  Node* node = current_scalar(TR::tk_boolean);
  if (node == nullptr) {
    return 0;
  }
  value = node->value.ulong_value;
  advance();
  return 1;
}

_Vantrel_Boolean _Vantrel_ConversionStream::marshal(ULong value) {
  Node* node = add_scalar(TR::tk_ulong);
  if (node == nullptr) {
    return 0;
  }
  node->value.ulong_value = value;
  return 1;
}

// The token has a node kind of its own, so a scalar reader refuses it even though its value sits
// in the same union member as an unsigned long.
_Vantrel_Boolean _Vantrel_ConversionStream::marshal(TR::_ENUM_TCKind kind) {
  Node* node = add_node();
  if (node == nullptr) {
    return 0;
  }
  node->kind = Node::type_code_kind;
  node->value.ulong_value = kind;
  return 1;
}

_Vantrel_Boolean _Vantrel_ConversionStream::marshal_backptr(ULong back) {
  // The marker has to come first, because demarshal_kind looks for the count only after seeing it.
  // A back value of 12 gives a kind token of 0xFFFFFFFF followed by a scalar token holding 12.
  if (!marshal(static_cast<TR::_ENUM_TCKind>(backptr_marker))) {
    return 0;
  }
  Node* node = add_scalar(backptr_count_kind);
  if (node == nullptr) {
    return 0;
  }
  node->value.ulong_value = back;
  return 1;
}

// The copy is made before the token, so that no token is ever left without its octets.
_Vantrel_Boolean _Vantrel_ConversionStream::add_buffer(Node::Kind kind, void const* data,
                                                       ULong count) {
  // A count of 0 still asks for one octet, so a null result means only that memory ran out. The
  // token's length below remains 0.
  void* copy = MSD_array_new(count > 0 ? count : 1);
  if (copy == nullptr) {
    return 0;
  }
  // With nothing to copy, data is not touched and may be null.
  if (count > 0) {
    std::memcpy(copy, data, count);
  }
  Node* node = add_node();
  if (node == nullptr) {
    // No node has taken over the copy yet, so it has to be released here.
    MSD_array_delete(copy);
    return 0;
  }
  node->kind = kind;
  node->owns = 1;
  node->length = count;
  node->value.buffer = copy;
  return 1;
}

_Vantrel_Boolean _Vantrel_ConversionStream::marshal_string(char const* chars, ULong count) {
  return add_buffer(Node::characters, chars, count);
}

_Vantrel_Boolean _Vantrel_ConversionStream::marshal_octets(Vantrel::Octet const* octets,
                                                           ULong count) {
  return add_buffer(Node::octets, octets, count);
}

_Vantrel_Boolean _Vantrel_ConversionStream::marshal(_Vantrel_TxType const& value) {
  _Vantrel_AnyConstRef any(value);
  // An any answers casts for the value it holds; it still writes its own type code first.
  if (_Vantrel_AnyBase::_down_cast_const(any) != nullptr) {
    return value._marshal(*this);
  }
  // From here on, the cast decides the token: a match stores the value itself in the node, so its
  // internal form never reaches the list. The reader must then ask for the same class, except for
  // strings, which can also be read as count and characters.
  if (_Vantrel_Object const* object = _Vantrel_Object::_down_cast_const(any)) {
    Node* node = add_node();
    if (node == nullptr) {
      return 0;
    }
    node->kind = Node::object_reference;
    node->object = *object;
    return 1;
  }
  if (_Vantrel_TypeRef const* type = _Vantrel_TypeRef::_down_cast_const(any)) {
    Node* node = add_node();
    if (node == nullptr) {
      return 0;
    }
    node->kind = Node::type_reference;
    node->type = *type;
    return 1;
  }
  if (_Vantrel_String const* text = _Vantrel_String::_down_cast_const(any)) {
    Node* node = add_node();
    if (node == nullptr) {
      return 0;
    }
    node->kind = Node::string;
    node->text = *text;
    return 1;
  }
  // Structs, sequences and the like write their members by calling back into this stream, so
  // nested strings and references again become whole tokens.
  return value._marshal(*this);
}

// ---- input side ----

Node* _Vantrel_ConversionStream::current_scalar(ULong scalar_kind) const {
  // Both levels must match: the node is a scalar, and its scalar kind is the one asked for. An
  // exhausted list gives null too.
  if (pd_cursor == nullptr || pd_cursor->kind != Node::scalar ||
      pd_cursor->scalar_kind != scalar_kind) {
    return nullptr;
  }
  return pd_cursor;
}

_Vantrel_Boolean _Vantrel_ConversionStream::demarshal(ULong& value) {
  if (pd_cursor != nullptr && pd_cursor->kind == Node::string) {
    // A string written whole, read by a reader that expects a count and then the characters:
    // the token stays and turns into those characters, borrowed from the string it holds. The
    // count is that of the wire, the NUL included, so that every string reader takes it.
    _Vantrel_String const& text = pd_cursor->text;
    // A null string is presented as an empty one.
    char const* chars = text.is_null() ? "" : text.c_str();
    if (chars == nullptr) {
      return 0;
    }
    // For "abc" the count is 4: three characters and the NUL. The reader then calls
    // demarshal_string with 4, which matches the length set below and moves past the token.
    ULong count = text.length() + 1;
    // The characters belong to the node's text, so owns is cleared to keep the node's destructor
    // from freeing them. They stay valid as long as the node does. The cursor is not advanced, and
    // as the token is no longer a string, a second count read fails.
    pd_cursor->kind = Node::characters;
    pd_cursor->owns = 0;
    pd_cursor->length = count;
    pd_cursor->value.buffer = chars;
    value = count;
    return 1;
  }
  Node* node = current_scalar(TR::tk_ulong);
  if (node == nullptr) {
    return 0;
  }
  value = node->value.ulong_value;
  advance();
  return 1;
}

_Vantrel_Boolean _Vantrel_ConversionStream::demarshal_kind(_Vantrel_Boolean& indirect,
                                                           TR::_ENUM_TCKind& kind, ULong& number) {
  if (pd_cursor == nullptr || pd_cursor->kind != Node::type_code_kind) {
    return 0;
  }
  // For a back-pointer, kind receives the marker rather than a real type code kind, so callers
  // must test indirect first. The number is set only in that case.
  kind = static_cast<TR::_ENUM_TCKind>(pd_cursor->value.ulong_value);
  if (pd_cursor->value.ulong_value == backptr_marker) {
    indirect = 1;
    advance();
    // The marker may have been the last token, so the cursor is checked again after the step.
    if (pd_cursor == nullptr || pd_cursor->kind != Node::scalar) {
      return 0;
    }
    number = pd_cursor->value.ulong_value;
  } else {
    indirect = 0;
  }
  advance();
  return 1;
}

_Vantrel_Boolean _Vantrel_ConversionStream::take_buffer(Node::Kind kind, void* buffer,
                                                        ULong count) {
  // The count must equal the stored length exactly; a partial read is refused and leaves the token
  // in place. This also bounds the copy by what the token holds.
  if (pd_cursor == nullptr || pd_cursor->kind != kind || pd_cursor->length != count) {
    return 0;
  }
  if (count > 0) {
    std::memcpy(buffer, pd_cursor->value.buffer, count);
  }
  advance();
  return 1;
}

_Vantrel_Boolean _Vantrel_ConversionStream::demarshal_string(char* buffer, ULong count) {
  return take_buffer(Node::characters, buffer, count);
}

_Vantrel_Boolean _Vantrel_ConversionStream::demarshal_octets(Vantrel::Octet* buffer, ULong count) {
  return take_buffer(Node::octets, buffer, count);
}

_Vantrel_Boolean _Vantrel_ConversionStream::demarshal(_Vantrel_TxType& value) {
  if (pd_cursor == nullptr) {
    return 0;
  }
  // Mirrors the order used when writing: an any is tested first, because it would answer the casts
  // below for the value it holds and its type code would be left unread.
  _Vantrel_AnyRef any(value);
  if (_Vantrel_AnyBase::_down_cast(any) != nullptr) {
    return value._demarshal(*this);
  }
  if (_Vantrel_Object* object = _Vantrel_Object::_down_cast(any)) {
    // Unlike strings, references have no second form, so another token kind is an error and does
    // not fall through to _demarshal. Type references below follow the same rule.
    if (pd_cursor->kind != Node::object_reference) {
      return 0;
    }
    *object = pd_cursor->object;
    advance();
    return 1;
  }
  if (_Vantrel_TypeRef* type = _Vantrel_TypeRef::_down_cast(any)) {
    if (pd_cursor->kind != Node::type_reference) {
      return 0;
    }
    *type = pd_cursor->type;
    advance();
    return 1;
  }
  if (_Vantrel_String* text = _Vantrel_String::_down_cast(any)) {
    // Any other token falls through to the string's own _demarshal, which serves text that was
    // written as a count and characters instead of one string token.
    if (pd_cursor->kind == Node::string) {
      *text = pd_cursor->text;
      advance();
      return 1;
    }
  }
  return value._demarshal(*this);
}
