/*
 * Checks the realignment transform behind realignTbl in two ways: whole runs are compared with
 * realign_closed_form, and the Realign wrapper makes single calls so that a test can check each
 * answer, count and position. In the answers of convert, 0x4 goes with a row taken in, 0x8 with a
 * row put out, 0x20 with a fatal error and 0x200 with the end of a flush. The expected call counts
 * follow from a ring of largest offset / 16 + 2 rows. AlignTable is one global, so only one
 * Realign may live at a time.
 */
#include "plugin/imaging/realign_testing.h"
#include "plugin/imaging/xform.h"
#include "tests/imaging/imaging_support.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>

namespace {

using imaging_test::Image;

// One realignment transform over an image, set up as a caller does, fed row by row.
class Realign {
public:
  // AlignTable points into pd_table, so this copy has to live as long as the handle. The spec
  // words not listed are zero.
  Realign(IP_IMAGE_TRAITS traits, std::vector<std::uint16_t> table,
          std::uintptr_t largestOffset = 0, std::uintptr_t addedOffset = 0)
      : pd_table(std::move(table)) {
    AlignTable = pd_table.empty() ? nullptr : pd_table.data();
    EXPECT_EQ(realignTbl.openXform(&handle), 0x200u);
    EXPECT_EQ(realignTbl.setDefaultInputTraits(handle, &traits), 0x200u);
    std::uintptr_t spec[XFORM_INFO_WORDS] = {pd_table.size(), largestOffset, addedOffset};
    EXPECT_EQ(realignTbl.setXformSpec(handle, spec, nullptr), 0x200u);
  }
  // Closing is a check of its own: even after a fatal answer the handle must close with 0x200.
  // pd_table still exists here, as members are destroyed after this body.
  ~Realign() {
    EXPECT_EQ(realignTbl.closeXform(handle), 0x200u);
    AlignTable = nullptr;
  }
  std::uint32_t parse() {
    return realignTbl.getActualTraits(handle, 0, nullptr, &used, &next, &inTraits, &outTraits);
  }
  // Offers avail bytes of input (null: flush) and room for space output bytes.
  std::uint32_t convert(std::uint8_t const* input, std::size_t avail, std::size_t space = 4096) {
    // Refilled on each call, so a row put out by one call must be read before the next. Bytes the
    // transform leaves alone read as 0xAB.
    row.assign(space, 0xAB);
    return realignTbl.convert(handle, avail, const_cast<std::uint8_t*>(input), &used, &next, space,
                              row.data(), &produced, &outPos);
  }

  void* handle = nullptr;
  std::size_t used = 0, next = 0, produced = 0, outPos = 0;
  IP_IMAGE_TRAITS inTraits{}, outTraits{};
  std::vector<std::uint8_t> row;

private:
  std::vector<std::uint16_t> pd_table;
};

Image filled_image(std::size_t pixels, std::int32_t bits, std::size_t rows) {
  // The seed comes from the size alone, so equal sizes give equal images and a failure repeats: 4
  // pixels, 8 bits and 6 rows give 524 + 42 + 8 = 574.
  std::mt19937 rng(static_cast<unsigned>(pixels * 131 + rows * 7 + static_cast<unsigned>(bits)));
  return imaging_test::random_image(rng, pixels, bits, rows);
}

std::vector<std::uint8_t> row_of(Image const& image, std::size_t k) {
  auto const at = image.bytes.begin() + static_cast<std::ptrdiff_t>(k * image.rowBytes());
  return {at, at + static_cast<std::ptrdiff_t>(image.rowBytes())};
}

// The vector code a case runs: the narrow code, the wide code, or the widest (each where the
// processor has it; a processor without it runs the next narrower).
enum Vectors { narrow, wide, widest };

void use_vectors(int v) {
  realign_allow_wide_vectors(v != narrow);
  realign_allow_widest_vectors(v == widest);
}

// Seeded random images and tables at every supported pixel size, against the closed form:
// tables shorter than, equal to and longer than the row, spec offsets above the table's,
// images shorter than the ring, and more than one row offered per call.
// With each vector code.
class RealignClosedForm : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RealignClosedForm, SeededImagesAndTablesMatch) {
  int const bits = std::get<0>(GetParam());
  use_vectors(std::get<1>(GetParam()));
  for (unsigned seed = 0; seed < 40; ++seed) {
    // The vector code is not part of the seed, so all three settings see the same images and
    // tables, and a failure under just one of them points to that code.
    std::mt19937 rng(seed * 1000u + static_cast<unsigned>(bits));
    std::size_t const pixels = std::uniform_int_distribution<std::size_t>(1, 80)(rng);
    std::size_t const rows = std::uniform_int_distribution<std::size_t>(1, 30)(rng);
    std::size_t const columnChoices[] = {pixels, pixels / 2, pixels + 5, 0};
    // This choice repeats every 4 seeds and the next two every 3, so all 12 pairings occur within
    // 40 seeds. Seed 6 takes pixels + 5 columns, a raised spec offset and one row per call.
    std::size_t const columns = columnChoices[seed % 4];
    auto const largest = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 95)(rng));
    // The raised value makes the ring larger than the table needs, up to 135 / 16 + 2 = 10 rows,
    // and the output must not change.
    std::uintptr_t const specLargest = seed % 3 == 0 ? largest + 40u : 0u;
    std::size_t const rowsPerCall = 1 + seed % 3;
    Image const image = imaging_test::random_image(rng, pixels, bits, rows);
    std::vector<std::uint16_t> const table = imaging_test::random_table(rng, columns, largest);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(pixels) + " pixels, " +
                 std::to_string(rows) + " rows, " + std::to_string(columns) + " columns");
    EXPECT_EQ(imaging_test::realign_directly(image, table, specLargest, rowsPerCall),
              imaging_test::realign_closed_form(image, table));
  }
}

INSTANTIATE_TEST_SUITE_P(BitsPerPixel, RealignClosedForm,
                         ::testing::Combine(::testing::Values(8, 24, 32, 48, 64),
                                            ::testing::Values(narrow, wide, widest)));

// Wide rows under each shape of table a device sends, against the closed form, with each vector
// code: long runs, a different offset in
// every column, random offsets within a few rows, offsets spread over more rows than a vector
// step blends at once, and offsets of hundreds of rows (beyond the per-byte layout).
struct TableShape {
  char const* name;
  // A plain function pointer, so a shape has to be a lambda without captures; randomness comes
  // from the generator passed in.
  std::uint16_t (*offset)(std::size_t column, std::mt19937& rng);
};

// With the 298 columns used below, "runs" goes from 0 to 40 in steps of 5, "per column" and
// "random" stay within 52 (3 whole rows), and "wide spread" stays within 299 (18 rows). "hundreds
// of rows" alternates columns shifted by 300 rows with columns shifted by at most 2.
TableShape const table_shapes[] = {
    {"runs",
     [](std::size_t i, std::mt19937&) { return static_cast<std::uint16_t>(i / 37 * 5 % 53); }},
    {"per column", [](std::size_t i, std::mt19937&) { return static_cast<std::uint16_t>(i % 53); }},
    {"random",
     [](std::size_t, std::mt19937& rng) { return static_cast<std::uint16_t>(rng() % 53); }},
    {"wide spread",
     [](std::size_t, std::mt19937& rng) { return static_cast<std::uint16_t>(rng() % 300); }},
    {"hundreds of rows",
     [](std::size_t i, std::mt19937& rng) {
       return static_cast<std::uint16_t>(i % 2 == 0 ? 16 * 300 + rng() % 16 : rng() % 40);
     }},
};

class RealignTableShapes : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(RealignTableShapes, WideRowsMatchTheClosedForm) {
  TableShape const& shape = table_shapes[std::get<0>(GetParam())];
  int const bits = std::get<1>(GetParam());
  use_vectors(std::get<2>(GetParam()));
  std::mt19937 rng(static_cast<unsigned>(std::get<0>(GetParam()) * 31 + bits));
  // A row that is no whole number of vector steps, and a table a little shorter than the row.
  std::size_t const pixels = 301;
  std::vector<std::uint16_t> table(pixels - 3);
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = shape.offset(i, rng);
  }
  std::uint16_t const largest = *std::max_element(table.begin(), table.end());
  // Leaves five output rows that read nothing below the image: for k up to 4, k + w + 1 stays
  // under w + 6. A largest offset of 4815 gives 300 + 6 = 306 rows.
  Image const image = imaging_test::random_image(rng, pixels, bits, largest / 16u + 6u);
  SCOPED_TRACE(shape.name);
  EXPECT_EQ(imaging_test::realign_directly(image, table, 0, 2),
            imaging_test::realign_closed_form(image, table));
  // The setting outlasts the test, so the widest code is allowed again for the tests that follow.
  use_vectors(widest);
}

// The first range indexes table_shapes and has to grow with it.
INSTANTIATE_TEST_SUITE_P(Shapes, RealignTableShapes,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Values(8, 24, 64),
                                            ::testing::Values(narrow, wide, widest)));

// Offset 0 gives each row weight 16 and the row below it weight 0, so even the last row takes
// nothing from the white below the image.
TEST(Realign, OffsetsAllZeroGiveEveryRowUnchanged) {
  Image const image = filled_image(17, 24, 9);
  EXPECT_EQ(imaging_test::realign_directly(image, std::vector<std::uint16_t>(17, 0), 0, 1),
            image.bytes);
}

// Offset 16 is w = 1 and f = 0, so output row k is input row k + 1, and the last row reads only
// white.
TEST(Realign, WholeRowOffsetShiftsUpByOneRowAndEndsWhite) {
  Image const image = filled_image(6, 32, 5);
  std::vector<std::uint8_t> const out =
      imaging_test::realign_directly(image, std::vector<std::uint16_t>(6, 16), 0, 1);
  ASSERT_EQ(out.size(), image.bytes.size());
  std::size_t const rb = image.rowBytes();
  for (std::size_t k = 0; k + 1 < image.rows; ++k) {
    EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(k * rb),
                           out.begin() + static_cast<std::ptrdiff_t>((k + 1) * rb),
                           image.bytes.begin() + static_cast<std::ptrdiff_t>((k + 1) * rb)))
        << "row " << k;
  }
  EXPECT_EQ(std::vector<std::uint8_t>(out.end() - static_cast<std::ptrdiff_t>(rb), out.end()),
            std::vector<std::uint8_t>(rb, 0xFF));
}

// Only column 3 is shifted, with weights 8 and 8: row 0 gives (80 + 168) / 16 = 15 from 15.5, and
// row 1 gives (168 + 2040) / 16 = 138. out[0] stands for the columns that must stay as they are.
TEST(Realign, HalfRowOffsetAveragesRoundingDown) {
  Image image;
  image.pixels = 5;
  image.bitsPerPixel = 8;
  image.rows = 2;
  image.bytes = {1, 2, 3, 10, 5, /**/ 6, 7, 8, 21, 9};
  std::vector<std::uint16_t> const table = {0, 0, 0, 8, 0};
  std::vector<std::uint8_t> const out = imaging_test::realign_directly(image, table, 0, 1);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[3], 15);             // (10 + 21) / 2 rounded down
  EXPECT_EQ(out[8], (21 + 255) / 2); // the row below the image is white
  EXPECT_EQ(out[0], 1);
}

// The largest offset, 40, makes output row 0 read input rows 2 and 3, so 40 / 16 + 2 = 4 rows have
// to be in before anything comes out.
TEST(Realign, RingOfFourRowsGivesTheFirstRowOnTheFourthCall) {
  Image const image = filled_image(4, 8, 6);
  Realign x(image.traits(), {40, 0, 17, 3});
  EXPECT_EQ(x.parse(), 0x201u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(x.convert(image.bytes.data() + k * 4, 4), 0x5u) << k;
    EXPECT_EQ(x.produced, 0u);
  }
  EXPECT_EQ(x.convert(image.bytes.data() + 12, 4), 0xDu);
  EXPECT_EQ(x.produced, 4u);
  EXPECT_EQ(x.outPos, 0u);
}

TEST(Realign, SetUpOffsetsWidenTheRing) {
  // Largest offset 32 + 16 from the set-up words: a ring of five rows.
  Image const image = filled_image(3, 8, 8);
  // 48 / 16 + 2 = 5. The table is all zero and row 0 comes out unchanged: the set-up words delay
  // the output but do not shift it.
  Realign x(image.traits(), {0, 0, 0}, 32, 16);
  EXPECT_EQ(x.parse(), 0x201u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(x.convert(image.bytes.data() + k * 3, 3), 0x5u) << k;
  }
  EXPECT_EQ(x.convert(image.bytes.data() + 12, 3), 0xDu);
  EXPECT_EQ(std::vector<std::uint8_t>(x.row.begin(), x.row.begin() + 3), row_of(image, 0));
}

TEST(Realign, NothingAvailableAnswersReadyAndChangesNothing) {
  Image const image = filled_image(5, 24, 4);
  std::vector<std::uint16_t> const table = {3, 19, 0, 40, 8};
  std::vector<std::uint8_t> const expected = imaging_test::realign_closed_form(image, table);
  Realign x(image.traits(), table);
  EXPECT_EQ(x.parse(), 0x201u);
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < image.rows; ++k) {
    // A non-null pointer with 0 bytes is not a flush: next stays at the k * 15 bytes taken so far
    // (5 pixels of 3 bytes), and the real row follows as if this call had not been made.
    EXPECT_EQ(x.convert(image.bytes.data(), 0), 0x1u);
    EXPECT_EQ(x.used, 0u);
    EXPECT_EQ(x.next, k * 15);
    EXPECT_EQ(x.produced, 0u);
    std::uint32_t const r = x.convert(image.bytes.data() + k * 15, 15);
    EXPECT_TRUE(r & 0x4);
    out.insert(out.end(), x.row.begin(), x.row.begin() + static_cast<std::ptrdiff_t>(x.produced));
  }
  while (x.convert(nullptr, 0) != 0x200u) {
    out.insert(out.end(), x.row.begin(), x.row.begin() + static_cast<std::ptrdiff_t>(x.produced));
  }
  EXPECT_EQ(out, expected);
}

TEST(Realign, RowsBeyondTheImageAreTakenInAndDropped) {
  Image const image = filled_image(2, 8, 5); // five rows offered, three in the image
  IP_IMAGE_TRAITS traits = image.traits();
  traits.lNumRows = 3;
  Realign x(traits, {0, 0});
  EXPECT_EQ(x.parse(), 0x201u);
  // Zero offsets give a ring of two. Row 0 comes out when row 1 arrives, and row 2 when the
  // surplus fourth row arrives; the fifth is still taken in but no output is due, so the flush
  // ends at once.
  std::uint32_t const expected[] = {0x5, 0xD, 0xD, 0xD, 0x5};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(x.convert(image.bytes.data() + 2 * k, 2), expected[k]) << k;
  }
  EXPECT_EQ(x.produced, 0u);
  EXPECT_EQ(x.convert(nullptr, 0), 0x200u);
}

TEST(Realign, AnImageShorterThanTheRingComesOutOfTheFlush) {
  Image const image = filled_image(2, 8, 1);
  std::vector<std::uint16_t> const table = {8, 0};
  // The announced 40 exceeds the table's 8, so the ring needs four rows and gets one from the
  // image. Three white rows are missing, which makes two calls without output and a third with it.
  Realign x(image.traits(), table, 40);
  EXPECT_EQ(x.parse(), 0x201u);
  EXPECT_EQ(x.convert(image.bytes.data(), 2), 0x5u);
  // The flush takes in white rows without consuming anything, then gives the one row.
  EXPECT_EQ(x.convert(nullptr, 0), 0x1u);
  EXPECT_EQ(x.convert(nullptr, 0), 0x1u);
  EXPECT_EQ(x.convert(nullptr, 0), 0x9u);
  EXPECT_EQ(std::vector<std::uint8_t>(x.row.begin(), x.row.begin() + 2),
            imaging_test::realign_closed_form(image, table));
  EXPECT_EQ(x.convert(nullptr, 0), 0x200u);
}

TEST(Realign, TraitsSizesHeaderAndNewPage) {
  IP_IMAGE_TRAITS traits = filled_image(10, 24, 3).traits();
  Realign x(traits, {});
  EXPECT_EQ(x.parse(), 0x201u);
  EXPECT_EQ(x.used, 0u);
  EXPECT_EQ(x.next, 0u);
  EXPECT_EQ(std::memcmp(&x.inTraits, &traits, sizeof traits), 0);
  EXPECT_EQ(std::memcmp(&x.outTraits, &traits, sizeof traits), 0);
  std::size_t minIn = 0, minOut = 0;
  EXPECT_EQ(realignTbl.getActualBufSizes(x.handle, &minIn, &minOut), 0x200u);
  EXPECT_EQ(minIn, 30u);
  EXPECT_EQ(minOut, 30u);
  std::size_t header = 99;
  EXPECT_EQ(realignTbl.getHeaderBufSize(nullptr, &header), 0x200u); // no instance needed
  EXPECT_EQ(header, 0u);
  EXPECT_EQ(realignTbl.newPage(x.handle), 0x200u);
}

TEST(Realign, ATransformRunLeavesNoBlockBehind) {
  vantrel_test::LeakCheck leaks;
  Image const image = filled_image(7, 48, 6);
  imaging_test::realign_directly(image, {16, 35, 0}, 0, 2);
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(Realign, OnlyTransformIdNineteenIsFilled) {
  // A transform added under another id has to be allowed for here, since the other slots must be
  // null.
  for (int id = 0; id < XFORM_ID_COUNT; ++id) {
    EXPECT_EQ(xformJumpTables[id], id == 19 ? &realignTbl : nullptr) << id;
  }
}

// Every fatal answer is 0x20 after one call of fatalBreakPoint, and leaves a valid instance
// usable (and closable).
struct FatalCase {
  char const* name;
  // Not a plain pointer as in TableShape, because some cases capture the test's rows array by
  // reference.
  std::function<std::uint32_t(Realign&)> call;
};

IP_IMAGE_TRAITS traits_of(std::int32_t pixels, std::int32_t bits, std::int32_t rows = 4) {
  IP_IMAGE_TRAITS t{};
  t.iPixelsPerRow = pixels;
  t.iBitsPerPixel = bits;
  t.lNumRows = rows;
  return t;
}

TEST(Realign, EveryFatalPathAnswersFatalThroughTheBreakPoint) {
  // Zeroed memory that openXform never gave out; its size and alignment let a handle check read it
  // like an instance.
  alignas(16) static unsigned char notAnInstance[1024] = {};
  std::uint8_t const rows[64] = {};
  FatalCase const cases[] = {
      {"open without a handle pointer", [](Realign&) { return realignTbl.openXform(nullptr); }},
      {"open without memory",
       [](Realign&) {
         // Armed for just the call under test and cleared before returning, so that later
         // allocations, such as those of the test framework, succeed.
         vantrel_test::fail_nth_allocation(1);
         void* h = nullptr;
         std::uint32_t const r = realignTbl.openXform(&h);
         vantrel_test::fail_nth_allocation(0);
         return r;
       }},
      {"traits of a wrong handle",
       [](Realign&) {
         IP_IMAGE_TRAITS t = traits_of(4, 8);
         return realignTbl.setDefaultInputTraits(notAnInstance, &t);
       }},
      {"set-up of a null handle",
       [](Realign&) {
         std::uintptr_t spec[XFORM_INFO_WORDS] = {};
         return realignTbl.setXformSpec(nullptr, spec, nullptr);
       }},
      {"actual traits of a wrong handle",
       [](Realign&) {
         std::size_t u = 0, n = 0;
         IP_IMAGE_TRAITS a{}, b{};
         return realignTbl.getActualTraits(notAnInstance, 0, nullptr, &u, &n, &a, &b);
       }},
      {"buffer sizes of a wrong handle",
       [](Realign&) {
         std::size_t a = 0, b = 0;
         return realignTbl.getActualBufSizes(notAnInstance, &a, &b);
       }},
      {"convert of a wrong handle",
       [&](Realign&) {
         std::size_t u = 0, n = 0, p = 0, o = 0;
         std::uint8_t out[8];
         return realignTbl.convert(notAnInstance, 4, const_cast<std::uint8_t*>(rows), &u, &n, 8,
                                   out, &p, &o);
       }},
      {"new page of a wrong handle", [](Realign&) { return realignTbl.newPage(notAnInstance); }},
      {"inserted data of a wrong handle",
       [](Realign&) { return realignTbl.insertedData(notAnInstance, 1); }},
      {"close of a wrong handle", [](Realign&) { return realignTbl.closeXform(notAnInstance); }},
      {"traits without pixels",
       [](Realign& x) {
         IP_IMAGE_TRAITS t = traits_of(0, 8);
         return realignTbl.setDefaultInputTraits(x.handle, &t);
       }},
      {"traits without bits",
       [](Realign& x) {
         IP_IMAGE_TRAITS t = traits_of(4, 0);
         return realignTbl.setDefaultInputTraits(x.handle, &t);
       }},
      {"one bit per pixel",
       [](Realign& x) {
         IP_IMAGE_TRAITS t = traits_of(16, 1);
         return realignTbl.setDefaultInputTraits(x.handle, &t);
       }},
      {"four bits per pixel",
       [](Realign& x) {
         IP_IMAGE_TRAITS t = traits_of(16, 4);
         return realignTbl.setDefaultInputTraits(x.handle, &t);
       }},
      {"ring without memory",
       [](Realign& x) {
         vantrel_test::fail_nth_allocation(1);
         // Parsing allocates the ring, so a failure armed after the set-up strikes here.
         std::uint32_t const r = x.parse();
         vantrel_test::fail_nth_allocation(0);
         return r;
       }},
      {"convert before the traits are parsed", [&](Realign& x) { return x.convert(rows, 4); }},
      {"partial input row",
       [&](Realign& x) {
         x.parse();
         return x.convert(rows, 3);
       }},
      {"output space short of a row",
       [&](Realign& x) {
         x.parse();
         EXPECT_EQ(x.convert(rows, 4, 3), 0x5u); // no row comes out yet: the space is not used
         // This row fills the ring of two, so row 0 is now due and needs 4 bytes of space.
         return x.convert(rows, 4, 3);
       }},
      {"inserted data", [](Realign& x) { return realignTbl.insertedData(x.handle, 10); }},
  };
  for (FatalCase const& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own correctly set-up instance, even when it uses another handle. The
    // count is read after the set-up, so the one break belongs to the call; the destructor then
    // checks that the instance still closes.
    Realign x(traits_of(4, 8), {0, 0, 0, 0});
    int const before = imaging_test::fatal_break_points();
    EXPECT_EQ(c.call(x), 0x20u);
    EXPECT_EQ(imaging_test::fatal_break_points(), before + 1);
  }
}

// Unsupported pixel sizes are fatal when the first output row is due, and not before; the
// refused call takes nothing in.
TEST(Realign, UnsupportedPixelSizesAreFatalAtTheFirstOutputRow) {
  for (std::int32_t bits : {16, 12, 40}) {
    SCOPED_TRACE(bits);
    std::uint8_t const rows[64] = {};
    // Offset 40 needs four rows, so three calls succeed without output. Set-up and parsing have to
    // accept these sizes as well.
    Realign x(traits_of(4, bits), {0, 40, 0, 0});
    EXPECT_EQ(x.parse(), 0x201u);
    std::size_t const rowBytes = (4 * static_cast<std::size_t>(bits) + 7) / 8;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(x.convert(rows, rowBytes), 0x5u);
    }
    int const before = imaging_test::fatal_break_points();
    EXPECT_EQ(x.convert(rows, rowBytes), 0x20u);
    EXPECT_EQ(imaging_test::fatal_break_points(), before + 1);
    // The calls before this one took whole rows, so the 0 has to be written by the refused call.
    EXPECT_EQ(x.used, 0u);
  }
}

} // namespace
