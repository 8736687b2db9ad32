// The spool files of a realigned job: their file classes, the private folder, the transform run
// over a spooled job, and the serving of the realigned file.

#include "plugin/imaging/image_traits.h"
#include "plugin/paths.h"
#include "plugin/realign_spool.h"
#include "tests/imaging/imaging_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using imaging_test::Image;

// A file that can't be opened gives an empty string, the same as an empty file, so an empty result
// doesn't tell whether the file exists.
std::string read_all(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held, so tests can reuse one path for several inputs. An empty vector
// still creates the file, with no octets in it.
void write_all(std::string const& path, std::vector<std::uint8_t> const& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<char const*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Gives each test a folder of its own under /tmp and makes it the temporary folder of Paths, which
// is where SpoolFolder then makes its private folder.
class Spool : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vantrel-realign-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // The pointer leads into a member that stays unchanged until TearDown takes the setting back,
    // so it is valid for the whole test.
    Paths::SetTemporaryFolderForTesting(dir.c_str());
  }
  void TearDown() override {
    Paths::SetTemporaryFolderForTesting(nullptr);
    // convert() leaves this global pointing into a vector local to the test body, which is gone by
    // now; without the reset the next test would start with a dangling pointer.
    AlignTable = nullptr;
    std::system(("rm -rf " + dir).c_str());
  }
  std::string path(char const* name) const { return dir + "/" + name; }

  std::string dir;
};

TEST_F(Spool, FileClassesAnswerTheirCodes) {
  FileWriter none;
  unsigned char byte = 1;
  EXPECT_EQ(none.WriteRawDatatoFile(&byte, 1), -1);
  FileAccessor nothing;
  // A marker value: a read that answers -1 must leave the count as it was.
  long count = 7;
  char buffer[4096];
  EXPECT_EQ(nothing.ReadRawFilefromfile(buffer, &count), -1);
  EXPECT_EQ(count, 7);
  std::string missing = path("missing");
  FileAccessor unopened(&missing[0]);
  EXPECT_EQ(unopened.ReadRawFilefromfile(buffer, &count), -1);
  EXPECT_EQ(count, 7);

  // Created with mode 0600 whatever the umask lets through.
  std::string file = path("ten");
  {
    FileWriter w(&file[0]);
    std::vector<unsigned char> ten(10, 0x5A);
    EXPECT_EQ(w.WriteRawDatatoFile(ten.data(), 10), 0);
    w.Close();
    // A closed writer answers as one that was never opened.
    EXPECT_EQ(w.WriteRawDatatoFile(ten.data(), 10), -1);
  }
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  FileAccessor r(&file[0]);
  // The count goes in as the octets wanted and comes out as the octets delivered, so it is set
  // again before each read.
  count = 4;
  EXPECT_EQ(r.ReadRawFilefromfile(buffer, &count), 0);
  EXPECT_EQ(count, 4);
  count = 4;
  EXPECT_EQ(r.ReadRawFilefromfile(buffer, &count), 0);
  // Two reads of 4 leave 2 of the 10 octets: the short read answers 1 instead of 0 and lowers the
  // count to 2.
  count = 4;
  EXPECT_EQ(r.ReadRawFilefromfile(buffer, &count), 1);
  EXPECT_EQ(count, 2);
}

TEST_F(Spool, NoLinkIsFollowed) {
  std::string const target = path("target");
  write_all(target, {1, 2, 3});
  std::string link = path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  FileWriter w(&link[0]);
  unsigned char byte = 9;
  EXPECT_EQ(w.WriteRawDatatoFile(&byte, 1), -1);
  FileAccessor r(&link[0]);
  char buffer[8];
  long count = 8;
  EXPECT_EQ(r.ReadRawFilefromfile(buffer, &count), -1);
  // The content shows more than the -1 does: an open that followed the link and truncated the file
  // would have emptied the target even though the write failed.
  EXPECT_EQ(read_all(target), std::string("\x01\x02\x03", 3));
}

TEST_F(Spool, ThePrivateFolderIsMadeInTheTemporaryFolderAndRemoved) {
  // Declared outside the block so that the paths can still be checked once the SpoolFolder is
  // destroyed.
  std::string folder, source, dest;
  {
    SpoolFolder spool;
    ASSERT_TRUE(spool.Create());
    folder = spool.Folder();
    source = spool.SourcePath();
    dest = spool.DestPath();
    std::string const prefix = dir + "/vantrel-spool-" + std::to_string(getpid()) + "-";
    EXPECT_EQ(folder.compare(0, prefix.size(), prefix), 0) << folder;
    EXPECT_EQ(source, folder + "/Source.raw");
    EXPECT_EQ(dest, folder + "/Dest.raw");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Puts a file at both paths, so the removal has to cope with a folder that isn't empty. Both
    // writers are destroyed before the spool, being declared after it.
    FileWriter a(spool.SourcePath()), b(spool.DestPath());
    unsigned char byte = 0;
    EXPECT_EQ(a.WriteRawDatatoFile(&byte, 1), 0);
    EXPECT_EQ(b.WriteRawDatatoFile(&byte, 1), 0);
  }
  struct stat st;
  EXPECT_NE(stat(source.c_str(), &st), 0);
  EXPECT_NE(stat(dest.c_str(), &st), 0);
  EXPECT_NE(stat(folder.c_str(), &st), 0);
}

// The transform run over a spooled image into a file, as the session runs it.
struct SpoolRun {
  RealignSpool::ConvertReport report;
  std::string dest;
};

// Sets the global AlignTable to the caller's table, which must therefore outlive the run. An empty
// table becomes a null pointer with size 0 and largest entry 0.
SpoolRun convert(std::string const& sourcePath, std::string const& destPath, Image const& image,
                 std::vector<std::uint16_t>& table, std::int32_t rows) {
  AlignTable = table.empty() ? nullptr : table.data();
  IP_IMAGE_TRAITS traits = image.traits();
  // Counts octets per pixel, not colour channels: 24 bits give 3, 48 bits give 6.
  traits.iComponentsPerPixel = image.bitsPerPixel / 8;
  traits.lNumRows = rows;
  void* handle = nullptr;
  // Starts as a failure, so a transform that doesn't open can't pass for a finished run.
  SpoolRun run{{RealignSpool::ConvertEnd::dest_failed, 0, 0}, {}};
  std::uintptr_t largest = 0;
  for (std::uint16_t v : table) {
    largest = v > largest ? v : largest;
  }
  if (!RealignSpool::OpenTransform(&handle, &traits, static_cast<Vantrel::ULong>(table.size()),
                                   static_cast<Vantrel::ULong>(largest))) {
    ADD_FAILURE() << "the transform did not open";
    return run;
  }
  std::string s = sourcePath, d = destPath;
  {
    // The block ends the life of both files before read_all looks at the destination.
    FileAccessor source(&s[0]);
    FileWriter dest(&d[0]);
    run.report = RealignSpool::ConvertSpool(handle, traits, source, dest);
  }
  RealignSpool::CloseTransform(&handle);
  EXPECT_EQ(handle, nullptr);
  run.dest = read_all(destPath);
  return run;
}

TEST_F(Spool, TheRealignedFileHoldsEveryRowOfTheClosedForm) {
  struct Case {
    std::int32_t bits;
    std::size_t rows;  // rows in the source
    std::int32_t want; // lNumRows
  };
  // 20 rows leave a last chunk of 4 rows; 16 and 8 end on whole chunks; 3 is under one chunk;
  // a source longer than lNumRows has its extra rows dropped.
  Case const cases[] = {{24, 20, 20}, {24, 16, 16}, {8, 8, 8},   {32, 3, 3},
                        {48, 13, 13}, {64, 11, 11}, {24, 25, 19}};
  // The fixed seed repeats the same data on every run. The cases share one generator, so adding or
  // reordering cases changes the images and tables of those after it.
  std::mt19937 rng(1406);
  for (Case const& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.rows << " rows");
    Image image = imaging_test::random_image(rng, 37, c.bits, c.rows);
    // Fewer entries than pixels: the last columns are not shifted.
    std::vector<std::uint16_t> table = imaging_test::random_table(rng, 30, 40);
    write_all(path("Source.raw"), image.bytes);
    // Each case writes over the files of the one before. The second case puts out 16 rows where
    // the first left 20, so the size check below also fails if old contents survive.
    SpoolRun const run = convert(path("Source.raw"), path("Dest.raw"), image, table, c.want);
    EXPECT_EQ(run.report.end, RealignSpool::ConvertEnd::done);
    // The rows past lNumRows still feed the rows above them; they only are not put out.
    std::vector<std::uint8_t> expected = imaging_test::realign_closed_form(image, table);
    expected.resize(static_cast<std::size_t>(c.want) * image.rowBytes());
    EXPECT_EQ(run.report.rowsOut, static_cast<Vantrel::ULong>(c.want));
    // Must stop the test on a mismatch, since std::equal reads as many octets from run.dest as
    // expected holds.
    ASSERT_EQ(run.dest.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                           reinterpret_cast<std::uint8_t const*>(run.dest.data())));
  }
}

TEST_F(Spool, AnEmptyOrUnreadableSourceEndsTheRun) {
  std::mt19937 rng(7);
  Image image = imaging_test::random_image(rng, 10, 24, 4);
  std::vector<std::uint16_t> table = imaging_test::random_table(rng, 10, 40);
  write_all(path("Source.raw"), {});
  SpoolRun const empty = convert(path("Source.raw"), path("Dest.raw"), image, table, 4);
  EXPECT_EQ(empty.report.end, RealignSpool::ConvertEnd::empty);
  EXPECT_TRUE(empty.dest.empty());

  // A destination name not used before, so the output of an earlier run can't be mistaken for this
  // one's.
  SpoolRun const missing = convert(path("nothing.raw"), path("Dest2.raw"), image, table, 4);
  EXPECT_EQ(missing.report.end, RealignSpool::ConvertEnd::source_failed);
  EXPECT_TRUE(missing.dest.empty());

  // A trailing part of a row is fatal; the rows before it are written.
  std::vector<std::uint8_t> partial = image.bytes;
  // A row of 10 pixels at 24 bits takes at least 30 octets, so losing 5 cuts only the fourth row.
  partial.resize(partial.size() - 5);
  write_all(path("Partial.raw"), partial);
  SpoolRun const cut = convert(path("Partial.raw"), path("Dest3.raw"), image, table, 4);
  EXPECT_EQ(cut.report.end, RealignSpool::ConvertEnd::fatal);
  EXPECT_EQ(cut.dest.size() % image.rowBytes(), 0u);
}

TEST_F(Spool, TheRealignedFileIsServedToItsEnd) {
  struct Case {
    std::size_t fileSize;
    std::vector<Vantrel::ULong> counts; // of 4096-octet reads; the last ends the job
  };
  // A read shorter than 4096 ends the job: 10000 is 4096 + 4096 + 1808. At 8192 the second read is
  // still full and answers more, so a third read of 0 octets brings the end.
  Case const cases[] = {
      {10000, {4096, 4096, 1808}}, {8192, {4096, 4096, 0}}, {100, {100}}, {0, {0}}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.fileSize);
    std::vector<std::uint8_t> bytes(c.fileSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(i * 13);
    }
    std::string file = path("Dest.raw");
    write_all(file, bytes);
    FileAccessor reader(&file[0]);
    std::vector<char> got, buffer(4096);
    for (std::size_t k = 0; k < c.counts.size(); ++k) {
      // A marker that Serve has to overwrite; the room in the buffer is passed separately.
      Vantrel::ULong count = 12345;
      RealignSpool::ServeResult const r = RealignSpool::Serve(&reader, buffer.data(), 4096, count);
      EXPECT_EQ(count, c.counts[k]) << "read " << k;
      EXPECT_EQ(r, k + 1 == c.counts.size() ? RealignSpool::ServeResult::end
                                            : RealignSpool::ServeResult::more)
          << "read " << k;
      // Takes only the octets counted, as the rest of the buffer still holds the previous read.
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
    }
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.end(), reinterpret_cast<std::uint8_t*>(got.data())));
    EXPECT_EQ(got.size(), bytes.size());
  }
  // A read that fails delivers nothing.
  Vantrel::ULong count = 4096;
  char buffer[16];
  EXPECT_EQ(RealignSpool::Serve(nullptr, buffer, 16, count), RealignSpool::ServeResult::failed);
  EXPECT_EQ(count, 0u);
  FileAccessor closed;
  count = 16;
  EXPECT_EQ(RealignSpool::Serve(&closed, buffer, 16, count), RealignSpool::ServeResult::failed);
  EXPECT_EQ(count, 0u);
}

} // namespace
