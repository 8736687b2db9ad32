/*
 * Implements a string whose characters live in a counted body that copies share until one of them
 * is edited. Searches and comparisons read the characters in place, and their char and text forms
 * build a temporary string first. replace, remove, insert and append check and clip their ranges
 * and then go through do_replace, which edits in place when the body is unshared and large enough
 * and otherwise builds a new one. A string may have no body at all, so a length check or a
 * fallback comes before Body is used. Failed range checks abort the process.
 */
#include "vantrel_core/include/jacl/krmb_super_string.h"

#include "oslayer/vantrel_assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <locale>
#include <ostream>

using Vantrel::Long;
using Vantrel::ULong;
typedef KRMB_SuperString SS;

namespace {
constexpr ULong NPOS = KRMB_SuperString::NPOS;
char const empty_text[1] = {'\0'};
char const* const out_of_range = "out of range";
char const* const length_error = "length error";
char const* const invalid_argument = "invalid argument";

ULong min_of(ULong a, ULong b) {
  return a < b ? a : b;
}

// The length a string had before an edit, for the check that follows it.
struct OldLength {
  ULong n;
  ULong length() const { return n; }
};

bool in_set(char c, char const* set, ULong count) {
  // Because memchr works by count, a zero character can be a member of the set; an empty set
  // contains nothing.
  return count > 0 && std::memchr(set, c, count) != nullptr;
}
} // namespace

// Does not return, so the code after a failed check may rely on the condition having held.
void KRMB_str_error(char const* where, char const* why) {
  std::fprintf(stderr, "KRMB_SuperString ERROR in %s, reason: %s\n", where, why);
  std::fflush(stderr);
  std::abort();
}

// ---- construction ----

SS::KRMB_SuperString(ULong n, capacity cap) {
  // With characters, n is the length and the string holds n zero characters. Otherwise n is the
  // exact array size for a string that is still empty, and 0 leaves it without a body.
  if (cap == characters) {
    if (n == NPOS) {
      KRMB_str_error("KRMB_SuperString::KRMB_SuperString", length_error);
    }
    KRMB_SSRep* rep = new KRMB_SSRep(n, 0, nullptr);
    VANTREL_ASSERT(rep != NULL);
    if (n > 0) {
      std::memset(rep->chars(), 0, n);
    }
    set_body(rep);
  } else if (n > 0) {
    KRMB_SSRep* rep = new KRMB_SSRep(KRMB_SSRep::AllocSize(n));
    VANTREL_ASSERT(rep != NULL);
    set_body(rep);
  }
}

SS::KRMB_SuperString(KRMB_SuperString const& s, ULong pos, ULong n) : KRMB_Handle<KRMB_SSRep>() {
  // The whole string is taken by sharing the body; a part of it gets a body of its own below.
  if (pos == 0 && n == NPOS) {
    KRMB_Handle<KRMB_SSRep>::operator=(s);
    return;
  }
  ULong slen = s.length();
  if (pos > slen) {
    KRMB_str_error("KRMB_SuperString::KRMB_SuperString", out_of_range);
  }
  // A count past the end is clipped: "hello" from 3 with n 10 gives rlen 2, "lo". A pos equal to
  // the length is allowed and gives an empty string.
  ULong rlen = min_of(n, slen - pos);
  if (rlen > 0) {
    KRMB_SSRep* rep = new KRMB_SSRep(rlen, s.Body, pos, 0);
    VANTREL_ASSERT(rep != NULL);
    set_body(rep);
  }
}

SS::KRMB_SuperString(char const* cb, ULong n) {
  if (cb == nullptr) {
    KRMB_str_error("KRMB_SuperString::KRMB_SuperString", invalid_argument);
  }
  // NPOS means that the text ends at its terminator. With another n exactly that many characters
  // are read, zeros included, so the caller must provide them.
  if (n == NPOS) {
    std::size_t len = std::strlen(cb);
    if (len >= NPOS) {
      KRMB_str_error("KRMB_SuperString::KRMB_SuperString", length_error);
    }
    n = static_cast<ULong>(len);
  }
  if (n > 0) {
    KRMB_SSRep* rep = new KRMB_SSRep(n, 0, cb);
    VANTREL_ASSERT(rep != NULL);
    set_body(rep);
  }
}

SS::KRMB_SuperString(unsigned char c, ULong rep) : KRMB_SuperString(static_cast<char>(c), rep) {}

SS::KRMB_SuperString(char c, ULong rep) {
  if (rep == NPOS) {
    KRMB_str_error("KRMB_SuperString::KRMB_SuperString", length_error);
  }
  if (rep > 0) {
    KRMB_SSRep* body = new KRMB_SSRep(rep, 0, nullptr);
    VANTREL_ASSERT(body != NULL);
    // A body built without a source has its length set but its characters unwritten, so they must
    // be filled here.
    std::memset(body->chars(), c, rep);
    set_body(body);
  }
}

// ---- access ----

char const* SS::chars() const {
  // These characters need not be terminated; c_str is the form that puts a terminator after them.
  return Body != nullptr ? Body->chars() : empty_text;
}

char const* SS::c_str() const {
  // The terminator is written at this moment and a later edit may overwrite it or replace the
  // array, so fetch the pointer again after an edit.
  return Body != nullptr ? Body->c_ptr() : empty_text;
}

char const* SS::data() const {
  return length() > 0 ? c_str() : nullptr;
}

void SS::unshare() {
  // The copy is sized from the length alone, so extra room reserved in the shared body is not
  // carried over.
  if (Body != nullptr && Body->references() > 1) {
    KRMB_SSRep* rep = new KRMB_SSRep(length(), Body, 0, 0);
    VANTREL_ASSERT(rep != NULL);
    set_body(rep);
  }
}

char SS::get_at(ULong pos) const {
  if (pos >= length()) {
    KRMB_str_error("KRMB_SuperString::get_at", out_of_range);
  }
  // The check above also proves that there is a body, as a string without one has length 0.
  return Body->chars()[pos];
}

void SS::put_at(ULong pos, char c) {
  if (pos >= length()) {
    KRMB_str_error("KRMB_SuperString::put_at", out_of_range);
  }
  // Must come before the write, or the change would show in the other strings that share the body.
  unshare();
  Body->chars()[pos] = c;
}

// Use the reference before the string is next edited or copied: an edit may move the characters,
// and a copy shares them.
char& SS::operator[](ULong pos) {
  if (pos >= length()) {
    KRMB_str_error("KRMB_SuperString::operator[]", out_of_range);
  }
  unshare();
  return Body->chars()[pos];
}

char SS::operator[](ULong pos) const {
  ULong len = length();
  if (pos > len) {
    KRMB_str_error("KRMB_SuperString::operator[]", out_of_range);
  }
  // Reading at the length itself gives a zero character here, whereas get_at aborts for that
  // position.
  return pos == len ? '\0' : Body->chars()[pos];
}

ULong SS::copy(char* cb, ULong n, ULong pos) const {
  ULong len = length();
  if (pos > len) {
    KRMB_str_error("KRMB_SuperString::copy", out_of_range);
  }
  if (cb == nullptr) {
    KRMB_str_error("KRMB_SuperString::copy", invalid_argument);
  }
  // No terminator is added to cb; the result tells the caller how many characters were stored.
  ULong count = min_of(n, len - pos);
  if (count > 0) {
    std::memcpy(cb, Body->chars() + pos, count);
  }
  return count;
}

// Tells whether a string of n characters needs a new body. A size equal to n is too small, because
// the terminator needs one more place.
bool SS::need_clone(ULong n) const {
  return Body == nullptr || Body->references() > 1 || Body->alloc() <= n;
}

// ---- searching ----

ULong SS::find(KRMB_SuperString const& s, ULong pos) const {
  ULong len = length();
  ULong slen = s.length();
  // The last test also keeps len - slen in the loop from wrapping. An empty pattern is found at
  // pos, but not in an empty string or at its end.
  if (len == 0 || pos >= len || slen > len - pos) {
    return NPOS;
  }
  if (slen == 0) {
    return pos;
  }
  char const* text = chars();
  char const* pattern = s.chars();
  for (ULong i = pos; i <= len - slen; ++i) {
    if (std::memcmp(text + i, pattern, slen) == 0) {
      return i;
    }
  }
  return NPOS;
}

ULong SS::rfind(KRMB_SuperString const& s, ULong pos) const {
  ULong len = length();
  ULong slen = s.length();
  if (len == 0 || len < slen) {
    return NPOS;
  }
  ULong start = pos < len ? pos : len - 1;
  if (slen == 0) {
    return start;
  }
  char const* text = chars();
  char const* pattern = s.chars();
  // The decrement sits in the condition so that index 0 is still tried and the unsigned counter
  // ends the loop without wrapping inside it. For "an" in "banana" from NPOS, start is 5, the
  // first index tried is 4, and the match is at 3.
  for (ULong i = min_of(start, len - slen) + 1; i-- > 0;) {
    if (std::memcmp(text + i, pattern, slen) == 0) {
      return i;
    }
  }
  return NPOS;
}

ULong SS::find_first_of(KRMB_SuperString const& s, ULong pos) const {
  ULong len = length();
  if (len == 0 || pos >= len) {
    return NPOS;
  }
  char const* text = chars();
  for (ULong i = pos; i < len; ++i) {
    if (in_set(text[i], s.chars(), s.length())) {
      return i;
    }
  }
  return NPOS;
}

ULong SS::find_first_not_of(KRMB_SuperString const& s, ULong pos) const {
  ULong len = length();
  if (len == 0 || pos >= len) {
    return NPOS;
  }
  char const* text = chars();
  for (ULong i = pos; i < len; ++i) {
    // With an empty set no character is a member, so the result is pos itself.
    if (!in_set(text[i], s.chars(), s.length())) {
      return i;
    }
  }
  return NPOS;
}

ULong SS::find_last_of(KRMB_SuperString const& s, ULong pos) const {
  ULong len = length();
  // For an empty string len - 1 wraps, but the length test that follows returns before start is
  // used. A pos past the end finds nothing here, whereas rfind clips it to the last character.
  ULong start = pos == NPOS ? len - 1 : pos;
  if (len == 0 || start >= len) {
    return NPOS;
  }
  char const* text = chars();
  for (ULong i = start + 1; i-- > 0;) {
    if (in_set(text[i], s.chars(), s.length())) {
      return i;
    }
  }
  return NPOS;
}

ULong SS::find_last_not_of(KRMB_SuperString const& s, ULong pos) const {
  ULong len = length();
  ULong start = pos == NPOS ? len - 1 : pos;
  if (len == 0 || start >= len) {
    return NPOS;
  }
  char const* text = chars();
  for (ULong i = start + 1; i-- > 0;) {
    if (!in_set(text[i], s.chars(), s.length())) {
      return i;
    }
  }
  return NPOS;
}

// The character and text patterns build a temporary string and ask the string form.
#define KRMB_SEARCH_FORMS(op)                                                                      \
  ULong SS::op(char c, ULong pos) const {                                                          \
    return op(KRMB_SuperString(c, 1), pos);                                                        \
  }                                                                                                \
  ULong SS::op(char const* cb, ULong pos, ULong n) const {                                         \
    return op(KRMB_SuperString(cb, n), pos);                                                       \
  }

// In the text form n is the length of the pattern, not of the range searched, and a null pattern
// aborts in the string constructor.
KRMB_SEARCH_FORMS(find)
KRMB_SEARCH_FORMS(rfind)
KRMB_SEARCH_FORMS(find_first_of)
KRMB_SEARCH_FORMS(find_first_not_of)
KRMB_SEARCH_FORMS(find_last_of)
KRMB_SEARCH_FORMS(find_last_not_of)
#undef KRMB_SEARCH_FORMS

// ---- comparing ----

Long SS::compare(KRMB_SuperString const& s, ULong pos, ULong n) const {
  ULong len = length();
  if (pos > len) {
    KRMB_str_error("KRMB_SuperString::compare", out_of_range);
  }
  ULong a = len - pos;
  // n limits the argument only; this string takes part with everything from pos on. So "abcd"
  // against "abcx" with n 3 compares equal for three characters and then gives 1, being longer.
  ULong b = min_of(s.length(), n);
  // Compared as unsigned so that characters above 127 sort after the ASCII ones whatever the sign
  // of char.
  unsigned char const* mine = reinterpret_cast<unsigned char const*>(chars()) + pos;
  unsigned char const* theirs = reinterpret_cast<unsigned char const*>(s.chars());
  ULong common = min_of(a, b);
  for (ULong i = 0; i < common; ++i) {
    if (mine[i] != theirs[i]) {
      return static_cast<Long>(mine[i]) - static_cast<Long>(theirs[i]);
    }
  }
  if (b > a) {
    return -1;
  }
  return b < a ? 1 : 0;
}

Long SS::compare(char c, ULong pos, ULong rep) const {
  return compare(KRMB_SuperString(c, rep), pos, NPOS);
}

Long SS::compare(char const* cb, ULong pos, ULong n) const {
  return compare(KRMB_SuperString(cb, n), pos, NPOS);
}

// ---- editing ----

void SS::do_replace(ULong pos, ULong n, char const* cb, ULong rlen) {
  // The caller must have clipped n to the characters after pos, and cb must not be null even when
  // rlen is 0.
  ULong thislen = length();
  VANTREL_ASSERT(pos <= thislen);
  VANTREL_ASSERT(cb != NULL);
  VANTREL_ASSERT(n <= (thislen - pos));
  ULong newlen = thislen - n + rlen;
  // As n is at most thislen, the sum can come out below rlen only by wrapping around.
  if (newlen < rlen) {
    KRMB_str_error("KRMB_SuperString::do_replace", length_error);
  }
  if (newlen == 0) {
    set_body(nullptr);
    return;
  }
  // The end position counts as inside too, since a pointer there may come from this body. The
  // second call works from a separate copy and so does not come back to this branch.
  if (Body != nullptr && cb >= Body->chars() && cb <= Body->chars() + thislen) {
    // The replacement lies in this string's own characters, which the edit may move or free.
    KRMB_SuperString own;
    if (rlen > 0) {
      KRMB_SSRep* rep = new KRMB_SSRep(rlen, 0, cb);
      VANTREL_ASSERT(rep != NULL);
      own.set_body(rep);
    }
    do_replace(pos, n, own.chars(), rlen);
    return;
  }
  // For "hello" with pos 1, n 3 and "XY", newlen is 4 and tail is 1: the "o" moves from index 4 to
  // 3, and "XY" then fills 1 and 2, giving "hXYo".
  ULong tail = thislen - pos - n;
  if (need_clone(newlen)) {
    // The constructor copies the first pos characters, with newlen serving as the capacity. The
    // tail must be copied before set_body, while the old body is still held; the gap between is
    // filled at the end.
    KRMB_SSRep* rep = new KRMB_SSRep(pos, newlen, Body != nullptr ? Body->chars() : nullptr);
    VANTREL_ASSERT(rep != NULL);
    if (tail > 0) {
      std::memcpy(rep->chars() + pos + rlen, Body->chars() + pos + n, tail);
    }
    set_body(rep);
  } else if (n != rlen && tail > 0) {
    // The tail's old and new places may overlap, hence memmove. It has to move before the
    // replacement is written, which could otherwise overwrite it.
    std::memmove(Body->chars() + pos + rlen, Body->chars() + pos + n, tail);
  }
  Body->set_len(newlen);
  if (rlen > 0) {
    std::memcpy(Body->chars() + pos, cb, rlen);
  }
  VANTREL_ASSERT(newlen == length());
}

SS& SS::replace(ULong pos, ULong n, KRMB_SuperString const& s, ULong spos, ULong sn) {
  ULong len = length();
  if (pos > len || spos > s.length()) {
    KRMB_str_error("KRMB_SuperString::replace", out_of_range);
  }
  ULong xlen = min_of(n, len - pos);
  ULong rlen = min_of(sn, s.length() - spos);
  // Written as a subtraction so that the test itself cannot wrap; the new length must stay below
  // NPOS.
  if (len - xlen >= NPOS - rlen) {
    KRMB_str_error("KRMB_SuperString::replace", length_error);
  }
  OldLength OLD{len};
  if (xlen != 0 || rlen != 0) {
    do_replace(pos, xlen, s.chars() + spos, rlen);
  }
  VANTREL_ASSERT(length() == (OLD.length() - xlen + rlen));
  return *this;
}

SS& SS::replace(ULong pos, ULong n, char c, ULong rep) {
  return replace(pos, n, KRMB_SuperString(c, rep), 0, NPOS);
}

SS& SS::replace(ULong pos, ULong n, char const* cb, ULong len) {
  return replace(pos, n, KRMB_SuperString(cb, len), 0, NPOS);
}

SS& SS::remove(ULong pos, ULong n) {
  ULong len = length();
  if (pos > len) {
    KRMB_str_error("KRMB_SuperString::remove", out_of_range);
  }
  ULong xlen = min_of(n, len - pos);
  OldLength OLD{len};
  if (xlen != 0) {
    // The empty text stands in for a null pointer, which do_replace does not accept.
    do_replace(pos, xlen, empty_text, 0);
  }
  VANTREL_ASSERT(length() == (OLD.length() - xlen));
  return *this;
}

SS& SS::insert(ULong pos1, KRMB_SuperString const& s, ULong pos2, ULong n) {
  ULong len = length();
  if (pos1 > len || pos2 > s.length()) {
    KRMB_str_error("KRMB_SuperString::insert", out_of_range);
  }
  ULong rlen = min_of(s.length() - pos2, n);
  if (len > NPOS - rlen) {
    KRMB_str_error("KRMB_SuperString::insert", length_error);
  }
  OldLength OLD{len};
  if (rlen != 0) {
    // s may be this string: do_replace notices characters from its own body and copies them first.
    do_replace(pos1, 0, s.chars() + pos2, rlen);
  }
  VANTREL_ASSERT(length() == (rlen + OLD.length()));
  return *this;
}

SS& SS::insert(ULong pos, char c, ULong rep) {
  return insert(pos, KRMB_SuperString(c, rep), 0, NPOS);
}

SS& SS::insert(ULong pos, char const* cb, ULong n) {
  return insert(pos, KRMB_SuperString(cb, n), 0, NPOS);
}

// s must be a different string object, because the check at the end reads its length after this
// string has grown.
void SS::append_copy(KRMB_SuperString const& s) {
  OldLength OLD{length()};
  do_replace(length(), 0, s.chars(), s.length());
  VANTREL_ASSERT((OLD.length() + s.length()) == length());
}

SS& SS::append(KRMB_SuperString const& s, ULong pos, ULong n) {
  ULong len = length();
  if (&s == this && pos == 0 && n == NPOS && len > 0) {
    // A copy sharing the body keeps the old characters while this string doubles.
    append_copy(KRMB_SuperString(s));
    return *this;
  }
  if (pos > s.length()) {
    KRMB_str_error("KRMB_SuperString::append", out_of_range);
  }
  ULong rlen = min_of(s.length() - pos, n);
  if (len >= NPOS - rlen) {
    KRMB_str_error("KRMB_SuperString::append", length_error);
  }
  OldLength OLD{len};
  if (rlen != 0) {
    do_replace(len, 0, s.chars() + pos, rlen);
  }
  VANTREL_ASSERT(length() == (rlen + OLD.length()));
  return *this;
}

SS& SS::append(char c, ULong rep) {
  return append(KRMB_SuperString(c, rep), 0, NPOS);
}

// The text is copied into a temporary first, so cb may point into this string.
SS& SS::append(char const* cb, ULong n) {
  return append(KRMB_SuperString(cb, n), 0, NPOS);
}

SS& SS::assign(KRMB_SuperString const& s, ULong pos, ULong n) {
  if (pos > s.length()) {
    KRMB_str_error("KRMB_SuperString::assign", out_of_range);
  }
  ULong rlen = min_of(s.length() - pos, n);
  // Unlike the copy constructor, this copies the characters even when the whole of s is taken; an
  // existing array is reused if it is unshared and large enough.
  if (rlen == 0) {
    set_body(nullptr);
  } else if (need_clone(rlen)) {
    KRMB_SSRep* rep = new KRMB_SSRep(rlen, s.Body, pos, 0);
    VANTREL_ASSERT(rep != NULL);
    set_body(rep);
  } else {
    // Not shared, so s can only be this very string: the characters may overlap.
    std::memmove(Body->chars(), s.chars() + pos, rlen);
    Body->set_len(rlen);
  }
  VANTREL_ASSERT(length() == rlen);
  return *this;
}

SS& SS::assign(char c, ULong rep) {
  return assign(KRMB_SuperString(c, rep), 0, NPOS);
}

SS& SS::assign(char const* cb, ULong n) {
  return assign(KRMB_SuperString(cb, n), 0, NPOS);
}

SS& SS::resize(ULong n, char c) {
  if (n == NPOS) {
    KRMB_str_error("KRMB_SuperString::resize", length_error);
  }
  ULong len = length();
  if (n <= len) {
    if (n == 0) {
      set_body(nullptr);
    } else if (n < len) {
      // The length is stored in the body, so shortening a shared one would cut the other strings
      // as well.
      unshare();
      Body->set_len(n);
    }
    return *this;
  }
  // Growing from 3 to 5 appends two copies of c.
  return append(c, n - len);
}

SS& SS::reserve(ULong n) {
  ULong len = length();
  // A request below the length is raised to it, so no characters are lost. A new body is built in
  // every case but m 0, which also ends any sharing; 100 for a string of 5 allocates
  // chunk_size(100), or 150.
  ULong m = n > len ? n : len;
  if (m == 0) {
    set_body(nullptr);
    return *this;
  }
  KRMB_SSRep* rep = new KRMB_SSRep(len, Body, 0, m);
  VANTREL_ASSERT(rep != NULL);
  set_body(rep);
  return *this;
}

// ---- streams ----

std::ostream& operator<<(std::ostream& out, KRMB_SuperString const& s) {
  if (s.length() > 0) {
    // Written by count, so zero characters go out too, and the stream's field width is not
    // applied.
    out.write(s.data(), static_cast<std::streamsize>(s.length()));
  }
  return out;
}

namespace {
// Collects characters in blocks of 32 that are appended to the string when full and at the end.
class BlockReader {
public:
  explicit BlockReader(KRMB_SuperString& target) : pd_target(target) {}
  void put(char c) {
    pd_block[pd_used++] = c;
    ++pd_stored;
    if (pd_used == sizeof pd_block) {
      flush();
    }
  }
  // Must be called once after the last put, as there is no destructor to do it. Seventy characters
  // make two full blocks and leave 6 for this call.
  void flush() {
    if (pd_used > 0) {
      pd_target.append(pd_block, pd_used);
      pd_used = 0;
    }
  }
  ULong stored() const { return pd_stored; }

private:
  KRMB_SuperString& pd_target;
  char pd_block[32];
  ULong pd_used = 0;
  ULong pd_stored = 0;
};
} // namespace

std::istream& getline(std::istream& in, KRMB_SuperString& s, char delim) {
  // Cleared before the stream is tested, so a failed read leaves an empty string and not the old
  // text.
  s.remove();
  std::streambuf* source = in.rdbuf();
  if (!in.good() || source == nullptr) {
    in.setstate(std::ios::failbit);
    return in;
  }
  BlockReader reader(s);
  for (;;) {
    int c = source->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      break;
    }
    // The delimiter has been taken from the stream by now but is not stored.
    if (std::char_traits<char>::to_char_type(c) == delim) {
      break;
    }
    reader.put(std::char_traits<char>::to_char_type(c));
  }
  reader.flush();
  // Also true for an empty line, so failbit does not by itself mean the end of input. Text that
  // ends without a delimiter sets eofbit alone.
  if (reader.stored() == 0) {
    in.setstate(std::ios::failbit);
  }
  return in;
}

std::istream& operator>>(std::istream& in, KRMB_SuperString& s) {
  std::streamsize width = in.width();
  // A positive field width is the largest number of characters stored: with 3, "abcdef" gives
  // "abc" and "d" is read next.
  ULong limit = width > 0 ? static_cast<ULong>(width) : 0x7FFFFFFFu;
  s.remove();
  std::streambuf* source = in.rdbuf();
  ULong stored = 0;
  if (in.good() && source != nullptr) {
    std::ctype<char> const& kind = std::use_facet<std::ctype<char>>(in.getloc());
    typedef std::char_traits<char> Traits;
    // sgetc looks at the character without taking it, and snextc takes it and looks at the next,
    // so c is always one that is still in the stream.
    int c = source->sgetc();
    if (in.flags() & std::ios::skipws) {
      while (c != Traits::eof() && kind.is(std::ctype_base::space, Traits::to_char_type(c))) {
        c = source->snextc();
      }
    }
    BlockReader reader(s);
    while (reader.stored() < limit) {
      if (c == Traits::eof()) {
        in.setstate(std::ios::eofbit);
        break;
      }
      char ch = Traits::to_char_type(c);
      if (kind.is(std::ctype_base::space, ch)) {
        // Left in the stream.
        break;
      }
      reader.put(ch);
      c = source->snextc();
    }
    reader.flush();
    stored = reader.stored();
  }
  // Reached also when the input was only white space, or began with it while skipws was off.
  if (stored == 0) {
    in.setstate(std::ios::failbit);
  }
  // The width applies to one extraction, so it is reset on failure as well.
  in.width(0);
  return in;
}
