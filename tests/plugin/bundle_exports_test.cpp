// The bundle's dynamic symbol table, as `nm -D --defined-only` shows it: the factory, the scan
// API and the scan constants, and nothing else (the test variant adds its script).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> DefinedDynamicSymbols(std::string const& path) {
  std::set<std::string> names;
  std::string command = "nm -D --defined-only '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return names;
  }
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // "<address> <type> <name>"
    if (fields >> address >> type >> name) {
      names.insert(name);
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

// The factory, the scan API and every constant the generated header declares.
std::set<std::string> ProductExports() {
  std::set<std::string> names = {
      "VANtrelScanFactoryFunction",  "KvScanStart",       "KvScanStop",
      "KvScanGetDeviceCapabilities", "KvScanSubmitJob",   "KvScanReadBuffer",
      "KvScanGetParameter",          "KvScanSetParameter"};
  std::ifstream header(VANTREL_SCAN_CONSTANTS_HEADER);
  size_t constants = 0;
  // "extern const <type> <name> __attribute__((visibility("default")));"
  for (std::string line; std::getline(header, line);) {
    std::istringstream words(line);
    std::string storage, qualifier, type, name;
    if (words >> storage >> qualifier >> type >> name && storage == "extern" &&
        qualifier == "const") {
      names.insert(name);
      ++constants;
    }
  }
  EXPECT_GT(constants, 0u) << "no constants in " << VANTREL_SCAN_CONSTANTS_HEADER;
  EXPECT_EQ(names.count("TMA_Film"), 1u);
  return names;
}

TEST(BundleExports, TestVariantExportsTheProductsSymbolsAndItsScript) {
  std::set<std::string> expected = ProductExports();
  expected.insert("VantrelScanStandIn");
  EXPECT_EQ(DefinedDynamicSymbols(VANTREL_STANDIN_BUNDLE), expected);
}

#ifdef VANTREL_PRODUCT_BUNDLE
TEST(BundleExports, ProductExportsOnlyTheFactoryTheScanApiAndTheConstants) {
  EXPECT_EQ(DefinedDynamicSymbols(VANTREL_PRODUCT_BUNDLE), ProductExports());
}
#endif

} // namespace
