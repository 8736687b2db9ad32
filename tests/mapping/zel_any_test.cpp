/*
 * Checks how a _ZEL_Any owns, copies, casts and converts the value it holds, and which octets it
 * becomes on the wire. Expected octets are literals or built field by field with Cdr; written()
 * marshals a value and read() demarshals one, both over stream fakes. Tests for both byte orders
 * read each form, and what they write is compared with the little-endian one, the order of the
 * host. Tests that count blocks call warm_up first, so that statics built on first use do not look
 * like leaks.
 */
#include "tests/mapping/mapping_types.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/chunked_streams.h"
#include "tests/support/stream_fakes.h"
#include "vantrel_core/mappings/common/generic_exception.h"
#include "vantrel_core/mappings/common/generic_sequence.h"
#include "vantrel_core/mappings/common/generic_struct.h"
#include "vantrel_core/mappings/common/generic_union.h"
#include "vantrel_core/mappings/zel_orb/zel_any.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_object.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The mapping's any: ownership of the held value, casts through it, and its CDR form (the type
// code, then the value) in both byte orders.

using mt::TR;
using vantrel_test::ChunkedInStream;
using vantrel_test::ChunkedOutStream;
using vantrel_test::LeakCheck;

namespace {

typedef std::vector<std::uint8_t> Bytes;

// Writes CDR fields in either byte order, aligned on the offset as CDR aligns them. Each test
// names every field it writes; nothing here comes from the broker's own streams.
class Cdr {
public:
  // The byte order is fixed for the whole buffer; a test that needs both orders makes two writers.
  explicit Cdr(bool big) : pd_big(big) {}
  Cdr& octet(std::uint8_t v) {
    pd_bytes.push_back(v);
    return *this;
  }
  Cdr& u16(std::uint16_t v) { return put(v, 2); }
  Cdr& u32(std::uint32_t v) { return put(v, 4); }
  Cdr& f32(float v) {
    // memcpy takes over the bit pattern, where a conversion would round the number. 1.5f gives
    // 0x3FC00000, the octets in the float row of the table below.
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return put(bits, 4);
  }
  Cdr& f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return put(bits, 8);
  }
  // The count with the NUL, the characters, the NUL.
  Cdr& str(std::string const& text) {
    // The count includes the closing NUL: "hi" is written as 3, 'h', 'i', 0. That is 7 octets from
    // an aligned start, so a following u32 is padded by one.
    u32(static_cast<std::uint32_t>(text.size() + 1));
    for (char c : text) {
      octet(static_cast<std::uint8_t>(c));
    }
    return octet(0);
  }
  Bytes const& bytes() const { return pd_bytes; }

private:
  Cdr& put(std::uint64_t v, unsigned n) {
    // Offsets count from the start of this buffer, so a writer has to begin where the stream
    // begins. With 5 octets written, a four-octet field gets 3 zeros and starts at 8.
    while (pd_bytes.size() % n != 0) {
      pd_bytes.push_back(0); // padding
    }
    for (unsigned i = 0; i < n; ++i) {
      // 0x0102 in two octets: big-endian shifts by 8 and then 0, giving 01 02; little-endian
      // shifts by 0 and then 8, giving 02 01. The cast keeps the low eight bits of each shift.
      unsigned shift = pd_big ? 8 * (n - 1 - i) : 8 * i;
      pd_bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return *this;
  }
  bool pd_big;
  Bytes pd_bytes;
};

// Takes no byte order, since the output is in the host's. A failed marshal is recorded as a test
// failure, and the octets gathered so far are still returned.
Bytes written(_Vantrel_TxType const& value) {
  ChunkedOutStream out(16);
  EXPECT_TRUE(out.marshal(value));
  return out.octets();
}

// Reads `value` from the octets in the given order; every octet must be taken.
bool read(_Vantrel_TxType& value, Bytes const& octets, bool big) {
  ChunkedInStream in(octets, 5);
  // 1 stands for little-endian, the value that the primitive test expects of CDR::host_byte_order,
  // and 0 for big-endian.
  in.set_byte_order(big ? 0 : 1);
  bool ok = in.demarshal(value);
  // Checked even when demarshal fails, so this helper suits input that should succeed.
  // HostileContentsFailCleanly uses the stream directly instead.
  EXPECT_EQ(in.unread(), 0u);
  return ok;
}

// T must be the C++ type that belongs to kind, because the untyped pointer is cast without a
// further check.
template <typename T> T const& held_primitive(_ZEL_Any const& any, TR::_ENUM_TCKind kind) {
  void const* p = _Vantrel_Primitive1::_down_cast_const_prim(any.value(), kind);
  EXPECT_NE(p, nullptr);
  // On a mismatch the caller gets a zero to compare with instead of a null dereference. It is
  // static because it is returned by reference.
  static T const zero{};
  return p != nullptr ? *static_cast<T const*>(p) : zero;
}

// Statics built on first use, before blocks are counted.
void warm_up() {
  // The calls are made only for their side effect: a static first built while blocks are counted
  // would still be allocated at the end and show up as gained.
  ZEL::mapping();
  _ZEL_Any::_rep();
  _ZEL_Object::_rep();
  _Vantrel_String::_rep();
  Vantrel::core_mapping();
  _Vantrel_TypeRef().type();
}

// ---- holding values ----

TEST(ZelAny, OwnershipOfHeldValues) {
  warm_up();
  LeakCheck leaks;
  {
    _ZEL_Any adopting;
    // create_val makes a heap object. Once adopted it belongs to the any, so the test must not
    // destroy it as well.
    _Vantrel_AnyRef made = _Vantrel_String::_rep().create_val();
    ASSERT_TRUE(adopting.value(made, Vantrel::adopt));
    // eq asks whether both references name the same object, not whether the contents are equal;
    // the copies below have equal text and still must not be eq.
    EXPECT_TRUE(adopting.value().eq(made)) << "adopted, not copied";
  }
  EXPECT_EQ(leaks.gained(), 0) << "the adopted value dies with the any";

  _Vantrel_String const text("abc");
  // Counting starts again after text has been built, because text outlives the check.
  leaks = LeakCheck();
  // borrow has to behave like copy here: the any makes its own string and does not depend on text.
  for (Vantrel::Ownership own : {Vantrel::copy, Vantrel::borrow}) {
    _ZEL_Any any;
    ASSERT_TRUE(any.value(text, own));
    EXPECT_FALSE(any.value().eq(_Vantrel_AnyConstRef(text))) << "a copy of its own";
    EXPECT_EQ(*_Vantrel_String::_down_cast_const(any.value()), text);
  }
  EXPECT_EQ(leaks.gained(), 0);

  _ZEL_Any any;
  ASSERT_TRUE(any.value(text, Vantrel::copy));
  _Vantrel_AnyConstRef held = any.value();
  // The value offered is the one the any already holds. Releasing it before the copy would leave
  // held dangling, so the same object has to stay in place.
  EXPECT_TRUE(any.value(held, Vantrel::copy)) << "its own value";
  EXPECT_TRUE(any.value().eq(held));
  EXPECT_TRUE(any.value(_Vantrel_AnyConstRef(), Vantrel::copy));
  EXPECT_TRUE(any.value().is_null());
  // An empty any still has a representation to report, the core mapping's null one.
  EXPECT_TRUE(any.contained_rep() == _Vantrel_CoreMapping::null_rep());
  // The any is still in scope here, so a count of zero shows that setting the null value released
  // the old copy at once.
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(ZelAny, AValueInsideTheHeldValueIsCopiedBeforeItIsReplaced) {
  _Vantrel_AnyRef made = mt::ColorMode::_rep().create_val();
  // The cast helper used here gives a const pointer, while the test has to fill the sequence
  // before the any takes the value over.
  mt::ColorMode* mode = const_cast<mt::ColorMode*>(mt::ColorMode::_down_cast_const(made));
  ASSERT_NE(mode, nullptr);
  mode->compressionTypes.append(4);
  mode->compressionTypes.append(5);
  _ZEL_Any any;
  ASSERT_TRUE(any.value(made, Vantrel::adopt));
  // The member lives in the value that the any replaces.
  ASSERT_TRUE(any.value(_Vantrel_AnyConstRef(mode->compressionTypes), Vantrel::copy));
  // From here on mode and made no longer name a live object. Only the copy reached through
  // any.value() may be used.
  auto const* kept = _ZEL_Sequence<Vantrel::ULong>::_down_cast_const(any.value());
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->length(), 2u);
  // The last element shows that the contents were copied while the old struct still existed, not
  // just the length.
  EXPECT_EQ((*kept)[1], 5u);
}

TEST(ZelAny, CopiesAreIndependent) {
  warm_up();
  // The representation of a long is one more static that the test uses and warm_up does not build.
  _Vantrel_Primitive1::_prim_rep(TR::tk_long);
  LeakCheck leaks;
  {
    _ZEL_Any empty;
    // Copying an any without a value has to give another empty one.
    _ZEL_Any empty_copy(empty);
    EXPECT_TRUE(empty_copy.value().is_null());

    _ZEL_Any any;
    Vantrel::Long seven = 7;
    ASSERT_TRUE(any.value(seven, Vantrel::copy));
    _ZEL_Any copy(any);
    // The copies must be different objects with the same contents: first the identity is compared,
    // then the number.
    EXPECT_FALSE(copy.value().eq(any.value()));
    EXPECT_EQ(held_primitive<Vantrel::Long>(copy, TR::tk_long), 7);
    empty = any;
    EXPECT_EQ(held_primitive<Vantrel::Long>(empty, TR::tk_long), 7);
    // Self-assignment must not release the held value before copying it.
    empty = empty;
    EXPECT_EQ(held_primitive<Vantrel::Long>(empty, TR::tk_long), 7);

    _Vantrel_AnyRef clone = any._clone();
    _ZEL_Any const* cloned = _ZEL_Any::_down_cast_const(clone);
    ASSERT_NE(cloned, nullptr);
    EXPECT_FALSE(cloned->value().eq(any.value()));
    // A clone is a heap object owned by the test. Without this call it would show up in the leak
    // count below.
    clone.destroy();
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(ZelAny, ClassCastsReachTheHeldValue) {
  _ZEL_Any any;
  _ZEL_Object nil;
  ASSERT_TRUE(any.value(nil, Vantrel::copy));
  // Refers to the any itself, yet casts through it can end at the held value: the any answers for
  // its own classes and passes other representations on.
  _Vantrel_AnyConstRef on_any(any);
  EXPECT_EQ(_ZEL_Any::_down_cast_const(on_any), &any);
  // Both sides are untyped addresses, so equality means the cast gave the held object itself and
  // not a copy.
  EXPECT_EQ(any._safe_cast(_ZEL_Object::_rep()), any.value()._as_const_txtype());
  EXPECT_EQ(_ZEL_Object::_down_cast_const(on_any), _ZEL_Object::_down_cast_const(any.value()));
  // The any's base class is answered by the any too, not by what it holds.
  EXPECT_EQ(_Vantrel_AddressableAny::_down_cast_const(on_any), &any);

  static _Vantrel_String const names[] = {"code"};
  static _Vantrel_TypeRef const* types[] = {&ZEL::_tc_Long};
  static _Vantrel_IDL_ExceptType oops("IDL:Oops:1.0", "Oops", 1, names, types, 0, 0);
  // No C++ class stands for Oops. With a null factory, create_val still makes a value that can be
  // handled as an exception.
  _Vantrel_AnyRef ex = ZEL::mapping().create_rep(&oops, 0, nullptr).create_val();
  ASSERT_TRUE(any.value(ex, Vantrel::adopt));
  _Vantrel_ExceptionBase const* base = _Vantrel_ExceptionBase::_down_cast_const(on_any);
  ASSERT_NE(base, nullptr);
  // ex can still be used because adopting keeps the same object; the any and ex name one
  // exception.
  EXPECT_EQ(base, _Vantrel_ExceptionBase::_down_cast_const(ex));
  EXPECT_EQ(base->_kind(), _Vantrel_ExceptionBase::USER_EXCEPTION);

  ASSERT_TRUE(any.value(_Vantrel_AnyConstRef(), Vantrel::copy));
  // With nothing held, the any has nowhere to pass the cast, and the result is null instead of the
  // any.
  EXPECT_EQ(_Vantrel_ExceptionBase::_down_cast_const(on_any), nullptr);
}

TEST(ZelAny, CastToAnotherRepresentationOfTheSameTypeConvertsInPlace) {
  // The type code is ColorMode's but the factory is null, so create_val makes a generic struct
  // rather than an mt::ColorMode.
  _Vantrel_AnyRef generic =
      ZEL::mapping().create_rep(mt::ColorMode::_tc(), 0, nullptr).create_val();
  _Vantrel_GenericStruct* g = _Vantrel_GenericStruct::_down_cast(generic);
  ASSERT_NE(g, nullptr);
  Vantrel::ULong type = 9;
  // Members of a generic struct are set by position, here 0 for colorModeType. copy is used
  // because type is a local variable.
  ASSERT_TRUE(g->_member_value(0, type, Vantrel::copy));
  _Vantrel_GenericSequence* codes = _Vantrel_GenericSequence::_down_cast(g->_member_value_nc(1));
  ASSERT_NE(codes, nullptr);
  // The length comes first, since _index(0) needs an element to exist.
  ASSERT_TRUE(codes->set_length(1));
  Vantrel::ULong code = 3;
  ASSERT_TRUE(codes->_index(0, code, Vantrel::copy));

  _ZEL_Any any;
  ASSERT_TRUE(any.value(generic, Vantrel::adopt));
  // The types are equal but the classes differ, so the any converts the generic struct to an
  // mt::ColorMode and holds that instead. g and codes belong to the replaced value and are not to
  // be used afterwards.
  auto const* typed = static_cast<mt::ColorMode const*>(any._safe_cast(mt::ColorMode::_rep()));
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->colorModeType, 9u);
  ASSERT_EQ(typed->compressionTypes.length(), 1u);
  EXPECT_EQ(typed->compressionTypes[0], 3u);
  EXPECT_TRUE(any.contained_rep() == mt::ColorMode::_rep());
  // A second cast finds the converted object again instead of converting once more.
  EXPECT_EQ(mt::ColorMode::_down_cast_const(any.value()), typed);

  // Another type does not convert, and the held value stays.
  EXPECT_EQ(any._safe_cast(mt::InputSource::_rep()), nullptr);
  // The same pointer as before the failed cast: an unsuitable request must not disturb what is
  // held.
  EXPECT_EQ(mt::ColorMode::_down_cast_const(any.value()), typed);
}

// ---- the CDR form ----

struct PrimitiveCase {
  // Shown by SCOPED_TRACE, so that a failure names its row.
  char const* what;
  TR::_ENUM_TCKind kind;
  // The whole any, and also what written() must give on this host. {2, 0, 0, 0, 0xFE, 0xFF} is
  // kind 2 followed by the short -2.
  Bytes little;
  Bytes big;
};

// Kind as an unsigned long, then the value aligned to its own size.
std::vector<PrimitiveCase> const primitive_cases = {
    {"short", TR::tk_short, {2, 0, 0, 0, 0xFE, 0xFF}, {0, 0, 0, 2, 0xFF, 0xFE}},
    {"long",
     TR::tk_long,
     {3, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF},
     {0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFD}},
    {"unsigned short", TR::tk_ushort, {4, 0, 0, 0, 0x34, 0x12}, {0, 0, 0, 4, 0x12, 0x34}},
    {"unsigned long",
     TR::tk_ulong,
     {5, 0, 0, 0, 0x78, 0x56, 0x34, 0x12},
     {0, 0, 0, 5, 0x12, 0x34, 0x56, 0x78}},
    {"float", TR::tk_float, {6, 0, 0, 0, 0, 0, 0xC0, 0x3F}, {0, 0, 0, 6, 0x3F, 0xC0, 0, 0}},
    // The double is aligned to 8: four octets of padding after the kind.
    {"double",
     TR::tk_double,
     {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x40},
     {0, 0, 0, 7, 0, 0, 0, 0, 0x40, 0x04, 0, 0, 0, 0, 0, 0}},
    {"boolean", TR::tk_boolean, {8, 0, 0, 0, 1}, {0, 0, 0, 8, 1}},
    {"char", TR::tk_char, {9, 0, 0, 0, 'x'}, {0, 0, 0, 9, 'x'}},
    {"octet", TR::tk_octet, {10, 0, 0, 0, 0xAB}, {0, 0, 0, 10, 0xAB}},
};

void set_primitive(_ZEL_Any& any, TR::_ENUM_TCKind kind) {
  Vantrel::Short s = -2;
  Vantrel::Long l = -3;
  Vantrel::UShort us = 0x1234;
  Vantrel::ULong ul = 0x12345678;
  float f = 1.5f;
  double d = 2.5;
  _Vantrel_Boolean b = 1;
  char c = 'x';
  Vantrel::Octet o = 0xAB;
  // The entries follow the order of the kinds from tk_short on, so the distance from it is the
  // index: tk_float is 6 - 2 = 4, which picks f. A new kind has to keep that order.
  _Vantrel_AnyConstRef refs[] = {s, l, us, ul, f, d, b, c, o};
  // copy lets the value outlive these locals. A failing ASSERT leaves only this helper, not the
  // test that called it.
  ASSERT_TRUE(any.value(refs[kind - TR::tk_short], Vantrel::copy));
}

void expect_primitive(_ZEL_Any const& any, TR::_ENUM_TCKind kind) {
  EXPECT_EQ(any.contained_type().kind(), kind);
  // The numbers repeat those in set_primitive and in the octet table, so a changed value has to be
  // changed in all three.
  switch (kind) {
  case TR::tk_short:
    EXPECT_EQ(held_primitive<Vantrel::Short>(any, kind), -2);
    break;
  case TR::tk_long:
    EXPECT_EQ(held_primitive<Vantrel::Long>(any, kind), -3);
    break;
  case TR::tk_ushort:
    EXPECT_EQ(held_primitive<Vantrel::UShort>(any, kind), 0x1234);
    break;
  case TR::tk_ulong:
    EXPECT_EQ(held_primitive<Vantrel::ULong>(any, kind), 0x12345678u);
    break;
  case TR::tk_float:
    EXPECT_EQ(held_primitive<float>(any, kind), 1.5f);
    break;
  case TR::tk_double:
    EXPECT_EQ(held_primitive<double>(any, kind), 2.5);
    break;
  case TR::tk_boolean:
    EXPECT_EQ(held_primitive<_Vantrel_Boolean>(any, kind), 1u);
    break;
  case TR::tk_char:
    EXPECT_EQ(held_primitive<char>(any, kind), 'x');
    break;
  // Takes tk_octet, the one kind in the table without a case of its own.
  default:
    EXPECT_EQ(held_primitive<Vantrel::Octet>(any, kind), 0xAB);
    break;
  }
}

TEST(ZelAnyCdr, EveryPrimitiveKindInBothByteOrders) {
  // What the any writes is compared with the little column, so the test stops at once on a host of
  // another byte order.
  ASSERT_EQ(CDR::host_byte_order, 1u);
  for (PrimitiveCase const& c : primitive_cases) {
    SCOPED_TRACE(c.what);
    _ZEL_Any any;
    set_primitive(any, c.kind);
    EXPECT_EQ(written(any), c.little);
    for (bool big : {false, true}) {
      // A new any for each order, so nothing left from the first reading can satisfy the second.
      _ZEL_Any back;
      ASSERT_TRUE(read(back, big ? c.big : c.little, big));
      expect_primitive(back, c.kind);
    }
  }
}

// A string: kind 18 and its bound, then the string.
Bytes string_any(bool big) {
  Cdr w(big);
  w.u32(18); // kind string
  w.u32(0);  // bound: unbounded
  // The whole form is 15 octets: kind, bound and count take 12, then 'h', 'i' and the NUL.
  w.str("hi");
  return w.bytes();
}

TEST(ZelAnyCdr, StringInBothByteOrders) {
  _ZEL_Any any;
  // The string is a temporary, so the any needs the copy it makes here.
  ASSERT_TRUE(any.value(_Vantrel_String("hi"), Vantrel::copy));
  EXPECT_EQ(written(any), string_any(false));
  for (bool big : {false, true}) {
    _ZEL_Any back;
    ASSERT_TRUE(read(back, string_any(big), big));
    _Vantrel_String const* text = _Vantrel_String::_down_cast_const(back.value());
    ASSERT_NE(text, nullptr);
    // Compares the text; the string read is a new object.
    EXPECT_EQ(*text, _Vantrel_String("hi"));
  }
}

// struct T { long a; string b; } holding {-5, "ok"}.
Bytes struct_any(bool big) {
  // The parameters follow the kind directly, with no length in front of them, so alignment keeps
  // counting from the first octet of the any.
  Cdr w(big);
  w.u32(15);          // kind struct
  w.str("IDL:T:1.0"); // repository id
  w.str("T");         // name
  w.u32(2);           // members
  w.str("a");         //   name
  // After "a" and its NUL the offset is no multiple of four, so padding precedes the kind. The
  // writer adds it, so the field list need not mention it.
  w.u32(3);           //   kind long
  w.str("b");         //   name
  w.u32(18);          //   kind string
  w.u32(0);           //   bound
  // The two's complement of 5 in 32 bits. Written as an unsigned long it gives the same octets as
  // a long would.
  w.u32(0xFFFFFFFBu); // a = -5
  w.str("ok");        // b
  return w.bytes();
}

TEST(ZelAnyCdr, StructFromItsTypeCodeInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    _ZEL_Any back;
    ASSERT_TRUE(read(back, struct_any(big), big));
    // The process has no class for T, so the any builds a generic struct from the type code it has
    // just read.
    _Vantrel_GenericStruct const* st = _Vantrel_GenericStruct::_down_cast_const(back.value());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->_id(), _Vantrel_String("IDL:T:1.0"));
    EXPECT_EQ(*static_cast<Vantrel::Long const*>(
                  _Vantrel_Primitive1::_down_cast_const_prim(st->_member_value(0), TR::tk_long)),
              -5);
    EXPECT_EQ(*_Vantrel_String::_down_cast_const(st->_member_value(1)), _Vantrel_String("ok"));
    // The id and the names are part of the comparison, so they have to survive reading as well as
    // the two values.
    EXPECT_EQ(written(back), struct_any(false));
  }
}

// sequence<long> holding {1, 2}.
Bytes sequence_any(bool big) {
  Cdr w(big);
  // Here the bound comes before the element type, and the value begins with its length.
  w.u32(19); // kind sequence
  w.u32(0);  // bound
  w.u32(3);  // element kind long
  w.u32(2);  // length
  w.u32(1);  // [0]
  w.u32(2);  // [1]
  return w.bytes();
}

TEST(ZelAnyCdr, SequenceInBothByteOrders) {
  for (bool big : {false, true}) {
    _ZEL_Any back;
    ASSERT_TRUE(read(back, sequence_any(big), big));
    // A sequence<long> known only from its type code also arrives as the generic class, although
    // the mapping has a template for it.
    _Vantrel_GenericSequence const* seq = _Vantrel_GenericSequence::_down_cast_const(back.value());
    ASSERT_NE(seq, nullptr);
    ASSERT_EQ(seq->length(), 2u);
    EXPECT_EQ(*static_cast<Vantrel::Long const*>(
                  _Vantrel_Primitive1::_down_cast_const_prim(seq->_index(1), TR::tk_long)),
              2);
    EXPECT_EQ(written(back), sequence_any(false));
  }
}

// An object reference of the mapping's Object type with one profile of a tag no factory knows.
Bytes object_any(bool big) {
  Cdr w(big);
  w.u32(14);                     // kind object reference
  w.str("IDL:CORBA/Object:1.0"); // repository id
  w.str("Object");               // name
  w.str("IDL:Device:1.0");       // IOR type id
  w.u32(1);                      // profiles
  w.u32(0x1234);                 //   tag
  w.u32(3);                      //   data length
  // Single octets are not aligned, so the three follow the length directly.
  w.octet(7).octet(8).octet(9);  //   data
  return w.bytes();
}

TEST(ZelAnyCdr, ObjectReferenceInBothByteOrders) {
  for (bool big : {false, true}) {
    _ZEL_Any back;
    ASSERT_TRUE(read(back, object_any(big), big));
    _ZEL_Object const* object = _ZEL_Object::_down_cast_const(back.value());
    // The type code says Object while the reference itself names IDL:Device:1.0. The cast asks
    // only for the mapping's object class, which fits.
    ASSERT_NE(object, nullptr);
    EXPECT_NE(object->_ior(), nullptr);
    // The profile has to be written back unchanged, tag and data, although nothing here can
    // interpret it.
    EXPECT_EQ(written(back), object_any(false));
  }
  // A nil reference is not an empty any: it still writes its full type code, followed by an empty
  // type id and zero profiles.
  _ZEL_Any nil;
  ASSERT_TRUE(nil.value(_ZEL_Object(), Vantrel::copy));
  Cdr w(false);
  w.u32(14).str("IDL:CORBA/Object:1.0").str("Object"); // the type code
  w.str("").u32(0);                                    // nil: empty type id, no profiles
  EXPECT_EQ(written(nil), w.bytes());
}

TEST(ZelAnyCdr, EmptyAnyTravelsAsKindNull) {
  _ZEL_Any empty;
  Bytes const null_kind = {0, 0, 0, 0}; // kind null, no value
  EXPECT_EQ(written(empty), null_kind);
  // Starts out holding a long, so that reading kind null has to remove a value and not merely
  // leave the any empty.
  _ZEL_Any back;
  Vantrel::Long held = 1;
  ASSERT_TRUE(back.value(held, Vantrel::copy));
  ASSERT_TRUE(read(back, null_kind, false));
  EXPECT_TRUE(back.value().is_null());
}

TEST(ZelAnyCdr, HostileContentsFailCleanly) {
  warm_up();
  // The first two rows have a kind for which no value can be made. The third gives a long only two
  // of its four octets.
  struct Case {
    char const* what;
    Bytes octets;
  } const cases[] = {
      {"Principal kind", {13, 0, 0, 0}},
      {"kind without a value class", {21, 0, 0, 0}},
      {"value cut short", {3, 0, 0, 0, 1, 0}},
      {"huge sequence", {19, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  LeakCheck leaks;
  for (Case const& c : cases) {
    // Created anew for each row, so whatever a failed reading left in it is gone before the blocks
    // are counted.
    _ZEL_Any any;
    ChunkedInStream in(c.octets, 4);
    in.set_size_known(true);
    // The last row announces 0x7FFFFFFF longs although its 16 octets end right after the length.
    // The reading has to fail, not wait for or allocate the elements.
    EXPECT_FALSE(in.demarshal(any)) << c.what;
  }
  EXPECT_EQ(leaks.gained(), 0);
}

// ---- anys inside generic values ----

// struct H { long tag; any payload; } on the wire: its type code first, as a peer sends it.
Bytes holder_type_code(Cdr& w) {
  // The caller chooses the byte order through w and passes an empty writer, because alignment
  // counts from its start.
  w.u32(15);          // kind struct
  w.str("IDL:H:1.0"); // repository id
  w.str("H");         // name
  w.u32(2);           // members
  w.str("tag");       //   name
  w.u32(3);           //   kind long
  w.str("payload");   //   name
  w.u32(11);          //   kind any
  return w.bytes();
}

// H {4, any holding the unsigned short 0x0102}.
Bytes holder_value(bool big) {
  Cdr w(big);
  w.u32(4);      // tag
  w.u32(4);      // payload: kind unsigned short
  // The kind ends at offset 8, so the unsigned short needs no padding and the form is 10 octets
  // long.
  w.u16(0x0102); //   value
  return w.bytes();
}

TEST(ZelAnyCdr, AnyMemberOfAStructFromATypeCodeReadOffTheWire) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    Cdr w(big);
    _Vantrel_TypeRef tc;
    // The type code itself is read from octets, so the struct below is built only from what a peer
    // sent.
    ASSERT_TRUE(read(tc, holder_type_code(w), big));
    _Vantrel_AnyRef made = ZEL::mapping().create_rep(tc, 0, nullptr).create_val();
    _Vantrel_GenericStruct* holder = _Vantrel_GenericStruct::_down_cast(made);
    ASSERT_NE(holder, nullptr);
    // Points at the member inside holder, not at a copy. The next reading fills that member in
    // place, so its result can be seen through this pointer.
    _ZEL_Any* payload = _ZEL_Any::_down_cast(holder->_member_value_nc(1));
    ASSERT_NE(payload, nullptr) << "the any member is a mapping any";

    ASSERT_TRUE(read(*holder, holder_value(big), big));
    EXPECT_EQ(held_primitive<Vantrel::UShort>(*payload, TR::tk_ushort), 0x0102);
    // Only tag and payload are compared: writing a struct on its own does not repeat its type
    // code, while the any inside it carries its own.
    EXPECT_EQ(written(*holder), holder_value(false));

    // A fresh value holds an empty any, which travels as kind null and reads back.
    _Vantrel_AnyRef fresh = made._clone();
    // The clone still carries the tag and the unsigned short, so its payload is emptied here. made
    // has a payload of its own and keeps it.
    ASSERT_TRUE(_ZEL_Any::_down_cast(_Vantrel_GenericStruct::_down_cast(fresh)->_member_value_nc(1))
                    ->value(_Vantrel_AnyConstRef(), Vantrel::copy));
    Bytes empty_payload = {4, 0, 0, 0, 0, 0, 0, 0}; // tag 4, payload of kind null
    EXPECT_EQ(written(*fresh._as_txtype()), empty_payload);
    ASSERT_TRUE(read(*fresh._as_txtype(), empty_payload, false));
    // No any has adopted these two values, so the test destroys them itself.
    fresh.destroy();
    made.destroy();
  }
}

// Sequences, unions and exceptions with any elements or members, in both byte orders.
TEST(ZelAnyCdr, SequenceUnionAndExceptionWithAnyParts) {
  // The type codes and the arrays they are built from are static, so they last as long as the
  // representations created from them below.
  static _Vantrel_IDL_SequenceType seq_tc(_ZEL_Any::_tc(), 0, 0);
  static Vantrel::Long const labels[] = {1, 2};
  static _Vantrel_String const branch_names[] = {"n", "x"};
  static _Vantrel_TypeRef const* branch_types[] = {&ZEL::_tc_Long, &_ZEL_Any::_tc()};
  // Labels, names and types go together by position: label 1 selects n, a long, and label 2
  // selects x, an any.
  static _Vantrel_IDL_UnionType union_tc("IDL:U:1.0", "U", ZEL::_tc_Long, -1, 2, labels,
                                         branch_names, branch_types, 0, 0);
  static _Vantrel_String const member_names[] = {"detail"};
  static _Vantrel_TypeRef const* member_types[] = {&_ZEL_Any::_tc()};
  static _Vantrel_IDL_ExceptType except_tc("IDL:E:1.0", "E", 1, member_names, member_types, 0, 0);

  struct Case {
    char const* what;
    _Vantrel_TypeRef tc;
    // A lambda without captures converts to this pointer, so each row carries its own writer and
    // can be asked for either byte order.
    Bytes (*wire)(bool);
  } const cases[] = {
      {"sequence", &seq_tc,
       [](bool big) {
         Cdr w(big);
         w.u32(2);            // length
         w.u32(10).octet(42); // [0]: octet 42
         // The first element ends at offset 9, so three octets of padding bring this kind to 12.
         // An any inside a value is aligned on the outer stream, not on its own start.
         w.u32(9).octet('q'); // [1]: char 'q'
         return w.bytes();
       }},
      {"union", &union_tc,
       [](bool big) {
         Cdr w(big);
         // 2 matches the second label, so the reader has to expect an any next and not the long of
         // the first branch.
         w.u32(2);            // discriminator: branch x
         w.u32(10).octet(42); // x: octet 42
         return w.bytes();
       }},
      {"exception", &except_tc,
       [](bool big) {
         Cdr w(big);
         // Only the member is written; the exception's repository id is not part of this form.
         w.u32(10).octet(42); // detail: octet 42
         return w.bytes();
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool big : {false, true}) {
      // The octets hold no type code for the outer value, so it has to be made from c.tc before it
      // can be read.
      _Vantrel_AnyRef made = ZEL::mapping().create_rep(c.tc, 0, nullptr).create_val();
      ASSERT_FALSE(made.is_null());
      ASSERT_TRUE(read(*made._as_txtype(), c.wire(big), big));
      // Reading with the wrong element or branch type would also change what is written back, so
      // this one comparison covers all the parts.
      EXPECT_EQ(written(*made._as_txtype()), c.wire(false));
      made.destroy();
    }
  }
}

TEST(ZelAny, ConversionStreamConvertsAnAny) {
  _ZEL_Any source;
  _Vantrel_AnyRef generic =
      ZEL::mapping().create_rep(mt::ColorMode::_tc(), 0, nullptr).create_val();
  Vantrel::ULong type = 6;
  ASSERT_TRUE(_Vantrel_GenericStruct::_down_cast(generic)->_member_value(0, type, Vantrel::copy));
  // Adopted, so generic now belongs to source, and the conversion below has to leave it there.
  ASSERT_TRUE(source.value(generic, Vantrel::adopt));

  _ZEL_Any target;
  // Converts from one any to another, where a plain assignment would copy the held value.
  ASSERT_TRUE(target._convert_from(source));
  _Vantrel_GenericStruct const* st = _Vantrel_GenericStruct::_down_cast_const(target.value());
  ASSERT_NE(st, nullptr);
  // target needs a value of its own; sharing one object would have both anys release it.
  EXPECT_FALSE(target.value().eq(source.value()));
  EXPECT_EQ(*static_cast<Vantrel::ULong const*>(
                _Vantrel_Primitive1::_down_cast_const_prim(st->_member_value(0), TR::tk_ulong)),
            6u);

  // An any holding an object reference converts as an any, not as the reference it holds.
  _ZEL_Any with_object;
  ASSERT_TRUE(with_object.value(_ZEL_Object(), Vantrel::copy));
  _ZEL_Any into;
  ASSERT_TRUE(into._convert_from(with_object));
  // The reference is nil, but it is still a held object: the converted any must contain it rather
  // than be empty.
  EXPECT_NE(_ZEL_Object::_down_cast_const(into.value()), nullptr);
  EXPECT_FALSE(into.value().eq(with_object.value()));
}

} // namespace
