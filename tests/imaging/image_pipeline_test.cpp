/*
 * Drives the image pipeline through its plain functions and compares the bytes that come out with
 * an image worked out separately, along with result bits, traits, callbacks and clean-up. A
 * typical test builds transform set-ups, opens them with Pipeline, sets the default input traits
 * before any data, and lets run() call ipConvert until it answers 0x200 (done) or 0x20 (fatal).
 * The table for the realignment transform goes through the shared pointer AlignTable, which tests
 * aim at a local vector and set back to null before that vector goes. The pairing transform
 * reports through pairing_record(), which is not tied to one pipeline, so tests reset it or
 * compare against an earlier reading.
 */
#include "plugin/imaging/image_pipeline.h"
#include "plugin/imaging/image_pipeline_inst.h"
#include "tests/imaging/imaging_support.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

using imaging_test::Image;

// The table pointer stays null and only the id is given, so ipOpen has to find realignTbl by the
// number 19. With columns 0 the tests expect the image to come out unchanged, and they leave
// AlignTable null; otherwise columns is the length of the table AlignTable points to.
IP_TRANSFORM_SPEC realign_spec(std::size_t columns, std::uintptr_t largest = 0) {
  IP_TRANSFORM_SPEC s{};
  s.xformId = 19;
  s.info[0] = columns;
  s.info[1] = largest;
  return s;
}

// Here the table is handed over directly instead of through an id. A header of 4 goes with input
// made by with_header(); 0 means the rows start at the first byte. Only the first transform of a
// chain may ask for a header.
IP_TRANSFORM_SPEC pairing_spec(std::size_t header) {
  IP_TRANSFORM_SPEC s{};
  s.table = &imaging_test::pairingTbl;
  s.info[0] = header;
  return s;
}

// The count of 4 leaves out the literal's terminating zero, so the first row starts at offset 4,
// matching pairing_spec(4).
std::vector<std::uint8_t> with_header(Image const& image) {
  std::vector<std::uint8_t> bytes(4 + image.bytes.size());
  std::memcpy(bytes.data(), "VTHD", 4);
  std::copy(image.bytes.begin(), image.bytes.end(), bytes.begin() + 4);
  return bytes;
}

// An open pipeline, closed at the end of the test.
struct Pipeline {
  // The set-ups are taken by value because ipOpen wants a pointer to mutable ones. The member
  // initialiser of g runs before this body, so g is null until ipOpen fills it in and stays
  // testable if opening fails.
  explicit Pipeline(std::vector<IP_TRANSFORM_SPEC> specs, std::int32_t clientData = 0) {
    EXPECT_EQ(ipOpen(static_cast<std::int32_t>(specs.size()), specs.data(), clientData, &g),
              0x200u);
  }
  // Closing is expected to succeed even after a run that ended fatally, so each test that uses
  // this struct also checks that a failed instance can still be closed.
  ~Pipeline() {
    if (g != nullptr) {
      EXPECT_EQ(ipClose(g), 0x200u);
    }
  }
  INST* g = nullptr;
};

struct RunResult {
  std::vector<std::uint8_t> out;
  std::uint16_t last = 0;       // the last result
  // Counts calls, not rows: it equals the number of rows only when ipResultMask(g, 0x0008) makes
  // ipConvert return after each one.
  std::size_t producedRows = 0; // results that carried 0x0008
};

// Feeds the input in pieces of inChunk bytes (0: all at once), continuing from the position
// the pipeline names, with room for outChunk output bytes per call (0: output discarded), then
// no input until the pipeline is done.
RunResult run(INST* g, std::vector<std::uint8_t> const& input, std::size_t inChunk,
              std::size_t outChunk, std::size_t maxCalls = 200000) {
  // The call limit turns a pipeline that stops making progress into a test failure instead of a
  // hang. It has to leave room for runs that move one byte per call.
  RunResult result;
  std::size_t fed = 0;
  // Kept at one byte or more so that data() is a real address; with outChunk 0 the pipeline is
  // given a null pointer instead.
  std::vector<std::uint8_t> buffer(outChunk > 0 ? outChunk : 1);
  for (std::size_t call = 0; call < maxCalls; ++call) {
    bool const more = fed < input.size();
    std::size_t const left = input.size() - fed;
    // With 10 input bytes and inChunk 4, and each piece fully used, the calls offer 4, 4 and 2
    // bytes, then 0 with a null pointer, which tells the pipeline that the input has ended.
    std::size_t const avail = !more ? 0 : inChunk == 0 || inChunk > left ? left : inChunk;
    unsigned char* in = more ? const_cast<std::uint8_t*>(input.data()) + fed : nullptr;
    std::size_t used = 0, nextPos = 0, outUsed = 0, outPos = 0;
    std::uint16_t const r = ipConvert(g, avail, in, &used, &nextPos, outChunk,
                                      outChunk > 0 ? buffer.data() : nullptr, &outUsed, &outPos);
    result.last = r;
    // Leaves before any output is collected, so after a fatal result out holds only what earlier
    // calls delivered.
    if (r & 0x20) {
      return result;
    }
    EXPECT_LE(used, avail);
    // The next position counts from the start of the whole input, not of this piece. It is
    // compared only while input is being offered and the pipeline is not yet done.
    if (more && !(r & 0x200)) {
      EXPECT_EQ(nextPos, fed + used);
    }
    // Once the input is used up the reported position is ignored, so fed stays at the end and
    // every later call passes null again.
    fed = more ? nextPos : fed;
    if (r & 0x8) {
      ++result.producedRows;
    }
    if (outChunk > 0 && outUsed > 0) {
      EXPECT_EQ(outPos, result.out.size()); // output continues where the caller stands
      result.out.insert(result.out.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(outUsed));
    }
    // Tested only after the output has been appended, because the call that reports the end may
    // also deliver the last bytes.
    if (r & 0x200) {
      return result;
    }
  }
  ADD_FAILURE() << "the pipeline never finished";
  return result;
}

// A fixed seed gives the same image in each run, so a failure can be repeated.
Image sample_image(unsigned seed, std::size_t pixels, std::int32_t bits, std::size_t rows) {
  std::mt19937 rng(seed);
  return imaging_test::random_image(rng, pixels, bits, rows);
}

TEST(ImagePipeline, FunctionTableIsSizedForThisPlatformsPointers) {
  // The entries follow the two-byte size field without padding. With 8-byte pointers the table
  // takes 2 + 80 = 82 bytes and its last entry starts at 74; with 4-byte pointers the total would
  // be 42, one of the sizes refused below.
  EXPECT_EQ(sizeof(IP_FUNCTION_TABLE), 2 + 10 * sizeof(void*));
  EXPECT_EQ(offsetof(IP_FUNCTION_TABLE, ipOpen), 2u);
  EXPECT_EQ(offsetof(IP_FUNCTION_TABLE, ipGetOutputTraits), 2 + 9 * sizeof(void*));
  for (std::uint16_t size : {std::uint16_t{40}, std::uint16_t{42}, std::uint16_t{0}}) {
    SCOPED_TRACE(size);
    IP_FUNCTION_TABLE t;
    std::memset(&t, 0x5A, sizeof t);
    t.size = size;
    EXPECT_EQ(ipGetFuncPtrs(&t), 0x20u);
    unsigned char const* bytes = reinterpret_cast<unsigned char const*>(&t);
    // Starts at 2 to skip the size field the test itself wrote. An entry filled in before the size
    // was checked would no longer read 0x5A.
    for (std::size_t i = 2; i < sizeof t; ++i) {
      EXPECT_EQ(bytes[i], 0x5A) << "byte " << i << " was filled";
    }
  }
  EXPECT_EQ(ipGetFuncPtrs(nullptr), 0x20u);
  IP_FUNCTION_TABLE t{};
  t.size = sizeof t;
  EXPECT_EQ(ipGetFuncPtrs(&t), 0x200u);
  EXPECT_EQ(t.ipOpen, &ipOpen);
  EXPECT_EQ(t.ipConvert, &ipConvert);
  EXPECT_EQ(t.ipClose, &ipClose);
  EXPECT_EQ(t.ipGetClientDataPtr, &ipGetClientDataPtr);
  EXPECT_EQ(t.ipResultMask, &ipResultMask);
  EXPECT_EQ(t.ipSetDefaultInputTraits, &ipSetDefaultInputTraits);
  EXPECT_EQ(t.ipGetImageTraits, &ipGetImageTraits);
  EXPECT_EQ(t.ipInsertedData, &ipInsertedData);
  EXPECT_EQ(t.ipOverrideDPI, &ipOverrideDPI);
  EXPECT_EQ(t.ipGetOutputTraits, &ipGetOutputTraits);
}

TEST(ImagePipeline, OpenRefusesWhatItCannotHold) {
  // Nine is one more than the longest chain accepted; the test with eight transforms covers the
  // limit itself. The same array also serves the cases where only the count or another argument is
  // wrong.
  std::vector<IP_TRANSFORM_SPEC> nine(9, realign_spec(4));
  IP_TRANSFORM_SPEC noSuchId = realign_spec(4);
  noSuchId.xformId = 3;
  IP_TRANSFORM_SPEC pastTheTable = realign_spec(4);
  pastTheTable.xformId = 20;
  // The first set-up is good, so ipOpen meets the bad one only after accepting another; the leak
  // count then shows that nothing stays allocated from the part already done.
  IP_TRANSFORM_SPEC secondBad[2] = {realign_spec(4), noSuchId};
  struct Case {
    char const* name;
    std::int32_t count;
    IP_TRANSFORM_SPEC* specs;
    std::int32_t clientData;
    bool out;
  } const cases[] = {
      {"no transforms", 0, nine.data(), 0, true},
      {"negative count", -1, nine.data(), 0, true},
      {"nine transforms", 9, nine.data(), 0, true},
      {"no transform set-ups", 1, nullptr, 0, true},
      {"negative client data", 1, nine.data(), -1, true},
      {"no out pointer", 1, nine.data(), 0, false},
      {"id 3 has no table", 1, &noSuchId, 0, true},
      {"id 20 is past the table", 1, &pastTheTable, 0, true},
      {"a bad second transform", 2, secondBad, 0, true},
  };
  vantrel_test::LeakCheck leaks;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    INST* g = nullptr;
    EXPECT_EQ(ipOpen(c.count, c.specs, c.clientData, c.out ? &g : nullptr), 0x20u);
    EXPECT_EQ(g, nullptr);
  }
  INST* g = nullptr;
  // Makes the next allocation fail, so a valid request is refused for lack of memory alone. The 0
  // afterwards switches the failure off again before other code allocates.
  vantrel_test::fail_nth_allocation(1);
  EXPECT_EQ(ipOpen(1, nine.data(), 0, &g), 0x20u);
  vantrel_test::fail_nth_allocation(0);
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(ImagePipeline, OpenSetsUpTheInstanceAndTakesTheRealignmentTransformById) {
  // One set-up carries its table and the other only an id, so both ways of naming a transform are
  // seen in one instance. The odd values in auxWord, reserved and info show that each word is
  // copied to its own place.
  IP_TRANSFORM_SPEC specs[2] = {pairing_spec(0), realign_spec(7, 48)};
  specs[1].auxWord = 77;
  specs[1].reserved = 78;
  Pipeline p({specs[0], specs[1]});
  ASSERT_NE(p.g, nullptr);
  EXPECT_EQ(p.g->checkValue, 0xACEC0DE4u);
  // The starting mask already holds 0x200 and 0x20, so ipConvert stops for the end and for fatal
  // errors without being asked. ipResultMask adds to these bits rather than replacing them.
  EXPECT_EQ(p.g->resultMask, 0x230);
  EXPECT_EQ(p.g->midOwner, -1);
  EXPECT_EQ(p.g->xformCount, 2);
  EXPECT_EQ(p.g->xforms[0].table, &imaging_test::pairingTbl);
  EXPECT_EQ(p.g->xforms[1].table, &realignTbl);
  EXPECT_EQ(p.g->xforms[1].state, 0);
  EXPECT_EQ(p.g->xforms[1].info[0], 7u);
  EXPECT_EQ(p.g->xforms[1].info[1], 48u);
  EXPECT_EQ(p.g->xforms[1].auxWord, 77u);
  EXPECT_EQ(p.g->xforms[1].reserved, 78u);
}

TEST(ImagePipeline, EveryFunctionRefusesAnInstanceWithoutItsCheckValue) {
  // Zeroed storage of the right size and alignment can be read as an INST, but its check value is
  // 0 and not 0xACEC0DE4. This covers a pointer that is not null yet was never opened.
  alignas(std::max_align_t) static unsigned char zeroed[sizeof(INST)] = {};
  for (INST* g : {static_cast<INST*>(nullptr), reinterpret_cast<INST*>(zeroed)}) {
    std::size_t a = 0, b = 0, c = 0, d = 0;
    unsigned char byte = 0;
    void* client = nullptr;
    IP_IMAGE_TRAITS traits{};
    EXPECT_EQ(ipConvert(g, 1, &byte, &a, &b, 1, &byte, &c, &d), 0x20u);
    EXPECT_EQ(ipGetClientDataPtr(g, &client), 0x20u);
    EXPECT_EQ(ipResultMask(g, 0x8), 0x20u);
    EXPECT_EQ(ipSetDefaultInputTraits(g, &traits), 0x20u);
    EXPECT_EQ(ipGetImageTraits(g, &traits, &traits), 0x20u);
    EXPECT_EQ(ipInsertedData(g, 1), 0x20u);
    EXPECT_EQ(ipOverrideDPI(g, 300, 300), 0x20u);
    EXPECT_EQ(ipGetOutputTraits(g, &traits), 0x20u);
    EXPECT_EQ(ipUpdateXformInfo(0, 0, 1, g), 0x20u);
    EXPECT_EQ(ipUpdateXformSpec(0, g), 0x20u);
    EXPECT_EQ(ipClose(g), 0x20u);
  }
}

TEST(ImagePipeline, ConvertRefusesMissingInputCounters) {
  Pipeline p({realign_spec(0)});
  // Each call leaves out one of the two input counters while the rest of the arguments are usable,
  // so the refusal can only come from the missing pointer.
  std::size_t a = 0, c = 0, d = 0;
  unsigned char byte = 0;
  EXPECT_EQ(ipConvert(p.g, 1, &byte, nullptr, &a, 1, &byte, &c, &d), 0x20u);
  EXPECT_EQ(ipConvert(p.g, 1, &byte, &a, nullptr, 1, &byte, &c, &d), 0x20u);
}

TEST(ImagePipeline, DefaultInputTraitsKeepResolutionsInSixteenSixteen) {
  struct Case {
    std::int32_t given;
    // Unsigned because 0x8000 shifted left by 16 is 0x80000000, which does not fit a positive
    // 32-bit signed value. Small numbers are taken as whole dots per inch and shifted, so 300
    // becomes 300 << 16, while 0x20000 already counts as 16.16 and is kept.
    std::uint32_t stored;
  } const cases[] = {{300, 300u << 16}, {0x20000, 0x20000u}, {0, 0}, {0x8000, 0x80000000u}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.given);
    Pipeline p({realign_spec(0)});
    IP_IMAGE_TRAITS traits = sample_image(1, 4, 8, 2).traits();
    traits.lHorizontalResolution = c.given;
    traits.lVerticalResolution = c.given;
    EXPECT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
    EXPECT_EQ(static_cast<std::uint32_t>(p.g->xforms[0].inTraits.lHorizontalResolution), c.stored);
    EXPECT_EQ(static_cast<std::uint32_t>(p.g->xforms[0].inTraits.lVerticalResolution), c.stored);
  }
}

TEST(ImagePipeline, DefaultInputTraitsAreRefusedOnceTheFirstTransformIsOpen) {
  Image const image = sample_image(2, 4, 8, 3);
  Pipeline p({realign_spec(0)});
  IP_IMAGE_TRAITS traits = image.traits();
  EXPECT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
  std::size_t used = 0, next = 0, outUsed = 0, outPos = 0;
  std::uint8_t out[64];
  // The four bytes are one row of four 8-bit pixels. Any conversion opens the first transform, and
  // from then on its input traits are fixed, so the same call that succeeded above is refused.
  ipConvert(p.g, 4, const_cast<std::uint8_t*>(image.bytes.data()), &used, &next, sizeof out, out,
            &outUsed, &outPos);
  EXPECT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x20u);
}

// The realignment transform alone in the pipeline, against the closed form, whatever the
// pieces of input and output the caller uses.
class PipelineClosedForm : public ::testing::TestWithParam<int> {};

TEST_P(PipelineClosedForm, RealignmentAloneMatchesWhateverThePieces) {
  int const bits = GetParam();
  for (unsigned seed = 0; seed < 6; ++seed) {
    // The depth is part of the seed, so each bit depth gets images and tables of its own while
    // staying repeatable.
    std::mt19937 rng(seed * 77u + static_cast<unsigned>(bits));
    std::size_t const pixels = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
    std::size_t const rows = std::uniform_int_distribution<std::size_t>(1, 20)(rng);
    Image const image = imaging_test::random_image(rng, pixels, bits, rows);
    std::vector<std::uint16_t> table = imaging_test::random_table(rng, pixels, 70);
    std::vector<std::uint8_t> const expected = imaging_test::realign_closed_form(image, table);
    struct Pieces {
      std::size_t in, out;
    } const pieces[] = {{0, 1 << 20}, {1, 1 << 20}, {1, 1}, {7, 5}, {image.rowBytes() + 3, 13}};
    for (Pieces const& pc : pieces) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", input pieces " + std::to_string(pc.in) +
                   ", output pieces " + std::to_string(pc.out));
      // Set before the pipeline is opened and left alone until the last one for this table is
      // closed. It is cleared below because the vector it points into ends with this pass of the
      // outer loop.
      AlignTable = table.data();
      Pipeline p({realign_spec(table.size())});
      IP_IMAGE_TRAITS traits = image.traits();
      ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
      RunResult const r = run(p.g, image.bytes, pc.in, pc.out);
      // Looks at the done and fatal bits together: 0x200 must be set and 0x20 clear, while other
      // bits such as 0x8 may accompany the final call.
      EXPECT_EQ(r.last & 0x220, 0x200);
      EXPECT_EQ(r.out, expected);
    }
    AlignTable = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(BitsPerPixel, PipelineClosedForm, ::testing::Values(8, 24, 32, 48, 64));

// A test transform that reads a header and hands rows on in pairs (converting once without
// needing input after every second row), chained to the realignment transform.
TEST(ImagePipeline, ChainOfATestTransformAndRealignmentMatchesTheClosedForm) {
  for (int bits : {8, 24, 48}) {
    SCOPED_TRACE(bits);
    // Thirteen rows is an odd number, so after six pairs one row is left without a partner and
    // must still come out when the input ends.
    Image const image = sample_image(static_cast<unsigned>(bits), 23, bits, 13);
    std::mt19937 rng(5);
    std::vector<std::uint16_t> table = imaging_test::random_table(rng, 23, 60);
    AlignTable = table.data();
    std::vector<std::uint8_t> const expected = imaging_test::realign_closed_form(image, table);
    for (std::size_t inPiece : {std::size_t{0}, std::size_t{1}}) {
      // The header length is given to the first transform only; the second receives plain rows
      // from the middle buffer.
      Pipeline p({pairing_spec(4), realign_spec(table.size())});
      IP_IMAGE_TRAITS traits = image.traits();
      ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
      RunResult const r = run(p.g, with_header(image), inPiece, inPiece == 0 ? 1 << 20 : 1);
      EXPECT_EQ(r.last & 0x220, 0x200);
      EXPECT_EQ(r.out, expected) << "input pieces of " << inPiece;
      IP_IMAGE_TRAITS in{}, out{};
      EXPECT_EQ(ipGetImageTraits(p.g, &in, &out), 0x200u);
      EXPECT_EQ(in.lNumRows, 13);  // rows consumed by the first transform
      EXPECT_EQ(out.lNumRows, 13); // rows produced by the last
    }
    AlignTable = nullptr;
  }
}

TEST(ImagePipeline, EightTransformsHandRowsThroughEveryMiddleBuffer) {
  Image const image = sample_image(8, 11, 32, 9);
  std::vector<std::uint16_t> table = {16, 16, 3, 0, 40, 40, 40, 40, 9, 9, 31};
  AlignTable = table.data();
  // One transform reading the header, six passing rows on and the realignment at the end make
  // eight, the most ipOpen accepts. The pieces of 5 and 17 bytes do not line up with the 44-byte
  // rows, so rows are split at both ends.
  std::vector<IP_TRANSFORM_SPEC> specs = {pairing_spec(4)};
  for (int k = 0; k < 6; ++k) {
    specs.push_back(pairing_spec(0));
  }
  specs.push_back(realign_spec(table.size()));
  Pipeline p(specs);
  IP_IMAGE_TRAITS traits = image.traits();
  ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
  RunResult const r = run(p.g, with_header(image), 5, 17);
  EXPECT_EQ(r.last & 0x220, 0x200);
  EXPECT_EQ(r.out, imaging_test::realign_closed_form(image, table));
  AlignTable = nullptr;
}

TEST(ImagePipeline, ResultMaskWithProducedRowReturnsAfterEveryRow) {
  Image const image = sample_image(9, 6, 24, 5);
  Pipeline p({realign_spec(0)});
  IP_IMAGE_TRAITS traits = image.traits();
  ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
  EXPECT_EQ(ipResultMask(p.g, 0x0008), 0x200u);
  // 0x230 from opening joined with 0x0008 gives 0x238.
  EXPECT_EQ(p.g->resultMask, 0x0238);
  std::size_t fed = 0;
  std::size_t rows = 0;
  std::vector<std::uint8_t> out;
  for (int call = 0; call < 50; ++call) {
    std::size_t used = 0, next = 0, outUsed = 0, outPos = 0;
    std::uint8_t buffer[4096];
    bool const more = fed < image.bytes.size();
    std::uint16_t const r =
        ipConvert(p.g, image.bytes.size() - fed,
                  more ? const_cast<std::uint8_t*>(image.bytes.data()) + fed : nullptr, &used,
                  &next, sizeof buffer, buffer, &outUsed, &outPos);
    // The reported position is followed even though everything was offered, since a call that
    // stops after one row need not have consumed the rest.
    fed = more ? next : fed;
    out.insert(out.end(), buffer, buffer + outUsed);
    // Leaves before the row is counted, so the closing call is not held to the one-row checks, but
    // any bytes it brought are already in out.
    if (r & 0x200) {
      break;
    }
    EXPECT_EQ(r, 0x0008); // one row per call
    EXPECT_EQ(outUsed, image.rowBytes());
    ++rows;
  }
  EXPECT_EQ(rows, 5u);
  EXPECT_EQ(out, image.bytes);
}

TEST(ImagePipeline, DiscardedOutputStillRunsToTheEnd) {
  Image const image = sample_image(10, 6, 8, 7);
  Pipeline p({pairing_spec(0), realign_spec(0)});
  IP_IMAGE_TRAITS traits = image.traits();
  ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
  // Without this bit one call could pass over several rows and producedRows would fall short of 7.
  // With outChunk 0 there are no bytes to compare, so the row counts are the evidence that the
  // chain ran through.
  ASSERT_EQ(ipResultMask(p.g, 0x0008), 0x200u);
  RunResult const r = run(p.g, image.bytes, 0, 0);
  EXPECT_EQ(r.last & 0x220, 0x200);
  EXPECT_EQ(r.producedRows, 7u);
  IP_IMAGE_TRAITS out{};
  EXPECT_EQ(ipGetImageTraits(p.g, nullptr, &out), 0x200u);
  EXPECT_EQ(out.lNumRows, 7);
}

TEST(ImagePipeline, ImageTraitsWaitForTheHeaders) {
  Image const image = sample_image(11, 6, 8, 3);
  Pipeline p({pairing_spec(4), realign_spec(0)});
  IP_IMAGE_TRAITS traits = image.traits();
  ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
  IP_IMAGE_TRAITS t{};
  EXPECT_EQ(ipGetImageTraits(p.g, &t, nullptr), 0x20u);
  // Asking for neither set of traits succeeds even now, because nothing has to be known to answer
  // it.
  EXPECT_EQ(ipGetImageTraits(p.g, nullptr, nullptr), 0x200u);
  std::vector<std::uint8_t> const input = with_header(image);
  std::size_t used = 0, next = 0, outUsed = 0, outPos = 0;
  std::uint8_t buffer[4];
  // Two bytes of the header: nothing opens past the first transform.
  EXPECT_EQ(ipConvert(p.g, 2, const_cast<std::uint8_t*>(input.data()), &used, &next, 4, buffer,
                      &outUsed, &outPos),
            0u);
  // Half of the four-byte header is consumed and kept, with a result of 0: no error, not finished,
  // just waiting. The input traits are still refused because the header is incomplete.
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(ipGetImageTraits(p.g, &t, nullptr), 0x20u);
}

TEST(ImagePipeline, OutputTraitsAreComputedBeforeAnyData) {
  Image const image = sample_image(12, 6, 24, 3);
  std::vector<std::uint16_t> table = {5, 5, 5, 5, 5, 5};
  AlignTable = table.data();
  vantrel_test::LeakCheck leaks;
  {
    Pipeline p({pairing_spec(0), realign_spec(table.size())});
    IP_IMAGE_TRAITS traits = image.traits();
    ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
    IP_IMAGE_TRAITS out{};
    EXPECT_EQ(ipGetOutputTraits(p.g, &out), 0x200u);
    EXPECT_EQ(out.iPixelsPerRow, 6);
    EXPECT_EQ(out.iBitsPerPixel, 24);
    EXPECT_EQ(out.lNumRows, 3);
    // The resolution comes back in 16.16 form, so 300 dots per inch reads 300 << 16.
    EXPECT_EQ(out.lHorizontalResolution, 300 << 16);
    run(p.g, image.bytes, 0, 1 << 16);
    EXPECT_EQ(ipGetOutputTraits(p.g, &out), 0x20u); // the transforms are open now
  }
  {
    Pipeline p({pairing_spec(4), realign_spec(table.size())});
    IP_IMAGE_TRAITS traits = image.traits();
    ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
    IP_IMAGE_TRAITS out{};
    EXPECT_EQ(ipGetOutputTraits(p.g, &out), 0x20u); // a header cannot be read without data
  }
  EXPECT_EQ(leaks.gained(), 0);
  AlignTable = nullptr;
}

TEST(ImagePipeline, ResolutionOverridesReplaceTheLastTransformsInputResolutions) {
  Image const image = sample_image(13, 3, 8, 2);
  struct Case {
    bool chain;
    std::uint32_t horizontal, vertical;
    std::int32_t expectHorizontal, expectVertical;
  } const cases[] = {
      {true, 600, 0, 600 << 16, 300 << 16},
      {true, 0x48000, 150, 0x48000, 150 << 16},
      {false, 600, 600, 300 << 16, 300 << 16}, // one transform: no override
  };
  for (Case const& c : cases) {
    std::vector<IP_TRANSFORM_SPEC> specs = {realign_spec(0)};
    if (c.chain) {
      specs.insert(specs.begin(), pairing_spec(0));
    }
    Pipeline p(specs);
    IP_IMAGE_TRAITS traits = image.traits();
    ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
    // Called before any data, as the last transform takes its input resolutions when it opens.
    // With a single transform the call still answers 0x200 but changes nothing.
    EXPECT_EQ(ipOverrideDPI(p.g, c.horizontal, c.vertical), 0x200u);
    run(p.g, image.bytes, 0, 1 << 16);
    IP_IMAGE_TRAITS in{}, out{};
    EXPECT_EQ(ipGetImageTraits(p.g, &in, &out), 0x200u);
    // The first transform keeps the resolution the caller set; the override shows only behind it,
    // in the output traits.
    EXPECT_EQ(in.lHorizontalResolution, 300 << 16);
    EXPECT_EQ(out.lHorizontalResolution, c.expectHorizontal);
    EXPECT_EQ(out.lVerticalResolution, c.expectVertical);
  }
}

TEST(ImagePipeline, InsertedDataGoesToTheLastTransformOnceItConverts) {
  Image const image = sample_image(14, 4, 8, 4);
  IP_IMAGE_TRAITS traits = image.traits();
  {
    Pipeline p({pairing_spec(0)});
    ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
    EXPECT_EQ(ipInsertedData(p.g, 5), 0x20u); // not open yet
    std::size_t used = 0, next = 0, outUsed = 0, outPos = 0;
    std::uint8_t out[64];
    // The first row is held by the transform until its pair comes: no output is waiting.
    ipConvert(p.g, 4, const_cast<std::uint8_t*>(image.bytes.data()), &used, &next, sizeof out, out,
              &outUsed, &outPos);
    EXPECT_EQ(outUsed, 0u);
    // The record is shared, so it is cleared to make sure the 5 seen below was passed on by this
    // call.
    imaging_test::pairing_record().insertedBytes = 0;
    EXPECT_EQ(ipInsertedData(p.g, 5), 0x200u);
    EXPECT_EQ(imaging_test::pairing_record().insertedBytes, 5u);
    // The second row brings output; with room for one byte the rest stays held.
    ipConvert(p.g, 4, const_cast<std::uint8_t*>(image.bytes.data()) + 4, &used, &next, 1, out,
              &outUsed, &outPos);
    EXPECT_EQ(outUsed, 1u);
    // Refused while produced bytes are still waiting for room, and the count staying at 5 shows
    // that the transform was not told.
    EXPECT_EQ(ipInsertedData(p.g, 5), 0x20u);
    EXPECT_EQ(imaging_test::pairing_record().insertedBytes, 5u);
  }
  {
    // The realignment transform takes no inserted data, and the pipeline says so.
    Pipeline p({realign_spec(0)});
    ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
    run(p.g, image.bytes, 0, 1 << 16);
    EXPECT_EQ(ipInsertedData(p.g, 5), 0x20u);
  }
}

TEST(ImagePipeline, InformationWordsAreUpdatedAndHandedOnAgain) {
  Image const image = sample_image(15, 4, 8, 2);
  Pipeline p({pairing_spec(0)});
  // A set-up has information words 0 to 7 and this pipeline has only transform 0, so each call is
  // one step outside one of the two ranges.
  EXPECT_EQ(ipUpdateXformInfo(0, 8, 1, p.g), 0x20u);
  EXPECT_EQ(ipUpdateXformInfo(0, -1, 1, p.g), 0x20u);
  EXPECT_EQ(ipUpdateXformInfo(1, 0, 1, p.g), 0x20u);
  EXPECT_EQ(ipUpdateXformInfo(-1, 0, 1, p.g), 0x20u);
  EXPECT_EQ(ipUpdateXformSpec(0, p.g), 0x20u); // nothing opened to hand them to
  EXPECT_EQ(ipUpdateXformSpec(1, p.g), 0x20u);
  IP_IMAGE_TRAITS traits = image.traits();
  ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
  run(p.g, image.bytes, 0, 1 << 16);
  // Read after the run because opening may already have handed the words over; only the increase
  // of one belongs to the explicit update.
  int const calls = imaging_test::pairing_record().specCalls;
  // A real address fills the whole word, so a path that narrowed it to 32 bits would be noticed
  // where addresses are longer.
  std::uintptr_t const pointerWord = reinterpret_cast<std::uintptr_t>(&traits);
  EXPECT_EQ(ipUpdateXformInfo(0, 7, pointerWord, p.g), 0x200u);
  EXPECT_EQ(ipUpdateXformInfo(0, 3, 1234, p.g), 0x200u);
  EXPECT_EQ(ipUpdateXformSpec(0, p.g), 0x200u);
  EXPECT_EQ(imaging_test::pairing_record().specCalls, calls + 1);
  EXPECT_EQ(imaging_test::pairing_record().info[3], 1234u);
  EXPECT_EQ(imaging_test::pairing_record().info[7], pointerWord); // a whole pointer survives
}

// What the two callbacks collect, reached through the client pointer of the set-ups. It has to
// outlive the pipeline, so the test declares it first.
struct Peeks {
  INST* instance = nullptr;
  std::vector<std::uint8_t> read, written;
  std::vector<std::size_t> readPos, writtenPos;
  int wrongClient = 0;
};

void read_peek(INST* g, IP_IMAGE_TRAITS*, std::size_t n, unsigned char* bytes, std::size_t pos,
               void* client) {
  Peeks* p = static_cast<Peeks*>(client);
  // The comparison adds 1 for each call that arrives with an instance other than the one opened.
  p->wrongClient += g != p->instance;
  p->read.insert(p->read.end(), bytes, bytes + n);
  p->readPos.push_back(pos);
}

void write_peek(INST* g, IP_IMAGE_TRAITS*, std::size_t n, unsigned char* bytes, std::size_t pos,
                void* client) {
  Peeks* p = static_cast<Peeks*>(client);
  p->wrongClient += g != p->instance;
  p->written.insert(p->written.end(), bytes, bytes + n);
  p->writtenPos.push_back(pos);
}

TEST(ImagePipeline, PeekFunctionsSeeWhatIsConsumedAndProduced) {
  Image const image = sample_image(16, 5, 24, 4);
  std::vector<std::uint16_t> table = {16, 0, 8, 8, 33};
  AlignTable = table.data();
  Peeks peeks;
  IP_TRANSFORM_SPEC first = pairing_spec(4);
  first.readPeek = read_peek;
  first.client = &peeks;
  IP_TRANSFORM_SPEC second = realign_spec(table.size());
  second.writePeek = write_peek;
  second.client = &peeks;
  Pipeline p({first, second});
  // The instance exists only once ipOpen has returned, so it is stored here, before the first
  // conversion can trigger a callback.
  peeks.instance = p.g;
  IP_IMAGE_TRAITS traits = image.traits();
  ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
  std::vector<std::uint8_t> const input = with_header(image);
  RunResult const r = run(p.g, input, 9, 1 << 16);
  EXPECT_EQ(peeks.wrongClient, 0);
  EXPECT_EQ(peeks.read, input); // the header, then every row
  ASSERT_EQ(peeks.readPos.size(), 5u);
  for (std::size_t k = 0; k < peeks.readPos.size(); ++k) {
    // A row is 5 pixels of 3 bytes, 15 in all, after a header of 4, which gives 0, 4, 19, 34 and
    // 49. The callback sees whole rows although the input arrives in pieces of 9.
    EXPECT_EQ(peeks.readPos[k], k == 0 ? 0 : 4 + (k - 1) * 15);
  }
  EXPECT_EQ(peeks.written, r.out);
  EXPECT_EQ(peeks.writtenPos, (std::vector<std::size_t>{0, 15, 30, 45}));
  AlignTable = nullptr;
}

TEST(ImagePipeline, ClientDataIsTheCallersArea) {
  Image const image = sample_image(17, 4, 8, 3);
  Pipeline p({realign_spec(0)}, 40);
  void* client = nullptr;
  EXPECT_EQ(ipGetClientDataPtr(p.g, nullptr), 0x20u);
  EXPECT_EQ(ipGetClientDataPtr(p.g, &client), 0x200u);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(client) % alignof(std::max_align_t), 0u);
  // Fills all 40 bytes with a pattern; finding it intact after a full run shows that the pipeline
  // keeps its own data out of this area.
  std::memset(client, 0xCD, 40);
  IP_IMAGE_TRAITS traits = image.traits();
  ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
  RunResult const r = run(p.g, image.bytes, 3, 5);
  EXPECT_EQ(r.out, image.bytes);
  EXPECT_EQ(std::vector<std::uint8_t>(static_cast<std::uint8_t*>(client),
                                      static_cast<std::uint8_t*>(client) + 40),
            std::vector<std::uint8_t>(40, 0xCD));
}

TEST(ImagePipeline, FailuresInsideTheChainAnswerFatal) {
  Image const image = sample_image(18, 4, 8, 3);
  IP_IMAGE_TRAITS traits = image.traits();
  {
    // Only the first transform may read a header.
    Pipeline p({realign_spec(0), pairing_spec(4)});
    ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
    EXPECT_EQ(run(p.g, image.bytes, 0, 1 << 16).last & 0x20, 0x20);
  }
  {
    // A partial last row is handed over when no more input comes, and the transform refuses it.
    Pipeline p({realign_spec(0)});
    ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
    // Leaves 11 of 12 bytes: two complete rows and three bytes of the third.
    std::vector<std::uint8_t> cut(image.bytes.begin(), image.bytes.end() - 1);
    EXPECT_EQ(run(p.g, cut, 0, 1 << 16).last & 0x20, 0x20);
  }
  {
    // Input ends inside the header.
    Pipeline p({pairing_spec(4), realign_spec(0)});
    ASSERT_EQ(ipSetDefaultInputTraits(p.g, &traits), 0x200u);
    EXPECT_EQ(run(p.g, {'V', 'T'}, 0, 1 << 16).last & 0x20, 0x20);
  }
  {
    // Traits the realignment transform refuses.
    Pipeline p({realign_spec(0)});
    IP_IMAGE_TRAITS fewBits = traits;
    fewBits.iBitsPerPixel = 1;
    // The setter accepts one bit per pixel; the refusal comes only when conversion opens the
    // transform.
    ASSERT_EQ(ipSetDefaultInputTraits(p.g, &fewBits), 0x200u);
    EXPECT_EQ(run(p.g, image.bytes, 0, 1 << 16).last & 0x20, 0x20);
  }
}

TEST(ImagePipeline, AFailedAllocationAnywhereAnswersFatalAndLeavesNothingBehind) {
  Image const image = sample_image(19, 9, 24, 6);
  std::vector<std::uint16_t> table(9, 20);
  AlignTable = table.data();
  std::vector<std::uint8_t> const expected = imaging_test::realign_closed_form(image, table);
  std::vector<std::uint8_t> const input = with_header(image);
  int fatalRuns = 0;
  for (std::int64_t n = 1; n <= 20; ++n) {
    SCOPED_TRACE(n);
    vantrel_test::LeakCheck leaks;
    INST* g = nullptr;
    IP_TRANSFORM_SPEC specs[2] = {pairing_spec(4), realign_spec(table.size())};
    // Uses a plain pointer instead of Pipeline so that the instance is closed before the leaks of
    // this round are counted.
    ASSERT_EQ(ipOpen(2, specs, 16, &g), 0x200u);
    IP_IMAGE_TRAITS traits = image.traits();
    ASSERT_EQ(ipSetDefaultInputTraits(g, &traits), 0x200u);
    // Armed after opening, so allocation n is counted from the start of the conversion. Once n
    // exceeds the number made there, nothing fails and the output must be complete.
    vantrel_test::fail_nth_allocation(n);
    RunResult const r = run(g, input, 0, 1 << 16);
    // Switched off before closing and checking, so a failure that was never reached cannot strike
    // later code.
    vantrel_test::fail_nth_allocation(0);
    if (r.last & 0x20) {
      ++fatalRuns;
    } else {
      EXPECT_EQ(r.out, expected);
    }
    EXPECT_EQ(ipClose(g), 0x200u);
    EXPECT_EQ(leaks.gained(), 0);
  }
  EXPECT_GE(fatalRuns, 4); // input, middle and output buffers and the ring were each refused
  AlignTable = nullptr;
}

} // namespace
