#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_counter.h"
#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <atomic>

// Shared body of strings: its own NUL-terminated buffer (from MSD_array_new), or a lazy
// concatenation of two bodies, flattened in place the first time its characters are read.
// Strings on different threads may share a body: the count is atomic, and flattening runs
// under one process-wide mutex and publishes the flat buffer before the kind says so, so that
// readers of a flat body never lock.
class _Vantrel_StringRep {
public:
  MSD_ALLOCATION_OPERATORS

  enum Kind : int { destroyed = 0, concatenation = 2, own_buffer = 3 };

  // A negative length means the length of `text` up to its NUL. With adopt the buffer is taken
  // as it is (NUL at `length`); otherwise at most `length` characters are copied, stopping at a
  // NUL and padding with NULs.
  _Vantrel_StringRep(char const* text, Vantrel::Long length, Vantrel::Ownership ownership);
  _Vantrel_StringRep(_Vantrel_StringRep& left, _Vantrel_StringRep& right);
  _Vantrel_StringRep(_Vantrel_StringRep const&) = delete;
  _Vantrel_StringRep& operator=(_Vantrel_StringRep const&) = delete;
  ~_Vantrel_StringRep();

  // Null for null or empty text (an adopted buffer is then freed at once), and when memory is
  // exhausted; otherwise a new body with count 0.
  static _Vantrel_StringRep* intern(char const* text, Vantrel::Long length,
                                    Vantrel::Ownership ownership);

  // The NUL-terminated characters, flattening a concatenation first; null for a destroyed body
  // or when memory for flattening is exhausted.
  char* as_string();
  void inc_ref_cnt() { pd_refcount.inc(); }
  void dec_ref_cnt();
  Vantrel::ULong length() const { return pd_length; }
  Vantrel::ULong refcount() const { return pd_refcount.val(); }
  Kind kind() const { return pd_kind.load(std::memory_order_acquire); }

private:
  // Both under the flattening mutex.
  char* flatten();
  void fill(char* destination) const;

  Vantrel::ULong pd_length;
  std::atomic<Kind> pd_kind;
  void* pd_data;
  _Vantrel_StringRep* pd_link;
  MSD_RefCount pd_refcount;
};

// Equal lengths and equal characters over the whole length.
bool operator==(_Vantrel_StringRep& a, _Vantrel_StringRep& b);

// The broker's string: a counted handle on a shared body. A string made from empty or absent
// text is the null string, whose c_str() is null.
class _Vantrel_String : public virtual _Vantrel_AddressableString {
public:
  _Vantrel_String();
  _Vantrel_String(char const* text, Vantrel::Long length = -1,
                  Vantrel::Ownership ownership = Vantrel::copy);
  _Vantrel_String(_Vantrel_StringRep* rep, Vantrel::Explicit);
  _Vantrel_String(_Vantrel_String const& other);
  _Vantrel_String& operator=(_Vantrel_String const& other);

  ~_Vantrel_String() override;
  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_AnyRef _clone() const override;
  Vantrel::ULong length() const override;
  char const* c_str() const override;
  _Vantrel_Boolean from_buffer(Vantrel::ULong length, char const* chars,
                               Vantrel::Ownership ownership) override;

  bool is_null() const { return pd_rep == nullptr; }
  // Character `index`, or 0 at and past the end.
  char operator[](Vantrel::ULong index) const;
  // A writable character; the body is first made private to this string when it is shared.
  // Past the end, one spare character shared by all strings.
  char& operator[](Vantrel::ULong index);

  static _Vantrel_TypeRef const& _tc();
  static _Vantrel_Representation const& _rep();
  // Creator of the core mapping: a new null string, owned by the returned reference.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);
  static _Vantrel_String* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_String const* _down_cast_const(_Vantrel_AnyConstRef any);

  _Vantrel_StringRep* _rep_of() const { return pd_rep; }

private:
  _Vantrel_StringRep* pd_rep;
};

bool operator==(_Vantrel_String const& a, _Vantrel_String const& b);
bool operator!=(_Vantrel_String const& a, _Vantrel_String const& b);
// Lazy: no characters are copied until the result is read.
_Vantrel_String operator+(_Vantrel_String const& a, _Vantrel_String const& b);
