/*
 * Checks the logger's text by capturing stdout around its calls: cause names, error and assert
 * lines, the module table and the cutting of long formats. A test registers a module name to get
 * an id and passes that id to the log functions, which print the name in front of the caller's
 * formatted text. The debug variants must print nothing at all.
 */
#include "oslayer/qk_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Output of the log goes through printf: flush before the capture is read.
std::string captured_stdout() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The preset id differs from what the tests expect, so a registration that failed to write its
// output would be noticed.
std::uint32_t register_module(const char* name) {
  std::uint32_t id = 0x12345678u;
  qkLogModuleRegister(&id, name, 0);
  return id;
}

TEST(QkLog, CauseTable) {
  // Texts exist for 0 to 19 and for 128 alone. The rows for 20, 127, 129 and -1 check the values
  // next to those ranges, where a plain table index would run outside the table.
  struct Case {
    int cause;
    const char* text;
  } const cases[] = {
      {0, "Generic Error"},       {1, "Hardware Error"},    {2, "Hardware Exception"},
      {3, "Unhandled Interrupt"}, {4, "Peripheral Error"},  {5, "No Handles"},
      {6, "Out of Memory"},       {7, "Cannot Spawn Task"}, {8, "Corrupted Memory"},
      {9, "Invalid Parameter"},   {10, "Function Failed"},  {11, "Download"},
      {12, "Bad Client"},         {13, "Deadlock"},         {14, "Hung Task"},
      {15, "Stuck Task"},         {16, "Error Repeat"},     {17, "Stack Overflow"},
      {18, "Bad State"},          {19, "Service Missing"},  {20, "Unknown Error"},
      {127, "Unknown Error"},     {128, "User Specified"},  {129, "Unknown Error"},
      {-1, "Unknown Error"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(causeStr(c.cause), c.text) << "cause " << c.cause;
  }
}

TEST(QkLog, LineCarriesModuleSubIdCauseAndFormattedText) {
  std::uint32_t soa = register_module("SOA");
  EXPECT_EQ(soa, 0u);
  testing::internal::CaptureStdout();
  int printed = qkLogError(soa, 0, 0, "x=%d", 5);
  std::string out = captured_stdout();
  EXPECT_EQ(out, "ERROR - Module SOA, SubID 0, Generic Error: x=5\n");
  // The return value counts every character printed, the line end included.
  EXPECT_EQ(printed, static_cast<int>(out.size()));
}

TEST(QkLog, ArgumentsAreTakenInOrderWhateverTheirWidth) {
  std::uint32_t id = register_module("SOA");
  testing::internal::CaptureStdout();
  // Mixes int and pointer arguments, which differ in size on 64-bit systems. An argument fetched
  // at the wrong width would spoil those after it.
  qkLogError(id, -7, 128, "Improper %s arg: '%s' (%d)", "-initialIOR", "x=y", 3);
  EXPECT_EQ(captured_stdout(),
            "ERROR - Module SOA, SubID -7, User Specified: Improper -initialIOR arg: 'x=y' (3)\n");
}

TEST(QkLog, AssertFormIsSilentWhenTheConditionHolds) {
  std::uint32_t id = register_module("SOA");
  testing::internal::CaptureStdout();
  qkLogErrorAssert(1, id, 0, 9, "never %s", "shown");
  // Any nonzero condition counts as holding, not just 1.
  qkLogErrorAssert(0xFF, id, 0, 9, "never %s", "shown");
  qkLogErrorAssert(0, id, 0, 9, "Improper %s arg: '%s'", "-initialIORFile", "abc");
  EXPECT_EQ(captured_stdout(), "ASSERT ERROR - Module SOA, SubID 0, Invalid Parameter: Improper "
                               "-initialIORFile arg: 'abc'\n");
}

TEST(QkLog, ModuleNameIsPrintedAsItStands) {
  // A conversion in the name must not take the caller's arguments.
  std::uint32_t id = register_module("50%s%n");
  testing::internal::CaptureStdout();
  qkLogError(id, 1, 0, "value %d", 42);
  EXPECT_EQ(captured_stdout(), "ERROR - Module 50%s%n, SubID 1, Generic Error: value 42\n");
}

// M0 must get id 0 and M511 id 511, so the test needs a table without entries from earlier tests,
// as when it runs in a process of its own.
TEST(QkLog, FullTableRefusesThe513thRegistration) {
  // Static, so the names outlive the test whether or not the table copies them.
  static char names[513][8];
  for (int i = 0; i < 512; ++i) {
    std::snprintf(names[i], sizeof names[i], "M%d", i);
    ASSERT_EQ(register_module(names[i]), static_cast<std::uint32_t>(i));
  }
  std::snprintf(names[512], sizeof names[512], "M512");
  EXPECT_EQ(register_module(names[512]), QK_LOG_NO_MODULE);

  // The table still ends at M511; ids that no registration returned print "?".
  testing::internal::CaptureStdout();
  // 511 is the last id in use and 512 the first beyond it. QK_LOG_NO_MODULE is what a refused
  // registration returns, so a caller that ignored the refusal can still log.
  qkLogError(511, 0, 0, "a");
  qkLogError(512, 0, 0, "b");
  qkLogError(QK_LOG_NO_MODULE, 0, 0, "c");
  EXPECT_EQ(captured_stdout(), "ERROR - Module M511, SubID 0, Generic Error: a\n"
                               "ERROR - Module ?, SubID 0, Generic Error: b\n"
                               "ERROR - Module ?, SubID 0, Generic Error: c\n");
}

TEST(QkLog, FormatIsCutOnlyBetweenWholeConversions) {
  std::uint32_t id = register_module("SOA");
  const std::string prefix = "ERROR - Module SOA, SubID 0, Generic Error: ";
  // The composed format holds 254 characters before its line end; put "%d" across that limit.
  std::string text(254 - prefix.size() - 1, 'a');
  // The prefix is 44 characters long, so the text has 254 - 44 - 1 = 209. Together they fill 253
  // places: the "%" would be character 254 and the "d" character 255, just past the limit.
  std::string format = text + "%d tail";
  testing::internal::CaptureStdout();
  // Passed as an argument, the long text does not count towards the format's limit, and its "%d"
  // is printed literally.
  qkLogError(id, 0, 0, "%s", format.c_str()); // as data: printed whole
  qkLogError(id, 0, 0, format.c_str(), 5);    // as format: cut before the conversion
  const std::string half = "100%";            // ends inside a conversion, which is dropped too
  qkLogError(id, 0, 0, half.c_str(), 0);
  std::string out = captured_stdout();
  EXPECT_EQ(out, prefix + format + "\n" + prefix + text + "\n" + prefix + "100\n");
}

TEST(QkLog, DebugLoggersPrintNothing) {
  testing::internal::CaptureStdout();
  qkLogdError(0u, 0, 0, "x %s", "y");
  // The condition is 0, for which qkLogErrorAssert would print a line.
  qkLogdErrorAssert(0, 0u, 0, 0, "x");
  qkLogdInfo(0u, "x");
  qkLogdModTest();
  EXPECT_EQ(captured_stdout(), "");
}

} // namespace
