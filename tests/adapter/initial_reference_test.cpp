/*
 * Publishes object references under names and looks them up again through files in an IOR
 * directory, properties, command-line options and a table kept in the process. The fixture runs a
 * first init against a fresh folder, and its tests write or publish there before asking for the
 * name. The remaining tests use no fixture, as they check option parsing and the default
 * directory. Table and properties outlast a single call, so each lookup under test uses a name of
 * its own, and a leftover entry can't answer for it.
 */
#include "tests/support/ior_directory_init.h"
#include "tests/support/loopback_transport.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/init_ref.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/properties.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Parsed references get profile bodies of their own, so they are compared by their text.
std::string text_of(_Vantrel_Object const& object) {
  // The temporary from _to_string lives until the returned string has been built, so its
  // characters can be copied. The marker keeps nil from comparing equal to the text of a
  // reference.
  return object._is_nil() ? "<nil>" : object._to_string().c_str();
}

// A fresh folder and a first init that points the IOR directory at it.
class IorDirectory : public ::testing::Test {
protected:
  void SetUp() override {
    dir = ior.start("/tmp/vantrel-ior-XXXXXX", "prog");
    // A fatal failure here makes gtest skip the test body. With an empty dir, path("pub") would be
    // "/pub", outside any test folder.
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  std::string path(char const* name) const { return dir + "/" + name; }
  // A file that can't be opened reads as an empty string.
  static std::string read(std::string const& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // next call looks at it. Earlier content is replaced.
  static void write(std::string const& file, std::string const& text) {
    std::ofstream(file) << text;
  }

  std::string dir;
  vantrel_test::IorDirectoryInit ior;
};

TEST_F(IorDirectory, PublishWritesTheTextAndReadsBackFromTheFile) {
  _Vantrel_Object object = vantrel_test::loopback_reference("ep", "key");
  ASSERT_TRUE(SOA::publish_reference(_Vantrel_String("pub"), object));
  std::string const text = read(path("pub"));
  // The file holds the bare text, with no newline added.
  EXPECT_EQ(text, object._to_string().c_str());
  EXPECT_EQ(text.rfind("IOR:", 0), 0u);
  // The file alone brings it back once the entry is gone.
  _SOA_InitRefTable::instance().Unbind(_Vantrel_String("pub"));
  _Vantrel_Object back = SOA::initial_reference(_Vantrel_String("pub"));
  EXPECT_EQ(text_of(back), text_of(object));
}

TEST_F(IorDirectory, PublishedObjectIsRememberedWithoutTheFile) {
  _Vantrel_Object object = vantrel_test::loopback_reference("ep", "kept");
  ASSERT_TRUE(SOA::publish_reference(_Vantrel_String("kept"), object));
  unlink(path("kept").c_str());
  // Comparing the IOR itself, not its text, tells the remembered object from one parsed anew.
  EXPECT_EQ(SOA::initial_reference(_Vantrel_String("kept"))._ior(), object._ior());
}

TEST_F(IorDirectory, UnusableFilesGiveNil) {
  struct Case {
    char const* name;
    std::string content;
  };
  // This has the right prefix but is 70004 characters long, and still has to give nil.
  std::string const huge = "IOR:" + std::string(70000, '0');
  Case const cases[] = {
      {"empty", ""}, {"blank", "  \n\t "}, {"garbage", "not-an-ior"}, {"huge", huge}};
  for (Case const& c : cases) {
    write(path(c.name), c.content);
    EXPECT_TRUE(SOA::initial_reference(_Vantrel_String(c.name))._is_nil()) << c.name;
  }
  EXPECT_TRUE(SOA::initial_reference(_Vantrel_String("absent"))._is_nil());
}

TEST_F(IorDirectory, PublishingReportsAFailedWriteAndFollowsNoLink) {
  _Vantrel_Object object = vantrel_test::loopback_reference("ep", "k");
  // A name whose file lies in a missing folder.
  EXPECT_FALSE(SOA::publish_reference(_Vantrel_String("missing/dir"), object));
  std::string const target = path("target");
  write(target, "old");
  // Publishing "link" would write to a path that leads to target. It has to return false and leave
  // "old" in place.
  ASSERT_EQ(symlink(target.c_str(), path("link").c_str()), 0);
  EXPECT_FALSE(SOA::publish_reference(_Vantrel_String("link"), object));
  EXPECT_EQ(read(target), "old");
}

TEST_F(IorDirectory, PropertyHoldsTheTextOrThePath) {
  _Vantrel_Object object = vantrel_test::loopback_reference("ep", "prop");
  // The property's name is the reference's name followed by "_IOR_FILE". Its value may be the
  // reference text itself or, as further down, the path of a file holding it.
  SOA::getProperties().put(_Vantrel_String("direct_IOR_FILE"), object._to_string());
  EXPECT_EQ(text_of(SOA::initial_reference(_Vantrel_String("direct"))), text_of(object));

  std::string const elsewhere = path("elsewhere");
  // What follows the newline must not become part of the reference.
  write(elsewhere, std::string(object._to_string().c_str()) + "\n trailing words");
  SOA::getProperties().put(_Vantrel_String("viafile_IOR_FILE"), _Vantrel_String(elsewhere.c_str()));
  EXPECT_EQ(text_of(SOA::initial_reference(_Vantrel_String("viafile"))), text_of(object));
  EXPECT_STREQ(SOA::initial_reference_file(_Vantrel_String("viafile")).c_str(), elsewhere.c_str());
}

TEST_F(IorDirectory, InitialIorOptionsSetObjectAndFile) {
  _Vantrel_Object object = vantrel_test::loopback_reference("ep", "opt");
  // The first init ran in SetUp; these entries are made as option parsing makes them.
  _SOA_InitRefTable::find_or_create(_Vantrel_String("opt")).object =
      _Vantrel_Object::_from_string(object._to_string());
  // No file was written for "opt", so a match shows that the table entry answers.
  EXPECT_EQ(text_of(SOA::initial_reference(_Vantrel_String("opt"))), text_of(object));
}

TEST(InitialReferenceOptions, FromTheArgumentList) {
  _Vantrel_Object object = vantrel_test::loopback_reference("ep", "arg");
  std::string ior_arg = std::string("fromarg=") + object._to_string().c_str();
  std::string file_arg = "withfile=/tmp/somewhere";
  char prog[] = "prog";
  char ior_option[] = "-initialIOR";
  char file_option[] = "-initialIORFile";
  // The strings outlive the call and aren't changed after their pointers are taken. The closing
  // null isn't counted in argc.
  std::vector<char*> argv = {prog,        ior_option,      ior_arg.data(),
                             file_option, file_arg.data(), nullptr};
  int argc = 5;
  SOA::init(argc, argv.data());
  // Both options and their values are taken out: 5 - 4 leaves the program name.
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(text_of(SOA::initial_reference(_Vantrel_String("fromarg"))), text_of(object));
  EXPECT_STREQ(SOA::initial_reference_file(_Vantrel_String("withfile")).c_str(), "/tmp/somewhere");
}

TEST(InitialReferenceFiles, DefaultDirectoryIsLatched) {
  // This question has to come before the property is set. It fixes the directory, so "M" still
  // maps to /opt/vantrel/var/M and not to /tmp/M.
  EXPECT_STREQ(SOA::initial_reference_file(_Vantrel_String("N")).c_str(), "/opt/vantrel/var/N");
  SOA::getProperties().put(_Vantrel_String("IOR_DIRECTORY"), _Vantrel_String("/tmp"));
  EXPECT_STREQ(SOA::initial_reference_file(_Vantrel_String("M")).c_str(), "/opt/vantrel/var/M");
}

TEST(InitialReferenceFiles, RegistryPropertyIsDeprecatedOnce) {
  // The exit check matches stderr, so the child first points stdout there. It flushes by hand
  // because _Exit leaves stdio buffers unwritten. The name is looked up twice, and the anchored
  // pattern has room for one message. Exit code 3 means the path was wrong.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        SOA::getProperties().put(_Vantrel_String("MSD_REGISTRY"), _Vantrel_String("/tmp/reg"));
        bool ok =
            std::string(SOA::initial_reference_file(_Vantrel_String("msd_registry")).c_str()) ==
            "/tmp/reg";
        SOA::initial_reference_file(_Vantrel_String("msd_registry"));
        std::fflush(stdout);
        std::_Exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0),
      "^ERROR - Module SOA, SubID 0, Generic Error: Use of \\$MSD_REGISTRY is deprecated--use "
      "\\$msd_registry_IOR_FILE\n\n$");
}

} // namespace
