#include "vantrel_core/plax/vantrel/properties.h"

#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Splits a "-D" option the way the adapter hands it over: name up to '=', the rest the value,
// and an option without '=' an empty value.
void put_option(_Vantrel_Properties& properties, std::string const& option) {
  std::string body = option.substr(2);
  std::size_t equals = body.find('=');
  std::string name = body.substr(0, equals);
  std::string value = equals == std::string::npos ? std::string() : body.substr(equals + 1);
  properties.put(_Vantrel_String(name.c_str()), _Vantrel_String(value.c_str()));
}

TEST(Properties, FromDefineOptions) {
  vantrel_test::LeakCheck leaks;
  {
    _Vantrel_Properties properties;
    for (char const* option : {"-DIOR_DIRECTORY=/tmp/a", "-DVP_DOMAIN=lab", "-DEMPTY",
                               "-DIOR_DIRECTORY=/tmp/b", "-DX=a=b"}) {
      put_option(properties, option);
    }
    struct Case {
      char const* name;
      char const* value; // null: missing
    };
    Case const cases[] = {
        {"IOR_DIRECTORY", "/tmp/b"}, // the second put replaced the first
        {"VP_DOMAIN", "lab"},
        {"EMPTY", ""}, // set without a value: found, and empty
        {"X", "a=b"},
        {"MSD_REGISTRY", nullptr},
        {"vp_domain", nullptr}, // names are case-sensitive
    };
    for (Case const& c : cases) {
      char const* got = properties.get(c.name);
      if (c.value == nullptr) {
        EXPECT_EQ(got, nullptr) << c.name;
        EXPECT_STREQ(properties.get(c.name, "fallback"), "fallback") << c.name;
      } else {
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_STREQ(got, c.value) << c.name;
        EXPECT_STREQ(properties.get(c.name, "fallback"), c.value) << c.name;
      }
    }
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(Properties, ReplacingKeepsOneEntry) {
  _Vantrel_Properties properties;
  properties.put("A", "1");
  properties.put("B", "2");
  properties.put("A", "3");
  EXPECT_STREQ(properties.get("A"), "3");
  EXPECT_STREQ(properties.get("B"), "2");
  vantrel_test::LeakCheck leaks;
  properties.put("A", "4");
  EXPECT_LE(leaks.gained(), 0); // no second node
}

} // namespace
