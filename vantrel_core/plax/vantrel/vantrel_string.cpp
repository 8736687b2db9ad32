/*
 * Keeps strings as counted handles on shared bodies, and puts off the work of joining. Joining two
 * strings makes a body that only points at both sides; the first read of its characters goes from
 * as_string to flatten, which lets fill copy the parts into one buffer and then turns the same
 * body flat. A new body has count 0, so whoever makes one must hand it to a handle, which takes
 * the first count; the release that drops the last count deletes it. The functions at the end
 * create, clone and cast strings for the broker's value machinery.
 */
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include "oslayer/msd_mutex.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <cstring>
#include <new>

using Vantrel::Long;
using Vantrel::ULong;

// ---- body ----

_Vantrel_StringRep::_Vantrel_StringRep(char const* text, Long length, Vantrel::Ownership ownership)
    : pd_length(static_cast<ULong>(length < 0 ? std::strlen(text) : length)), pd_kind(own_buffer),
      pd_data(nullptr), pd_link(nullptr), pd_refcount(0) {
  // The kind stays own_buffer, so the destructor will free the adopted text with MSD_array_delete.
  // Every other ownership value, borrow included, takes the copying path below.
  if (ownership == Vantrel::adopt) {
    pd_data = const_cast<char*>(text);
    return;
  }
  char* buffer = static_cast<char*>(MSD_array_new(static_cast<std::size_t>(pd_length) + 1));
  if (buffer == nullptr) {
    return;
  }
  // Text "ab" with length 5 copies 2 characters and clears the 4 bytes behind them, so nothing is
  // read past the text's own NUL.
  std::size_t copied = strnlen(text, pd_length);
  std::memcpy(buffer, text, copied);
  std::memset(buffer + copied, 0, pd_length + 1 - copied);
  pd_data = buffer;
}

_Vantrel_StringRep::_Vantrel_StringRep(_Vantrel_StringRep& left, _Vantrel_StringRep& right)
    : pd_length(left.pd_length + right.pd_length), pd_kind(concatenation), pd_data(&left),
      pd_link(&right), pd_refcount(0) {
  // These counts keep both sides alive until the body is flattened or destroyed. Joining a body to
  // itself takes two.
  left.inc_ref_cnt();
  right.inc_ref_cnt();
}

_Vantrel_StringRep::~_Vantrel_StringRep() {
  Kind kind = pd_kind.load(std::memory_order_relaxed);
  if (kind == concatenation) {
    static_cast<_Vantrel_StringRep*>(pd_data)->dec_ref_cnt();
    pd_link->dec_ref_cnt();
  } else if (kind == own_buffer) {
    MSD_array_delete(pd_data);
  }
  pd_kind.store(destroyed, std::memory_order_relaxed);
}

_Vantrel_StringRep* _Vantrel_StringRep::intern(char const* text, Long length,
                                               Vantrel::Ownership ownership) {
  if (text == nullptr) {
    return nullptr;
  }
  if (text[0] == '\0') {
    if (ownership == Vantrel::adopt) {
      MSD_array_delete(const_cast<char*>(text));
    }
    return nullptr;
  }
  _Vantrel_StringRep* rep = new _Vantrel_StringRep(text, length, ownership);
  // No body exists to free an adopted buffer, so it is freed here; the caller never gets it back.
  if (rep == nullptr) {
    if (ownership == Vantrel::adopt) {
      MSD_array_delete(const_cast<char*>(text));
    }
    return nullptr;
  }
  if (rep->pd_data == nullptr) {
    delete rep;
    return nullptr;
  }
  return rep;
}

namespace {
// Never destroyed: strings are read by destructors that run at exit.
MSD_Mutex& flattening_mutex() {
  // Placement new into static storage registers no destructor, and the local static below it
  // builds the mutex once even when threads arrive together.
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}

// Made while the library loads, before anything can count live blocks.
[[maybe_unused]] MSD_Mutex& g_flattening_mutex = flattening_mutex();
} // namespace

char* _Vantrel_StringRep::as_string() {
  // Pairs with the release store in flatten: a thread that sees own_buffer here also sees the
  // finished buffer in pd_data.
  Kind kind = pd_kind.load(std::memory_order_acquire);
  if (kind == own_buffer) {
    return static_cast<char*>(pd_data);
  }
  if (kind != concatenation) {
    return nullptr;
  }
  return flatten();
}

char* _Vantrel_StringRep::flatten() {
  _Vantrel_StringRep* left = nullptr;
  _Vantrel_StringRep* right = nullptr;
  char* flat = nullptr;
  {
    // One mutex for every body: a concatenation's parts may be flattened by other threads
    // while this one copies them, and nothing else then frees a part under the copy.
    MSD_Lock lock(flattening_mutex());
    // Another thread may have flattened this body between the test in as_string and the lock; its
    // buffer is then the answer.
    if (pd_kind.load(std::memory_order_relaxed) != concatenation) {
      return static_cast<char*>(pd_data);
    }
    flat = static_cast<char*>(MSD_array_new(static_cast<std::size_t>(pd_length) + 1));
    // Nothing has changed yet, so the body stays a concatenation and a later read tries again.
    if (flat == nullptr) {
      return nullptr;
    }
    // Must run while pd_data and pd_link still name the two sides.
    fill(flat);
    left = static_cast<_Vantrel_StringRep*>(pd_data);
    right = pd_link;
    pd_data = flat;
    pd_link = nullptr;
    pd_kind.store(own_buffer, std::memory_order_release);
  }
  // Outside the mutex: a part that goes may release parts of its own.
  left->dec_ref_cnt();
  right->dec_ref_cnt();
  return flat;
}

// Left sides are filled by recursion and right sides by the loop. For "ab" joined to ("c" joined
// to "d"), "ab" lands at offset 0, "c" at 2 and "d" at 3; each part's NUL is overwritten by the
// next part and the last one ends the whole.
void _Vantrel_StringRep::fill(char* destination) const {
  _Vantrel_StringRep const* part = this;
  while (part->pd_kind.load(std::memory_order_relaxed) == concatenation) {
    _Vantrel_StringRep const* left = static_cast<_Vantrel_StringRep const*>(part->pd_data);
    left->fill(destination);
    destination += left->pd_length;
    part = part->pd_link;
  }
  // The whole length, so that characters behind an inner NUL are kept as well.
  std::memcpy(destination, part->pd_data, part->pd_length);
  destination[part->pd_length] = '\0';
}

void _Vantrel_StringRep::dec_ref_cnt() {
  // dec gives the count from before the drop, so 1 means this was the last holder.
  Vantrel::ULong before = pd_refcount.dec();
  VANTREL_ASSERT(before > 0);
  if (before == 1) {
    delete this;
  }
}

bool operator==(_Vantrel_StringRep& a, _Vantrel_StringRep& b) {
  if (&a == &b) {
    return true;
  }
  // Tested first because it needs no characters: joined bodies of different lengths are told apart
  // without being flattened.
  if (a.length() != b.length()) {
    return false;
  }
  char const* left = a.as_string();
  char const* right = b.as_string();
  // When memory for flattening runs out the two count as unequal.
  return left != nullptr && right != nullptr && std::memcmp(left, right, a.length()) == 0;
}

// ---- handle ----

_Vantrel_String::_Vantrel_String() : pd_rep(nullptr) {}

_Vantrel_String::_Vantrel_String(char const* text, Long length, Vantrel::Ownership ownership)
    : pd_rep(_Vantrel_StringRep::intern(text, length, ownership)) {
  if (pd_rep != nullptr) {
    pd_rep->inc_ref_cnt();
  }
}

_Vantrel_String::_Vantrel_String(_Vantrel_StringRep* rep, Vantrel::Explicit) : pd_rep(rep) {
  if (pd_rep != nullptr) {
    pd_rep->inc_ref_cnt();
  }
}

_Vantrel_String::_Vantrel_String(_Vantrel_String const& other)
    : _Vantrel_TxType(other), _Vantrel_StringBase(other), _Vantrel_AddressableString(other),
      pd_rep(other.pd_rep) {
  if (pd_rep != nullptr) {
    pd_rep->inc_ref_cnt();
  }
}

_Vantrel_String& _Vantrel_String::operator=(_Vantrel_String const& other) {
  if (this == &other) {
    return *this;
  }
  if (other.pd_rep != nullptr) {
    other.pd_rep->inc_ref_cnt();
  }
  _Vantrel_StringRep* old = pd_rep;
  pd_rep = other.pd_rep;
  if (old != nullptr) {
    old->dec_ref_cnt();
  }
  return *this;
}

_Vantrel_String::~_Vantrel_String() {
  if (pd_rep != nullptr) {
    pd_rep->dec_ref_cnt();
  }
}

char const* _Vantrel_String::c_str() const {
  return pd_rep != nullptr ? pd_rep->as_string() : nullptr;
}

ULong _Vantrel_String::length() const {
  return pd_rep != nullptr ? pd_rep->length() : 0;
}

char _Vantrel_String::operator[](ULong index) const {
  if (index >= length()) {
    return '\0';
  }
  char const* chars = c_str();
  return chars != nullptr ? chars[index] : '\0';
}

char& _Vantrel_String::operator[](ULong index) {
  static char spare;
  if (index >= length()) {
    return spare;
  }
  // A count of 1 means no other handle or join can see the write. After b = a the count is 2, so
  // writing b[0] copies first and a keeps its text.
  if (pd_rep->refcount() > 1) {
    // Give this string a body of its own before it is written through.
    char const* chars = c_str();
    ULong count = length();
    char* copy = chars != nullptr
                     ? static_cast<char*>(MSD_array_new(static_cast<std::size_t>(count) + 1))
                     : nullptr;
    _Vantrel_StringRep* own =
        copy != nullptr ? new _Vantrel_StringRep(copy, static_cast<Long>(count), Vantrel::adopt)
                        : nullptr;
    if (own == nullptr) {
      MSD_array_delete(copy);
      return spare;
    }
    // Done while the old body still holds its count, since chars points into it; the extra byte
    // carries the NUL.
    std::memcpy(copy, chars, static_cast<std::size_t>(count) + 1);
    own->inc_ref_cnt();
    pd_rep->dec_ref_cnt();
    pd_rep = own;
  }
  char* chars = pd_rep->as_string();
  return chars != nullptr ? chars[index] : spare;
}

_Vantrel_Boolean _Vantrel_String::from_buffer(ULong length, char const* chars,
                                              Vantrel::Ownership ownership) {
  *this = _Vantrel_String(chars, static_cast<Long>(length), ownership);
  return 1;
}

bool operator==(_Vantrel_String const& a, _Vantrel_String const& b) {
  if (a.is_null() || b.is_null()) {
    return a.is_null() && b.is_null();
  }
  return *a._rep_of() == *b._rep_of();
}

bool operator!=(_Vantrel_String const& a, _Vantrel_String const& b) {
  return !(a == b);
}

_Vantrel_String operator+(_Vantrel_String const& a, _Vantrel_String const& b) {
  if (a.is_null()) {
    return b;
  }
  if (b.is_null()) {
    return a;
  }
  // The handle takes the first count. If the allocation gives null, the result is the null string.
  _Vantrel_StringRep* joined = new _Vantrel_StringRep(*a._rep_of(), *b._rep_of());
  return _Vantrel_String(joined, Vantrel::Explicit());
}

// ---- value protocol ----

_Vantrel_TypeRef const& _Vantrel_String::_tc() {
  static _Vantrel_IDL_StringType type_code(0, 0);
  static _Vantrel_TypeRef const ref(&type_code);
  return ref;
}

_Vantrel_Representation const& _Vantrel_String::_rep() {
  // Made on first use, and a single object: _down_cast_const compares its address.
  static _Vantrel_Representation const rep = Vantrel::core_mapping().create_rep(_tc(), 0, nullptr);
  return rep;
}

_Vantrel_Representation const& _Vantrel_String::_get_representation() const {
  return _rep();
}

void const* _Vantrel_String::_safe_cast(_Vantrel_Representation const& rep) const {
  if (rep == _rep()) {
    return this;
  }
  return _Vantrel_AddressableString::_safe_cast(rep);
}

// Every addressable string answers this representation (they are equal) with its addressable
// part, which is a _Vantrel_String only when the value's representation is this very object.
_Vantrel_String* _Vantrel_String::_down_cast(_Vantrel_AnyRef any) {
  return const_cast<_Vantrel_String*>(_down_cast_const(any));
}

_Vantrel_String const* _Vantrel_String::_down_cast_const(_Vantrel_AnyConstRef any) {
  void const* part = any._safe_cast(_rep());
  if (part == nullptr || &any._get_representation() != &_rep()) {
    return nullptr;
  }
  return static_cast<_Vantrel_String const*>(part);
}

_Vantrel_AnyRef _Vantrel_String::_create(_Vantrel_Representation const&) {
  _Vantrel_String* string = new _Vantrel_String();
  if (string == nullptr) {
    return _Vantrel_AnyRef();
  }
  return _Vantrel_AnyRef(*string);
}

_Vantrel_AnyRef _Vantrel_String::_clone() const {
  // The copy shares the body, so cloning copies no characters.
  _Vantrel_String* copy = new _Vantrel_String(*this);
  if (copy == nullptr) {
    return _Vantrel_AnyRef();
  }
  return _Vantrel_AnyRef(*copy);
}
