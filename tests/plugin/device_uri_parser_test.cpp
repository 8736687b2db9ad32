/*
 * Runs URI texts through Parser and checks what comes out: the flags, the CF strings taken from a
 * model's property list, and the broker address both as a CF string and as a copy in a caller's
 * buffer. Most tests are tables whose rows go to ExpectCase, so a new getter is best checked
 * there. The fixture points the list folder at the test models before each case and compares the
 * count of live CF objects afterwards, so parsers must stay local to the test body.
 */
#include "plugin/device_uri_parser.h"

#include "tests/plugin/model_lists.h"

#include <cstring>
#include <string>

namespace {

using model_lists::NamingTest;
using model_lists::Text;

using DeviceURIParserTest = NamingTest;

// What a URI gives. Null texts stand for no string; "NULL" is the text of an invalid URI.
struct URICase {
  std::string uri;
  // Also the expected answer of IsSupported. IsUSBDevice has no field of its own because it is
  // expected to be valid && !network.
  bool valid;
  bool network;
  char const* vendor;
  char const* product;
  char const* interface;
  char const* deviceName;
  char const* broker; // the broker address string
  // Must be a real C string, "" when nothing is copied, since its length is also the expected
  // return value.
  char const* copied; // what GetVANtrelDeviceURI copies
};

// Checks every getter against one row. Text turns a null CF string into "<null>", so expected
// texts are compared by content and a missing string needs no separate branch.
void ExpectCase(URICase const& c) {
  Parser const parser(c.uri.c_str());
  SCOPED_TRACE("URI \"" + c.uri + "\"");
  EXPECT_EQ(parser.IsValidURI(), c.valid);
  EXPECT_EQ(parser.IsNetworkDevice(), c.network);
  EXPECT_EQ(parser.IsSupported(), c.valid);
  EXPECT_EQ(parser.IsUSBDevice(), c.valid && !c.network);
  EXPECT_EQ(Text(parser.GetCFVendorID()), c.vendor);
  EXPECT_EQ(Text(parser.GetCFProductID()), c.product);
  EXPECT_EQ(Text(parser.GetCFPreferredInterface()), c.interface);
  EXPECT_EQ(Text(parser.GetCFDeviceName()), c.deviceName);
  EXPECT_EQ(Text(parser.GetCFVANtrelDeviceURI()), c.broker);

  char buffer[256];
  // The fill makes sure that the expected text and its terminator were written by the call, not
  // left there from before.
  std::memset(buffer, 'Z', sizeof buffer);
  int const length = parser.GetVANtrelDeviceURI(buffer);
  EXPECT_STREQ(buffer, c.copied);
  EXPECT_EQ(length, static_cast<int>(std::strlen(c.copied)));
}

// Has to stay the same text that Text gives for a null reference.
char const* const kNone = "<null>";

TEST_F(DeviceURIParserTest, USBForms) {
  URICase const cases[] = {
      {"usb://QK/Model%20X?serial=ABC123", true, false, "1008", "4631", "USB", kNone,
       "USB://1008/4631/ABC123", "USB://1008/4631/ABC123"},
      {"usb://qk/Model%20X?serial=ABC123", true, false, "1008", "4631", "USB", kNone,
       "USB://1008/4631/ABC123", "USB://1008/4631/ABC123"},
      // Integer ids print in decimal.
      {"usb://QK/Model%20N?serial=77", true, false, "1008", "9999", "Network", kNone,
       "USB://1008/9999/77", "USB://1008/9999/77"},
      // No '=': no serial number.
      {"usb://QK/Model%20X", true, false, "1008", "4631", "USB", kNone, "USB://1008/4631/",
       "USB://1008/4631/"},
      // The serial number is everything after the first '='.
      {"usb://QK/Model%20X?serial=A=B&c", true, false, "1008", "4631", "USB", kNone,
       "USB://1008/4631/A=B&c", "USB://1008/4631/A=B&c"},
      // Slashes of the model part are dropped.
      {"usb://QK/Model/%20X/?serial=5", true, false, "1008", "4631", "USB", kNone,
       "USB://1008/4631/5", "USB://1008/4631/5"},
      // A model without a list, and ids or an interface of other types, give no strings.
      {"usb://QK/Unknown?serial=9", true, false, kNone, kNone, kNone, kNone,
       "USB://(null)/(null)/9", "USB://(null)/(null)/9"},
      {"usb://QK/Odd%20Types?serial=9", true, false, kNone, kNone, kNone, kNone,
       "USB://(null)/(null)/9", "USB://(null)/(null)/9"},
      {"usb://QK/Interface%20Types?serial=9", true, false, "1008", "5555", kNone, kNone,
       "USB://1008/5555/9", "USB://1008/5555/9"},
      {"usb://QK/?serial=9", true, false, kNone, kNone, kNone, kNone, "USB://(null)/(null)/9",
       "USB://(null)/(null)/9"},
      // A '%' at the very end.
      {"usb://QK/Model%", true, false, kNone, kNone, kNone, kNone, "USB://(null)/(null)/",
       "USB://(null)/(null)/"},
  };
  for (URICase const& c : cases) {
    ExpectCase(c);
  }
}

TEST_F(DeviceURIParserTest, NetworkForms) {
  URICase const cases[] = {
      {"socket://192.168.1.20?device=scanner&name=Office%20Unit", true, true, kNone, kNone, kNone,
       kNone, "192.168.1.20", "192.168.1.20"},
      {"socket://192.168.1.20?device=scanner&name=Model%20X", true, true, "1008", "4631", "USB",
       kNone, "192.168.1.20", "192.168.1.20"},
      {"socket://10.0.0.5", true, true, kNone, kNone, kNone, kNone, "10.0.0.5", "10.0.0.5"},
      // Slashes of the address are dropped, '?' ends it.
      {"socket://10.0.0.5/x/?a=b", true, true, kNone, kNone, kNone, kNone, "10.0.0.5x",
       "10.0.0.5x"},
      {"socket://", true, true, kNone, kNone, kNone, kNone, "", ""},
      {"socket://h?a=b&name=X%", true, true, kNone, kNone, kNone, kNone, "h", "h"},
  };
  for (URICase const& c : cases) {
    ExpectCase(c);
  }
}

TEST_F(DeviceURIParserTest, UnknownFormsAreInvalid) {
  // The scheme is matched by case, although the USB table accepts both QK and qk. The slash after
  // QK is required, and a leading space is enough to make the URI invalid.
  for (char const* uri : {"USB://QK/Model%20X?serial=1", "usb://Other/Model%20X?serial=1",
                          "usb://Brantor-Quill/Model%20X?serial=1", "Socket://10.0.0.5", "usb://QK",
                          "", " usb://QK/"}) {
    // The four list strings read "NULL", but the broker string is a null reference and its copy is
    // empty with length 0.
    ExpectCase({uri, false, false, "NULL", "NULL", "NULL", "NULL", kNone, ""});
  }
  // A null pointer is accepted and gives an invalid parser.
  Parser const parser(nullptr);
  EXPECT_FALSE(parser.IsValidURI());
  EXPECT_FALSE(parser.IsSupported());
  EXPECT_EQ(parser.GetCFVANtrelDeviceURI(), nullptr);
}

TEST_F(DeviceURIParserTest, LongPiecesAreCutToTheirFields) {
  // The URI is kept to 255 characters, the serial number and the address to 63.
  std::string const serial = "usb://QK/Model%20X?serial=" + std::string(300, 'S');
  // The text before the serial number takes 26 characters, so 229 of the 300 S remain after the
  // cut at 255, and 63 of those after the second cut.
  std::string const usbBroker = "USB://1008/4631/" + std::string(63, 'S');
  ExpectCase(
      {serial, true, false, "1008", "4631", "USB", kNone, usbBroker.c_str(), usbBroker.c_str()});

  std::string const address = "socket://" + std::string(100, '1') + "?a=b&name=Model%20X";
  // Here only the address is cut. The whole URI has 128 characters, so the name parameter is still
  // within the 255 and the list is found.
  std::string const networkBroker(63, '1');
  ExpectCase({address, true, true, "1008", "4631", "USB", kNone, networkBroker.c_str(),
              networkBroker.c_str()});

  // The model part lies beyond the first 255 characters: no list.
  std::string const farModel = "socket://h?a=" + std::string(250, 'x') + "&name=Model%20X";
  // The 13 leading characters and 250 x make 263, so "&name=" starts past the cut while the
  // address h is unaffected.
  ExpectCase({farModel, true, true, kNone, kNone, kNone, kNone, "h", "h"});
}

TEST_F(DeviceURIParserTest, TextThatIsNotASCIIFindsNoListAndIsNotCopied) {
  // The first literal is split after \x84 because a hex escape takes in all hex digits that
  // follow, and B is one.
  struct Case {
    char const* uri;
    char const* copied;
  } const cases[] = {
      // The list is looked up from ASCII text only; the broker address copies as ASCII only.
      {"usb://QK/Model%20X?serial=\xC3\x84"
       "B",
       ""},
      {"usb://QK/Mod\xC3\xA8l?serial=1", "USB://(null)/(null)/1"},
      // Not even UTF-8.
      {"usb://QK/Model%20X?serial=\xFF", ""},
  };
  for (Case const& c : cases) {
    Parser const parser(c.uri);
    SCOPED_TRACE(c.uri);
    EXPECT_TRUE(parser.IsUSBDevice());
    // Null in every row, even where the model is plain "Model X" and only the serial number is not
    // ASCII.
    EXPECT_EQ(parser.GetCFVendorID(), nullptr);
    char buffer[256];
    std::memset(buffer, 'Z', sizeof buffer);
    // With a non-ASCII model the address is still ASCII, as it holds "(null)" for the ids, so that
    // row copies in full.
    EXPECT_EQ(parser.GetVANtrelDeviceURI(buffer), static_cast<int>(std::strlen(c.copied)));
    EXPECT_STREQ(buffer, c.copied);
  }
  // A network address that is not ASCII.
  Parser const network("socket://h\xC3\xA9?a=b");
  char buffer[256];
  EXPECT_EQ(network.GetVANtrelDeviceURI(buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(DeviceURIParserTest, TraversalModelNamesFindNoList) {
  model_lists::ScratchFolder scratch;
  std::string const lists = scratch.path() + "/lists";
  // Each copy is a file that a name would reach if it were joined to the folder unchecked:
  // "../evil" leads to evil.plist beside lists, and ".." plus ".plist" is "...plist". The plain
  // list proves that the replaced folder is in use.
  scratch.CopyModel("Model X", "evil.plist");
  scratch.CopyModel("Model X", "lists/plain.plist");
  scratch.CopyModel("Model X", "lists/...plist");
  Paths::SetDeviceDetailFolderForTesting(lists.c_str());

  struct Case {
    char const* uri;
    char const* vendor;
  } const cases[] = {
      {"socket://h?x=y&name=plain", "1008"},
      {"socket://h?x=y&name=../evil", kNone},
      {"socket://h?x=y&name="
       "%2e%2e/evil",
       kNone},
      {"usb://QK/..?serial=1", kNone},
      {"usb://QK/./.?serial=1", kNone},
  };
  // The row with "./." turns into ".." once its slashes are dropped, so a name has to be judged
  // after that step.
  for (Case const& c : cases) {
    Parser const parser(c.uri);
    EXPECT_EQ(Text(parser.GetCFVendorID()), c.vendor) << c.uri;
  }
}

TEST_F(DeviceURIParserTest, CopiesIntoCallersBuffers) {
  Parser const parser("usb://QK/Model%20X?serial=ABC123");
  char buffer[256];
  EXPECT_TRUE(parser.GetVendorID(buffer));
  EXPECT_STREQ(buffer, "1008");
  EXPECT_TRUE(parser.GetProductID(buffer));
  EXPECT_STREQ(buffer, "4631");
  EXPECT_TRUE(parser.GetPreferredInterface(buffer));
  EXPECT_STREQ(buffer, "USB");
  // A valid URI keeps no device-name string.
  EXPECT_FALSE(parser.GetDeviceName(buffer));
  // The buffer still held "USB" from the call before, so a false result also has to empty it.
  EXPECT_STREQ(buffer, "");

  Parser const unknown("usb://QK/Unknown?serial=1");
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_FALSE(unknown.GetVendorID(buffer));
  EXPECT_STREQ(buffer, "");

  Parser const invalid("usb://Other/X");
  // An invalid URI answers true with the text "NULL" from all four getters, so true means that a
  // string was copied, not that the URI is valid.
  for (bool (Parser::*get)(char*) const :
       {&Parser::GetVendorID, &Parser::GetProductID, &Parser::GetPreferredInterface,
        &Parser::GetDeviceName}) {
    EXPECT_TRUE((invalid.*get)(buffer));
    EXPECT_STREQ(buffer, "NULL");
  }
}

TEST_F(DeviceURIParserTest, ReadsAPropertyListFile) {
  std::string const path = std::string(model_lists::ModelsFolder()) + "/Model N.plist";
  CFStringRef const text =
      CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8);
  CFURLRef const url =
      CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false);
  CFRelease(text);
  CFPropertyListRef const list = Parser::CreatePropertyListFromXML(url);
  CFRelease(url);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(CFGetTypeID(list), CFDictionaryGetTypeID());
  // The value is borrowed from the dictionary, so it is read before the list is released.
  CFTypeRef const vendor =
      CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), CFSTR("VendorID"));
  SInt32 value = 0;
  ASSERT_NE(vendor, nullptr);
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(vendor), kCFNumberSInt32Type, &value));
  EXPECT_EQ(value, 1008);
  CFRelease(list);

  EXPECT_EQ(Parser::CreatePropertyListFromXML(nullptr), nullptr);
}

} // namespace
