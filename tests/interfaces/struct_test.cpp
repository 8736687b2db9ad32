/*
 * Pins the generated struct classes from several sides: the octets they marshal to and read back
 * from, which values they accept by member index and who owns those values afterwards, the
 * independence of copies, and their type codes. The helpers marshalled() and demarshalled() carry
 * a value to and from a plain octet vector through in-memory streams. Expected vectors start at
 * offset 0 of the stream, so padding can be counted from the front of the vector. The index tests
 * reuse marshalled() as a snapshot, which shows that a refused value left the struct as it was.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/chunked_streams.h"
#include "vantrel_core/interfaces/bulk_transfer.h"
#include "vantrel_core/interfaces/mfg_types.h"
#include "vantrel_core/interfaces/scan2_capabilities.h"
#include "vantrel_core/interfaces/scan2_delivery.h"
#include "vantrel_core/interfaces/scan2_settings.h"
#include "vantrel_core/interfaces/scan2ex_types.h"
#include "vantrel_core/interfaces/scan_capabilities.h"
#include "vantrel_core/interfaces/scan_common.h"
#include "vantrel_core/interfaces/scan_settings.h"
#include "vantrel_core/plax/iop/octet_seq.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// The generated struct classes: their CDR form (octets written out by hand, host order, stream
// origin 0), member access by index, and copies.

namespace {

typedef std::vector<std::uint8_t> Bytes;
typedef _Vantrel_TypeRef TR;

// A failed _marshal is recorded as a non-fatal failure and whatever was written is still returned,
// so the caller's comparison runs too. Both ends of the copied range come from the one named
// sequence, which lives until the returned vector has been built.
Bytes marshalled(_Vantrel_TxType const& value) {
  _IOP_SequenceOutStream out(64);
  EXPECT_TRUE(value._marshal(out));
  _IOP_OctetSeq octets = out.octet_sequence();
  return Bytes(octets.as_octets(), octets.as_octets() + octets.length());
}

// Reads all of `octets` into `value`.
bool demarshalled(Bytes octets, _Vantrel_TxType& value) {
  // The vector is taken by value because the stream gets a mutable pointer to its octets; that
  // storage lives until the function returns. Testing in.empty() as well makes a read that leaves
  // octets over count as a failure, so a struct that skips its last field does not pass.
  _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(octets.size()), octets.data());
  return value._demarshal(in) && in.empty();
}

// Writes the lowest octet first, which is host order on a little-endian machine: 300 is 0x012C and
// becomes 2C 01 00 00. It adds no alignment, so the vector must already be at a multiple of 4 when
// the value stands for an aligned field.
void u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

// Alignment counts from the start of the vector, which matches a stream with origin 0. A size of 9
// grows to 12 with three zeros, and a size already on the boundary gains nothing. The zeros
// matter, because the comparison with marshalled octets includes the padding.
void pad_to(Bytes& b, std::size_t alignment) {
  while (b.size() % alignment != 0) {
    b.push_back(0);
  }
}

// An empty string still costs five octets, its count of 1 and the NUL, while an empty sequence
// costs just its count of 0. The three USB octets follow the NUL directly because single octets
// need no alignment. The sum is 48 + 4 + 4 + 4 + 8 + 4 + 5 + 3 = 80.
TEST(StructLayout, DefaultScanSettings2IsEightyZeroedOctets) {
  ScanSettings2 settings;
  Bytes expected = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // xResolution, yResolution, xStart
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // xExtent, yStart, yExtent
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // compression, compressionQFactor, colorMode
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // inputSource, greyChannel, bitDepth
      0, 0, 0, 0,                         // bwDither, preview, 2 padding
      0, 0, 0, 0,                         // coordinates
      0, 0, 0, 0,                         // gammaTable: count 0
      0, 0, 0, 0, 0, 0, 0, 0,             // transportType, reservationId
      0, 0, 0, 0,                         // port, 2 padding
      1, 0, 0, 0, 0,                      // hostName: count 1 (the NUL), NUL
      0, 0, 0,                            // usbClass, usbSubclass, usbProtocol
  };
  // Checks the handwritten table itself, so a miscounted row is reported as a wrong size before
  // the octets are compared.
  ASSERT_EQ(80u, expected.size());
  EXPECT_EQ(expected, marshalled(settings));
}

// The two gamma octets force padding that the default value does not show: the count sits at
// offset 56, the octets at 60 and 61, and transportType must start at 64, so two zeros fill the
// gap. Port 9500 is 0x251C and appears as 1C 25.
TEST(StructLayout, ScanSettings2CarriesBothListeningPoints) {
  ScanSettings2 settings;
  settings.xResolution(300);
  settings.compressionQFactor(-1);
  settings.preview(1);
  // The length has to be set before the elements are assigned by index, since a default gammaTable
  // has none.
  settings.gammaTable().length(2);
  settings.gammaTable()[0] = 0xAA;
  settings.gammaTable()[1] = 0xBB;
  settings.transportType(2);
  settings.port(9500);
  settings.hostName("h");
  settings.usbClass(0xFF);
  settings.usbProtocol(3);
  Bytes expected = {
      0x2C, 1,    0,    0,                      // xResolution 300
      0,    0,    0,    0,    0,    0,    0, 0, // yResolution, xStart
      0,    0,    0,    0,    0,    0,    0, 0, // xExtent, yStart
      0,    0,    0,    0,    0,    0,    0, 0, // yExtent, compression
      0xFF, 0xFF, 0xFF, 0xFF,                   // compressionQFactor -1
      0,    0,    0,    0,    0,    0,    0, 0, // colorMode, inputSource
      0,    0,    0,    0,    0,    0,    0, 0, // greyChannel, bitDepth
      0,    1,    0,    0,                      // bwDither, preview, 2 padding
      0,    0,    0,    0,                      // coordinates
      2,    0,    0,    0,    0xAA, 0xBB,       // gammaTable: count 2, the octets
      0,    0,                                  // padding
      2,    0,    0,    0,    0,    0,    0, 0, // transportType 2, reservationId
      0x1C, 0x25, 0,    0,                      // port 9500, 2 padding
      2,    0,    0,    0,    'h',  0,          // hostName "h"
      0xFF, 0,    3,                            // usbClass, usbSubclass, usbProtocol
  };
  EXPECT_EQ(expected, marshalled(settings));
  // Reads the handwritten octets, not the result of marshalled(), so an error made the same way in
  // writing and reading cannot cancel itself out.
  ScanSettings2 read;
  ASSERT_TRUE(demarshalled(expected, read));
  EXPECT_EQ(300, read.xResolution());
  EXPECT_EQ(-1, read.compressionQFactor());
  EXPECT_TRUE(read.preview());
  ASSERT_EQ(2u, read.gammaTable().length());
  EXPECT_EQ(0xBB, read.gammaTable()[1]);
  EXPECT_EQ(9500, read.port());
  EXPECT_STREQ("h", read.hostName().c_str());
  EXPECT_EQ(0xFF, read.usbClass());
  EXPECT_EQ(3, read.usbProtocol());
}

// A ScanPacket of n buffer octets (octet i holds i % 251), orientation 1, stitch 2, end of page,
// 7 lines.
Bytes packet_octets(std::uint32_t n) {
  Bytes b;
  // The count is followed directly by the octets, and the padding comes after them. For n = 5 the
  // buffer ends at 9 and pads to 12; the two orientations, the flags and the line count then add
  // 16, which gives 28.
  u32(b, n); // buffer: count
  for (std::uint32_t i = 0; i < n; ++i) {
    // The pattern repeats after 251 octets, not 256, so octet 256 holds 5 and not 0. Data shifted
    // or repeated by a block of 256 octets would therefore not match.
    b.push_back(static_cast<std::uint8_t>(i % 251));
  }
  pad_to(b, 4);
  u32(b, 1);                       // imageOrientation
  u32(b, 2);                       // stitchOrientation
  b.insert(b.end(), {1, 0, 0, 0}); // endOfPage, jobCancelled, endOfJob, 1 padding
  u32(b, 7);                       // totalLines
  return b;
}

TEST(StructLayout, ScanPacketFrames) {
  // The sizes are written out separately from packet_octets() and check it: 4 + 0 + 16 = 20, 4 + 5
  // + 3 padding + 16 = 28, and 4 + 10000 + 16 = 10020, where 10004 is already a multiple of 4.
  struct Case {
    std::uint32_t octets;
    std::size_t size;
  } cases[] = {{0, 20}, {5, 28}, {10000, 10020}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.octets);
    ScanPacket packet;
    packet.buffer().length(c.octets);
    for (std::uint32_t i = 0; i < c.octets; ++i) {
      packet.buffer()[i] = static_cast<Vantrel::Octet>(i % 251);
    }
    packet.imageOrientation(1);
    packet.stitchOrientation(2);
    packet.endOfPage(1);
    packet.totalLines(7);
    Bytes expected = packet_octets(c.octets);
    ASSERT_EQ(c.size, expected.size());
    EXPECT_EQ(expected, marshalled(packet));

    ScanPacket read;
    ASSERT_TRUE(demarshalled(expected, read));
    ASSERT_EQ(c.octets, read.buffer().length());
    // memcmp requires valid pointers even for a length of zero, so the empty buffer is covered by
    // the length check alone.
    if (c.octets != 0) {
      EXPECT_EQ(0, std::memcmp(packet.buffer().as_octets(), read.buffer().as_octets(), c.octets));
    }
    EXPECT_TRUE(read.endOfPage());
    EXPECT_FALSE(read.endOfJob());
    EXPECT_EQ(7u, read.totalLines());
  }
}

// Two input sources; the first with one colour mode, the second with none.
Bytes two_source_capabilities() {
  // A nested struct adds no octets of its own: its fields run on in the enclosing stream and align
  // from the start of the message. A sequence of structs is a count followed by its elements. The
  // resolutions show the octet order, with B0 04 being 0x04B0, or 1200, and 58 02 being 0x0258, or
  // 600. Both generations of the capabilities classes are checked against this one table.
  return {
      3,  0, 0, 0, 'A',  'B', 0, 0, // modelId "AB", 1 padding
      2,  0, 0, 0,                  // inputSources: 2
      1,  0, 0, 0, 2,    0,   0, 0, // [0] window: xStart 1, xExtent 2
      3,  0, 0, 0, 4,    0,   0, 0, //     yStart 3, yExtent 4
      1,  0, 0, 0,                  //     online, 3 padding
      3,  0, 0, 0,                  //     inputSourceType Platen
      1,  0, 0, 0,                  //     colorModes: 1
      6,  0, 0, 0,                  //       colorModeType GreyScale
      1,  0, 0, 0,                  //       previewSupported, rgbPixelOrder, 2 padding
      1,  0, 0, 0, 4,    0,   0, 0, //       greyChannels: 1, Mono
      0,  0, 0, 0,                  //       bwDither, 3 padding
      8,  0, 0, 0,                  //       bitDepth
      75, 0, 0, 0, 0xB0, 4,   0, 0, //       x resolution 75 to 1200
      75, 0, 0, 0, 0x58, 2,   0, 0, //       y resolution 75 to 600
      0,  0, 0, 0,                  //       compressionTypes: 0
      10, 0, 0, 0, 90,   0,   0, 0, //       quality factor 10 to 90
      0,  1, 0, 0,                  //     adfReverseOrder, detectEndOfPage, scrollFed, padding
      0,  0, 0, 0,                  //     duplexOutputOrientations: 0
      0,  0, 0, 0, 0,    0,   0, 0, // [1] xStart, xExtent
      0,  0, 0, 0, 0,    0,   0, 0, //     yStart, yExtent
      0,  0, 0, 0,                  //     online, 3 padding
      1,  0, 0, 0,                  //     inputSourceType ADF_Simplex
      0,  0, 0, 0,                  //     colorModes: 0
      0,  0, 1, 0,                  //     the three flags, padding
      1,  0, 0, 0, 2,    0,   0, 0, //     duplexOutputOrientations: 1, Rot180
      1,  0, 0, 0,                  // coordinates
      5,  0, 0, 0,                  // maxFrontPanelEntries
      4,  0, 0, 0,                  // scanVendor
  };
}

// Fields left unset here, such as rgbPixelOrder or the second source's window, must come out as
// the zeros in the table, so this also covers the defaults of nested elements.
TEST(StructLayout, NestedCapabilitiesWithTwoInputSources) {
  ScanCapabilities2 caps;
  caps.modelId("AB");
  caps.inputSources().length(2);
  // This reference points into the sequence. The length is set beforehand and stays unchanged
  // while first and mode are in use.
  InputSource2& first = caps.inputSources()[0];
  first.xStart(1);
  first.xExtent(2);
  first.yStart(3);
  first.yExtent(4);
  first.online(1);
  first.inputSourceType(3);
  first.colorModes().length(1);
  ColorMode2& mode = first.colorModes()[0];
  mode.colorModeType(6);
  mode.previewSupported(1);
  // append() grows the empty sequence by one, which accounts for the count of 1 in front of the
  // value 4 in the table.
  mode.greyChannels().append(4);
  mode.bitDepth(8);
  mode.minimumXResolution(75);
  mode.maximumXResolution(1200);
  mode.minimumYResolution(75);
  mode.maximumYResolution(600);
  mode.minCompressionQFactor(10);
  mode.maxCompressionQFactor(90);
  first.detectEndOfPage(1);
  InputSource2& second = caps.inputSources()[1];
  second.inputSourceType(1);
  second.scrollFed(1);
  second.duplexOutputOrientations().append(2);
  caps.coordinates(1);
  caps.maxFrontPanelEntries(5);
  caps.scanVendor(4);
  EXPECT_EQ(two_source_capabilities(), marshalled(caps));

  ScanCapabilities2 read;
  ASSERT_TRUE(demarshalled(two_source_capabilities(), read));
  // Comparing the octets of both values covers the nested fields without listing them; the checks
  // that follow pick out a few to show that they can be reached through the accessors.
  EXPECT_EQ(marshalled(caps), marshalled(read));
  ASSERT_EQ(2u, read.inputSources().length());
  EXPECT_EQ(0u, read.inputSources()[1].colorModes().length());
  EXPECT_EQ(1200, read.inputSources()[0].colorModes()[0].maximumXResolution());

  // The first generation nests what the second holds flat: the same octets.
  ScanCapabilities first_generation;
  ASSERT_TRUE(demarshalled(two_source_capabilities(), first_generation));
  // Here the range is a struct with its own maximum(), while ColorMode2 has maximumXResolution()
  // directly. Since nesting adds no octets, the same 1200 is read from the same place.
  EXPECT_EQ(1200, first_generation.inputSources()[0].colorModes()[0].xResolution().maximum());
  EXPECT_TRUE(first_generation.inputSources()[0].adfProperties().detectEndOfPage());
  EXPECT_EQ(two_source_capabilities(), marshalled(first_generation));
}

// The body of a 396-octet capabilities reply that claims 0x00FFFFFF input sources and carries
// ten: a read fails (Marshaling at the call) without making the elements it cannot fill, both
// when the message size is known and when the elements are made as they are read.
TEST(StructLayout, AHostileInputSourceCountAllocatesNothingForIt) {
  // The model name takes 12 octets, the count 4 and each source 36, so ten sources end at 376.
  // Growing the body to 396 leaves 20 octets for the eleventh, which covers its window, online
  // flag and padding, and the data ends before its inputSourceType. The read thus fails inside an
  // element and not between two.
  std::vector<std::uint8_t> body = {
      7,    0,    0,    0,    'M', 'o', 'd', 'e', 'l', 'X', 0, 0, // modelId "ModelX", NUL, padding
      0xFF, 0xFF, 0xFF, 0x00, // inputSources: 0x00FFFFFF claimed
  };
  for (int i = 0; i < 10; ++i) {
    std::vector<std::uint8_t> const source = {
        1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, // xStart, xExtent, yStart, yExtent
        1, 0, 0, 0,                                     // online, padding
        1, 0, 0, 0,                                     // inputSourceType
        0, 0, 0, 0,                                     // colorModes: none
        0, 0, 1, 0,                                     // three booleans, padding
        0, 0, 0, 0,                                     // duplexOutputOrientations: none
    };
    body.insert(body.end(), source.begin(), source.end());
  }
  body.resize(396, 0x11); // the start of an eleventh source, then the octets end
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "size known" : "size not given");
    vantrel_test::ChunkedInStream in(body, 64);
    in.set_size_known(sized);
    ScanCapabilities2 caps;
    // The baseline is taken after the stream and the struct have been made, so their construction
    // is not charged to the read.
    std::int64_t const before = vantrel_test::allocation_count();
    vantrel_test::ArrayBlockRecorder blocks;
    EXPECT_FALSE(caps._demarshal(in));
    // The two limits catch different mistakes. The number of allocations exposes elements made one
    // by one for the claimed count of 16,777,215, while the block sizes expose one large array,
    // which would count as a single allocation. Even at one octet per element such an array would
    // be almost 16 MiB, far above 64 KiB.
    EXPECT_LT(vantrel_test::allocation_count() - before, 500);
    for (std::size_t size : blocks.sizes()) {
      EXPECT_LT(size, 64u * 1024u);
    }
  }
}

// The table here is a fixed array, so its 256 octets follow without a count, unlike the sequence
// in ScanSettings2. The hostname's NUL and the three USB octets together fill four octets, so
// reservationId needs no padding. The total is 64 + 256 + 4 + 4 + 4 + 4 + 4 = 340.
TEST(StructLayout, DefaultScanSettingsHoldsAZeroedGammaTableAndBothBindings) {
  ScanSettings settings;
  settings.usbBinding().usb_class(0xFF);
  settings.usbBinding().usb_subclass(1);
  settings.usbBinding().usb_protocol(2);
  settings.reservationId(9);
  Bytes expected(64, 0); // twelve 4-octet fields, two booleans and padding, three ulongs
  expected.insert(expected.end(), 256, 0);          // gammaTable, no count
  u32(expected, 0);                                 // transportType
  expected.insert(expected.end(), {0, 0, 0, 0});    // ipBinding.port, 2 padding
  u32(expected, 1);                                 // ipBinding.hostname: count 1
  expected.insert(expected.end(), {0, 0xFF, 1, 2}); // NUL, usbBinding
  u32(expected, 9);                                 // reservationId
  ASSERT_EQ(340u, expected.size());
  EXPECT_EQ(expected, marshalled(settings));
  // Marshalled alone, the nested binding yields the same three octets as inside its parent, with
  // no padding at the end.
  EXPECT_EQ((Bytes{0xFF, 1, 2}), marshalled(settings.usbBinding()));
}

// The magic is four octets without a count, and a default packet leaves them zero. The empty
// buffer writes its count and nothing else, so totalLines lands at offset 16.
TEST(StructLayout, DefaultBulkTransferPacketHasZeroedMagic) {
  BulkTransferPacket packet;
  packet.totalLines(3);
  Bytes expected = {
      0, 0, 0, 0, // magic
      0, 0, 0, 0, // buffer: count 0
      0, 0, 0, 0, // imageOrientation
      0, 0, 0, 0, // endOfPage, jobCancelled, endOfJob, padding
      3, 0, 0, 0, // totalLines
  };
  EXPECT_EQ(expected, marshalled(packet));
}

// --- member access by index

enum class Given {
  ULong,
  Long,
  UShort,
  Boolean,
  Octet,
  String,
  Status,
  ULongSeq,
  UShortSeq,
  OctetSeq,
  // A fixed array of 256 octets, kept apart from OctetSeq although both hold octets: gammaTable
  // takes this one in ScanSettings and the sequence in ScanSettings2.
  Gamma,
  Settings,
  Settings2
};

// A heap value of the given kind, as a caller hands one over; `destroy()` frees it.
_Vantrel_AnyConstRef make(Given g) {
  // Bare primitives carry no type of their own, so they are created from a representation and a
  // kind; the class types are created with new and converted to a reference. The reference does
  // not free the value when it goes out of scope, so each result must be destroyed or adopted.
  switch (g) {
  case Given::ULong:
    return _Vantrel_Primitive1::_create_prim(_Vantrel_Primitive1::_prim_rep(TR::tk_ulong),
                                             TR::tk_ulong);
  case Given::Long:
    return _Vantrel_Primitive1::_create_prim(_Vantrel_Primitive1::_prim_rep(TR::tk_long),
                                             TR::tk_long);
  case Given::UShort:
    return _Vantrel_Primitive1::_create_prim(_Vantrel_Primitive1::_prim_rep(TR::tk_ushort),
                                             TR::tk_ushort);
  case Given::Boolean:
    return _Vantrel_Primitive1::_create_prim(_Vantrel_Primitive1::_prim_rep(TR::tk_boolean),
                                             TR::tk_boolean);
  case Given::Octet:
    return _Vantrel_Primitive1::_create_prim(_Vantrel_Primitive1::_prim_rep(TR::tk_octet),
                                             TR::tk_octet);
  case Given::String:
    return *new _Vantrel_String("text");
  case Given::Status:
    return *new ScanStatus;
  case Given::ULongSeq:
    return *new _ZEL_Sequence<Vantrel::ULong>;
  case Given::UShortSeq:
    return *new _ZEL_Sequence<Vantrel::UShort>;
  case Given::OctetSeq:
    return *new _ZEL_Sequence<Vantrel::Octet>;
  case Given::Gamma:
    return *new _ZEL_Array<256ul, Vantrel::Octet>;
  case Given::Settings:
    return *new ScanSettings;
  case Given::Settings2:
    return *new ScanSettings2;
  }
  // Not reached for the listed kinds; it gives the function a return value after the switch and
  // yields an empty reference.
  return _Vantrel_AnyConstRef();
}

struct IndexCase {
  // The struct comes from a factory and not as an object, so each run starts from a fresh default
  // value that is created and deleted within its own leak check. The index counts from 0, and the
  // first index past the end equals the number of members.
  char const* what;
  std::function<_Vantrel_AddressableStruct*()> make_struct;
  Vantrel::ULong index;
  Given given;
  bool accepted;
};

template <typename S> std::function<_Vantrel_AddressableStruct*()> of() {
  // The caller owns the new struct and deletes it through the base pointer, which relies on a
  // virtual destructor in _Vantrel_AddressableStruct.
  return [] { return new S; };
}

TEST(StructIndex, SettersAcceptOnlyTheMembersOwnKind) {
  // Many refused cases are near misses: long for ulong, octet array for octet sequence, one
  // generation of settings for the other. A match in size or content is thus not enough. Names can
  // mislead here, since mayNeedRealignment and totalLines both refuse a boolean. Index 18 is the
  // port because twelve 4-octet fields, two booleans, coordinates, gammaTable, transportType and
  // reservationId come before it.
  IndexCase const cases[] = {
      {"ScanStatus.adfState ulong", of<ScanStatus>(), 0, Given::ULong, true},
      {"ScanStatus.adfState long", of<ScanStatus>(), 0, Given::Long, false},
      {"ScanStatus past the end", of<ScanStatus>(), 2, Given::ULong, false},
      {"ScanSettings2.port ushort", of<ScanSettings2>(), 18, Given::UShort, true},
      {"ScanSettings2.port ulong", of<ScanSettings2>(), 18, Given::ULong, false},
      {"ScanSettings2.hostName string", of<ScanSettings2>(), 19, Given::String, true},
      {"ScanSettings2.hostName struct", of<ScanSettings2>(), 19, Given::Status, false},
      {"ScanSettings2.usbClass octet", of<ScanSettings2>(), 20, Given::Octet, true},
      {"ScanSettings2.gammaTable octets", of<ScanSettings2>(), 15, Given::OctetSeq, true},
      {"ScanSettings2.gammaTable array", of<ScanSettings2>(), 15, Given::Gamma, false},
      {"ScanSettings2 past the end", of<ScanSettings2>(), 23, Given::UShort, false},
      {"ColorMode2.greyChannels ulongs", of<ColorMode2>(), 3, Given::ULongSeq, true},
      {"ColorMode2.greyChannels ushorts", of<ColorMode2>(), 3, Given::UShortSeq, false},
      {"ScanCapabilities2x.mayNeedRealignment boolean", of<ScanCapabilities2x>(), 1, Given::Boolean,
       false},
      {"RealignmentData.offsets ulongs", of<RealignmentData>(), 2, Given::ULongSeq, false},
      {"RealignmentData.offsets ushorts", of<RealignmentData>(), 2, Given::UShortSeq, true},
      {"RealignmentInfo.cancel boolean", of<RealignmentInfo>(), 0, Given::Boolean, true},
      {"Quantization past the end", of<Quantization>(), 6, Given::Long, false},
      {"ScanSettings.compressionQFactor long", of<ScanSettings>(), 7, Given::Long, true},
      {"ScanSettings.compressionQFactor ulong", of<ScanSettings>(), 7, Given::ULong, false},
      {"ScanSettings.gammaTable array", of<ScanSettings>(), 17, Given::Gamma, true},
      {"ScanSettings.gammaTable octets", of<ScanSettings>(), 17, Given::OctetSeq, false},
      {"MfgScanSettings.scanSettings first generation", of<MfgScanSettings>(), 0, Given::Settings,
       true},
      {"MfgScanSettings.scanSettings second generation", of<MfgScanSettings>(), 0, Given::Settings2,
       false},
      {"MfgScanSettings.securityKey boolean", of<MfgScanSettings>(), 1, Given::Boolean, false},
      {"MfgScanSettings.disablePrnu ulong", of<MfgScanSettings>(), 3, Given::ULong, false},
      {"BulkTransferPacket.magic octets", of<BulkTransferPacket>(), 0, Given::OctetSeq, false},
      {"BulkTransferPacket.totalLines boolean", of<BulkTransferPacket>(), 6, Given::Boolean, false},
  };
  // The first round builds the type codes and representations, which live until exit.
  for (int round = 0; round < 2; ++round) {
    for (IndexCase const& c : cases) {
      SCOPED_TRACE(c.what);
      vantrel_test::LeakCheck leaks;
      _Vantrel_AddressableStruct* value = c.make_struct();
      // Taken once, before either attempt. In a refused case both the copy and the adopt attempt
      // must leave the struct at this default state.
      Bytes before = marshalled(*value);
      for (Vantrel::Ownership own : {Vantrel::copy, Vantrel::adopt}) {
        // A new value is needed for each mode, because the previous one has been either destroyed
        // or taken over by the struct.
        _Vantrel_AnyConstRef given = make(c.given);
        bool accepted = value->_member_value(c.index, given, own);
        EXPECT_EQ(c.accepted, accepted);
        if (!accepted) {
          EXPECT_EQ(before, marshalled(*value)); // unchanged
        }
        // Ownership moves just when the setter accepts the value with adopt; destroying it then
        // would free it twice. After a copy or any refusal it still belongs to this test, and not
        // destroying it would show up as a leak.
        if (!accepted || own != Vantrel::adopt) {
          given.destroy(); // still the caller's
        }
      }
      // The struct goes first, along with a value it adopted, so that the leak count does not
      // include objects still in use.
      delete value;
      if (round == 1) {
        EXPECT_EQ(0, leaks.gained());
      }
    }
  }
}

TEST(StructIndex, MemberReferencesDesignateTheFieldsInPlace) {
  ScanSettings2 settings;
  // Comparing addresses, not contents, shows that the index leads to the field itself, so a write
  // through the reference changes the struct.
  EXPECT_EQ(&settings.hostName(), _Vantrel_String::_down_cast(settings._member_value_nc(19)));
  EXPECT_TRUE(settings._member_value_nc(23).is_null());
  EXPECT_TRUE(settings._member_value(23).is_null());
  // The port is a bare ushort, so its address is recovered by naming the expected kind.
  EXPECT_EQ(&settings.port(),
            _Vantrel_Primitive1::_down_cast_prim(settings._member_value_nc(18), TR::tk_ushort));
  ColorMode2 mode;
  // ColorMode2 has thirteen members, 0 to 12, so 13 is the first index past the end, just as 23 is
  // for ScanSettings2.
  EXPECT_TRUE(mode._member_value_nc(13).is_null());
  EXPECT_EQ(&mode.compressionTypes(),
            _ZEL_Sequence<Vantrel::ULong>::_down_cast_const(mode._member_value(10)));
}

TEST(StructIndex, AdoptingACompoundKeepsThatVeryObject) {
  // Marshalling one value beforehand builds the static type data outside the leak check; otherwise
  // those lasting allocations could be counted as gained.
  RealignmentData warm_up;
  marshalled(warm_up);
  vantrel_test::LeakCheck leaks;
  {
    RealignmentData data;
    _ZEL_Sequence<Vantrel::UShort>* offsets = new _ZEL_Sequence<Vantrel::UShort>;
    offsets->append(5);
    // From here on the struct owns the sequence, so the test does not delete it. The raw pointer
    // is kept just to compare addresses, which would differ had the setter made a copy.
    ASSERT_TRUE(data._member_value(2, *offsets, Vantrel::adopt));
    EXPECT_EQ(offsets, &data.offsets());
    // Handing the held object back changes nothing.
    EXPECT_TRUE(data._member_value(2, data.offsets(), Vantrel::adopt));
    // A setter that freed its old value before storing the new one would leave the struct holding
    // freed memory here, as both are the same object.
    EXPECT_EQ(offsets, &data.offsets());
    EXPECT_EQ(5, data.offsets()[0]);
  }
  EXPECT_EQ(0, leaks.gained());
}

// --- copies

TEST(StructCopy, CopiesAreIndependentOfTheirSource) {
  ScanCapabilities2 source;
  ASSERT_TRUE(demarshalled(two_source_capabilities(), source));
  Bytes original = marshalled(source);

  ScanCapabilities2 copy(source);
  // The change is made three levels down, so a copy that shared any sequence on the way would
  // alter the source as well.
  copy.inputSources()[0].colorModes()[0].greyChannels()[0] = 9;
  copy.modelId("other");
  EXPECT_EQ(original, marshalled(source));

  ScanCapabilities2 assigned;
  assigned = source;
  assigned.inputSources().length(0);
  EXPECT_EQ(original, marshalled(source));

  InputSource2 element = source.inputSources()[0]; // an element copied out stays as it is
  source.inputSources()[0].xStart(77);
  EXPECT_EQ(1, element.xStart());

  _Vantrel_AnyRef clone = source._clone();
  ScanCapabilities2* cloned = ScanCapabilities2::_down_cast(clone);
  ASSERT_NE(nullptr, cloned);
  // The source's xStart has been changed to 77 by now, so the clone is compared with a fresh
  // marshalling and not with original.
  EXPECT_EQ(marshalled(source), marshalled(*cloned));
  cloned->inputSources()[1].duplexOutputOrientations()[0] = 4;
  EXPECT_EQ(2u, source.inputSources()[1].duplexOutputOrientations()[0]);
  // The clone is a separate heap value and cloned merely points into it, so the pointer must not
  // be used after this.
  clone.destroy();
}

TEST(StructCopy, SelfAssignmentAndOwnMemberLeaveTheValue) {
  ScanSettings2 settings;
  settings.hostName("host");
  settings.gammaTable().length(3);
  Bytes before = marshalled(settings);
  ScanSettings2& alias = settings;
  settings = alias;
  // The argument refers to the very member being set. A setter that released its old value before
  // copying the new one would read freed data; unchanged octets show that it does not.
  settings.hostName(settings.hostName());
  settings.gammaTable(settings.gammaTable());
  EXPECT_EQ(before, marshalled(settings));

  ScanSettings2 copy(settings);
  // Equal contents at different addresses show that the copy has a string object of its own.
  EXPECT_NE(&copy.hostName(), &settings.hostName());
  EXPECT_STREQ("host", copy.hostName().c_str());
}

TEST(StructCopy, FirstGenerationGammaTableAndNestedStructsAreDeep) {
  ScanSettings settings;
  settings.gammaTable()[0] = 1;
  settings.ipBinding().hostname("a");
  ScanSettings copy(settings);
  copy.gammaTable()[0] = 2;
  copy.ipBinding().hostname("b");
  EXPECT_EQ(1, settings.gammaTable()[0]);
  EXPECT_STREQ("a", settings.ipBinding().hostname().c_str());

  MfgInputSource source;
  // The cast to const selects the const accessor. Its result is copied into inner, so switching
  // inner online must not reach the source.
  InputSource inner = const_cast<MfgInputSource const&>(source).inputSource();
  inner.online(1);
  EXPECT_FALSE(source.inputSource().online());
}

// --- type codes

TEST(StructTypeCode, BuiltOnceWithIdNameAndMembers) {
  // Equal addresses from two calls show that the type code and the representation are shared
  // objects, not rebuilt for each call.
  EXPECT_EQ(&ScanSettings2::_tc(), &ScanSettings2::_tc());
  EXPECT_EQ(&ScanSettings2::_rep(), &ScanSettings2::_rep());
  ScanSettings2 settings;
  EXPECT_EQ(&ScanSettings2::_rep(), &settings._get_representation());
  EXPECT_STREQ("IDL:ScanSettings2:1.0", settings._id().c_str());
  EXPECT_STREQ("ScanSettings2", settings._name().c_str());
  EXPECT_EQ(23u, settings._num_members());
  EXPECT_STREQ("usbProtocol", settings._member_name(22).c_str());
  EXPECT_EQ(TR::tk_ushort, settings._member_tc(18).kind());
  // gammaTable is a sequence at index 15 here, but an array at index 17 in ScanSettings, which
  // matches the kinds their setters accept.
  EXPECT_EQ(TR::tk_sequence, settings._member_tc(15).kind());

  ScanCapabilities caps;
  EXPECT_EQ(TR::tk_struct, InputSource::_tc().kind());
  EXPECT_EQ(5u, caps._num_members());
  EXPECT_EQ(TR::tk_array, ScanSettings()._member_tc(17).kind());
  EXPECT_STREQ("IDL:BulkTransferPacket:1.0", BulkTransferPacket()._id().c_str());
}

TEST(StructTypeCode, DownCastsRecogniseOnlyTheirOwnStruct) {
  ScanStatus status;
  Vantrel::ULong number = 1;
  // A down cast returns the address of the original object and no copy. Another struct, a
  // primitive and an empty reference each give null, so a caller can use it as a type test. The
  // cast to _Vantrel_AddressableStruct accepts a concrete struct as well.
  EXPECT_EQ(&status, ScanStatus::_down_cast(status));
  EXPECT_EQ(nullptr, ScanStatus::_down_cast_const(RealignmentInfo()));
  EXPECT_EQ(nullptr, ScanStatus::_down_cast_const(_Vantrel_AnyConstRef(number)));
  EXPECT_EQ(nullptr, ScanStatus::_down_cast_const(_Vantrel_AnyConstRef()));
  EXPECT_EQ(&status, _Vantrel_AddressableStruct::_down_cast(status));
}

} // namespace
