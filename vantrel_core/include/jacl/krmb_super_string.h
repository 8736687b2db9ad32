#pragma once

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/include/jacl/krmb_body.h"
#include "vantrel_core/include/jacl/krmb_handle.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <iosfwd>

// The counted characters of a KRMB_SuperString: Len characters in an array of Alloc, with room
// for the NUL that c_ptr() writes (Len < Alloc).
class KRMB_SSRep : public KRMB_Body {
public:
  // Selects the constructor of an empty body of exactly that many places.
  struct AllocSize {
    explicit AllocSize(Vantrel::ULong places) : n(places) {}
    Vantrel::ULong n;
  };

  explicit KRMB_SSRep(AllocSize n);
  // Length len; room for cap characters when len is below it, else for len and a NUL. Copies
  // len characters of src unless it is null.
  KRMB_SSRep(Vantrel::ULong len, Vantrel::ULong cap, char const* src);
  // The same, copying from position pos of src's characters.
  KRMB_SSRep(Vantrel::ULong len, KRMB_SSRep const* src, Vantrel::ULong pos, Vantrel::ULong cap);
  ~KRMB_SSRep() override;

  // The characters, NUL-terminated.
  char* c_ptr();
  Vantrel::ULong get_len() const;
  void set_len(Vantrel::ULong nlen);
  Vantrel::ULong alloc() const {
    VANTREL_ASSERT(Len <= Alloc);
    return Alloc;
  }
  // The characters, not terminated.
  char* chars() { return Str; }
  char const* chars() const { return Str; }
  // Strings that hold this body.
  Vantrel::ULong references() const { return pd_count; }

  // What a body that must hold n characters allocates.
  static Vantrel::ULong chunk_size(Vantrel::ULong n);

private:
  Vantrel::ULong Len;
  Vantrel::ULong Alloc;
  char* Str;
};

// The container library's general-purpose string: a copy-on-write handle on a KRMB_SSRep.
// Positions and counts are unsigned 32-bit; NPOS means no position, or up to the end. Misuse (a
// position out of range, a length overflow, a null text) prints one line and aborts.
class KRMB_SuperString : protected KRMB_Handle<KRMB_SSRep> {
public:
  static constexpr Vantrel::ULong NPOS = 0xFFFFFFFFu;
  // Second argument of KRMB_SuperString(n, capacity): n characters, or an empty string with room
  // for n.
  enum capacity : Vantrel::ULong { characters = 0, room = 1 };

  KRMB_SuperString() = default;
  KRMB_SuperString(Vantrel::ULong n, capacity cap);
  // The whole of s shares its body; any other part is copied.
  KRMB_SuperString(KRMB_SuperString const& s, Vantrel::ULong pos = 0, Vantrel::ULong n = NPOS);
  // n characters of cb; NPOS: up to the first NUL.
  KRMB_SuperString(char const* cb, Vantrel::ULong n = NPOS);
  KRMB_SuperString(unsigned char c, Vantrel::ULong rep);
  KRMB_SuperString(char c, Vantrel::ULong rep);
  KRMB_SuperString& operator=(KRMB_SuperString const& s) = default;
  ~KRMB_SuperString() = default;

  Vantrel::ULong length() const { return Body != nullptr ? Body->get_len() : 0; }
  // Places of the body; 0 without one.
  Vantrel::ULong allocated() const { return Body != nullptr ? Body->alloc() : 0; }
  // Never null; a static empty text without a body.
  char const* c_str() const;
  // The same pointer, or null when the string is empty.
  char const* data() const;
  char get_at(Vantrel::ULong pos) const;
  void put_at(Vantrel::ULong pos, char c);
  char& operator[](Vantrel::ULong pos);
  // Also at the position equal to the length, which answers NUL.
  char operator[](Vantrel::ULong pos) const;
  // Copies up to n characters from pos, without a NUL; how many.
  Vantrel::ULong copy(char* cb, Vantrel::ULong n, Vantrel::ULong pos = 0) const;
  // No body, a shared body, or one too small for n characters and a NUL.
  bool need_clone(Vantrel::ULong n) const;
  KRMB_SuperString substr(Vantrel::ULong pos = 0, Vantrel::ULong n = NPOS) const {
    return KRMB_SuperString(*this, pos, n);
  }

  Vantrel::ULong find(KRMB_SuperString const& s, Vantrel::ULong pos = 0) const;
  Vantrel::ULong find(char c, Vantrel::ULong pos = 0) const;
  Vantrel::ULong find(char const* cb, Vantrel::ULong pos = 0, Vantrel::ULong n = NPOS) const;
  Vantrel::ULong rfind(KRMB_SuperString const& s, Vantrel::ULong pos = NPOS) const;
  Vantrel::ULong rfind(char c, Vantrel::ULong pos = NPOS) const;
  Vantrel::ULong rfind(char const* cb, Vantrel::ULong pos = NPOS, Vantrel::ULong n = NPOS) const;
  Vantrel::ULong find_first_of(KRMB_SuperString const& s, Vantrel::ULong pos = 0) const;
  Vantrel::ULong find_first_of(char c, Vantrel::ULong pos = 0) const;
  Vantrel::ULong find_first_of(char const* cb, Vantrel::ULong pos = 0,
                               Vantrel::ULong n = NPOS) const;
  Vantrel::ULong find_first_not_of(KRMB_SuperString const& s, Vantrel::ULong pos = 0) const;
  Vantrel::ULong find_first_not_of(char c, Vantrel::ULong pos = 0) const;
  Vantrel::ULong find_first_not_of(char const* cb, Vantrel::ULong pos = 0,
                                   Vantrel::ULong n = NPOS) const;
  Vantrel::ULong find_last_of(KRMB_SuperString const& s, Vantrel::ULong pos = NPOS) const;
  Vantrel::ULong find_last_of(char c, Vantrel::ULong pos = NPOS) const;
  Vantrel::ULong find_last_of(char const* cb, Vantrel::ULong pos = NPOS,
                              Vantrel::ULong n = NPOS) const;
  Vantrel::ULong find_last_not_of(KRMB_SuperString const& s, Vantrel::ULong pos = NPOS) const;
  Vantrel::ULong find_last_not_of(char c, Vantrel::ULong pos = NPOS) const;
  Vantrel::ULong find_last_not_of(char const* cb, Vantrel::ULong pos = NPOS,
                                  Vantrel::ULong n = NPOS) const;

  // The difference of the first differing octets, else -1, 0 or 1 by the lengths compared.
  Vantrel::Long compare(KRMB_SuperString const& s, Vantrel::ULong pos = 0,
                        Vantrel::ULong n = NPOS) const;
  Vantrel::Long compare(char c, Vantrel::ULong pos = 0, Vantrel::ULong rep = 1) const;
  Vantrel::Long compare(char const* cb, Vantrel::ULong pos = 0, Vantrel::ULong n = NPOS) const;

  KRMB_SuperString& replace(Vantrel::ULong pos, Vantrel::ULong n, KRMB_SuperString const& s,
                            Vantrel::ULong spos = 0, Vantrel::ULong sn = NPOS);
  KRMB_SuperString& replace(Vantrel::ULong pos, Vantrel::ULong n, char c, Vantrel::ULong rep = 1);
  KRMB_SuperString& replace(Vantrel::ULong pos, Vantrel::ULong n, char const* cb,
                            Vantrel::ULong len = NPOS);
  KRMB_SuperString& remove(Vantrel::ULong pos = 0, Vantrel::ULong n = NPOS);
  KRMB_SuperString& insert(Vantrel::ULong pos1, KRMB_SuperString const& s, Vantrel::ULong pos2 = 0,
                           Vantrel::ULong n = NPOS);
  KRMB_SuperString& insert(Vantrel::ULong pos, char c, Vantrel::ULong rep = 1);
  KRMB_SuperString& insert(Vantrel::ULong pos, char const* cb, Vantrel::ULong n = NPOS);
  KRMB_SuperString& append(KRMB_SuperString const& s, Vantrel::ULong pos = 0,
                           Vantrel::ULong n = NPOS);
  KRMB_SuperString& append(char c, Vantrel::ULong rep = 1);
  KRMB_SuperString& append(char const* cb, Vantrel::ULong n = NPOS);
  KRMB_SuperString& assign(KRMB_SuperString const& s, Vantrel::ULong pos = 0,
                           Vantrel::ULong n = NPOS);
  KRMB_SuperString& assign(char c, Vantrel::ULong rep = 1);
  KRMB_SuperString& assign(char const* cb, Vantrel::ULong n = NPOS);
  KRMB_SuperString& resize(Vantrel::ULong n, char c = '\0');
  KRMB_SuperString& reserve(Vantrel::ULong n);

protected:
  // Replaces n characters at pos by the rlen characters at cb; every edit ends here.
  void do_replace(Vantrel::ULong pos, Vantrel::ULong n, char const* cb, Vantrel::ULong rlen);

private:
  // The characters; a static empty text without a body.
  char const* chars() const;
  // Holds `body` (null: none) in place of the old one.
  void set_body(KRMB_SSRep* body) { KRMB_Handle<KRMB_SSRep>::operator=(body); }
  // Moves to a body of its own when the body is shared.
  void unshare();
  // Appends the whole of s, which holds the old body when it is this string's own copy.
  void append_copy(KRMB_SuperString const& s);
};

// Prints "KRMB_SuperString ERROR in <where>, reason: <why>" and aborts.
[[noreturn]] void KRMB_str_error(char const* where, char const* why);

std::ostream& operator<<(std::ostream& out, KRMB_SuperString const& s);
std::istream& getline(std::istream& in, KRMB_SuperString& s, char delim = '\n');
std::istream& operator>>(std::istream& in, KRMB_SuperString& s);
