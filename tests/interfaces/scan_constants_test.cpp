/*
 * Checks a shared library of constants in three ways, each fed by the one SCAN_CONSTANTS list:
 * static_assert compares declared types while compiling, one test loads the library and reads the
 * stored values through dlsym, and another parses the library's ELF image to compare the set of
 * exported names. A new row reaches all three checks, though the expected row count has to be
 * raised with it. SCAN_CONSTANTS_LIBRARY goes both to dlopen and to a plain file stream, so it
 * needs to be a path with a slash; a bare file name would be looked up in different places.
 */
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "vantrel_core/interfaces/scan_constants.h"

namespace {

// Every exported constant with its value and C type, as the interface contract gives them.
#define SCAN_CONSTANTS(X)                                                                          \
  X(VANTREL_SUCCESS, 0, uint32_t)                                                                  \
  X(INVALID_PARAMETER, 1, uint32_t)                                                                \
  X(INSUFFICIENT_RESOURCES, 2, uint32_t)                                                           \
  X(INVALID_STATE, 3, uint32_t)                                                                    \
  X(NOT_SUPPORTED, 4, uint32_t)                                                                    \
  X(transportUsb, 1, uint32_t)                                                                     \
  X(transportIP, 2, uint32_t)                                                                      \
  X(ADF_Simplex, 1, uint32_t)                                                                      \
  X(ADF_Duplex, 2, uint32_t)                                                                       \
  X(Platen, 3, uint32_t)                                                                           \
  X(TMA_Film, 4, uint32_t)                                                                         \
  X(TMA_Slide, 5, uint32_t)                                                                        \
  X(ColorSRGB, 1, uint32_t)                                                                        \
  X(ColorRGB, 2, uint32_t)                                                                         \
  X(ColorAdobeRGB, 3, uint32_t)                                                                    \
  X(ColorSYCC, 4, uint32_t)                                                                        \
  X(ColorAdobeYCC, 5, uint32_t)                                                                    \
  X(GreyScale, 6, uint32_t)                                                                        \
  X(ColorMFG1, 7, uint32_t)                                                                        \
  X(ColorMFG2, 8, uint32_t)                                                                        \
  X(ColorMFG3, 9, uint32_t)                                                                        \
  X(ColorMFG4, 10, uint32_t)                                                                       \
  X(Color_S3L, 11, uint32_t)                                                                       \
  X(dpi300, 1, uint32_t)                                                                           \
  X(dpi600, 2, uint32_t)                                                                           \
  X(dpi1200, 3, uint32_t)                                                                          \
  X(dpi2400, 4, uint32_t)                                                                          \
  X(Red, 1, uint32_t)                                                                              \
  X(Blue, 2, uint32_t)                                                                             \
  X(Green, 3, uint32_t)                                                                            \
  X(Mono, 4, uint32_t)                                                                             \
  X(rgbNTSC, 5, uint32_t)                                                                          \
  X(None, 1, uint32_t)                                                                             \
  X(JPEG, 2, uint32_t)                                                                             \
  X(TIFF, 3, uint32_t)                                                                             \
  X(Normal, 1, uint32_t)                                                                           \
  X(Rot180, 2, uint32_t)                                                                           \
  X(RowMirror, 3, uint32_t)                                                                        \
  X(VertInvert, 4, uint32_t)                                                                       \
  X(AdfStateEmpty, 1, uint32_t)                                                                    \
  X(AdfStateLoaded, 2, uint32_t)                                                                   \
  X(AdfStateJammed, 3, uint32_t)                                                                   \
  X(ScanVendorUndefined, 0, uint32_t)                                                              \
  X(ScanVendorToshiba, 1, uint32_t)                                                                \
  X(ScanVendorNEC, 2, uint32_t)                                                                    \
  X(ScanVendorSony, 3, uint32_t)                                                                   \
  X(ScanVendorLiteon, 4, uint32_t)                                                                 \
  X(ScanVendorCSI, 5, uint32_t)                                                                    \
  X(StitchOrientationNone, 1, uint32_t)                                                            \
  X(StitchOrientationBand, 2, uint32_t)                                                            \
  X(SpfEncryptionNone, 1, uint32_t)                                                                \
  X(UserReadyToScanIdle, 1, uint32_t)                                                              \
  X(UserReadyToScanWait, 2, uint32_t)                                                              \
  X(UserReadyToScanStart, 3, uint32_t)                                                             \
  X(TMAHolderOrientationUndefined, 0, int32_t)                                                     \
  X(TMAHolderOrientationFilm, 1, int32_t)                                                          \
  X(TMAHolderOrientationSlide, 2, int32_t)                                                         \
  X(TMAHolderOrientationBackingNotRemoved, -1, int32_t)                                            \
  X(TMAHolderOrientationUnknown, -2, int32_t)                                                      \
  X(TMAHolderOrientationUnplugged, -3, int32_t)                                                    \
  X(ColorLHC, 7, uint32_t)                                                                         \
  X(ColorLAB, 8, uint32_t)

// The header declares each with its width and signedness (unevaluated: nothing is linked).
#define CHECK_DECLARED_TYPE(name, value, type)                                                     \
  static_assert(std::is_same_v<decltype(name), const type>, #name " has the wrong type");
// The comparison is exact, so a lost const or an int32_t in place of uint32_t stops the build,
// with the row's name in the message.
SCAN_CONSTANTS(CHECK_DECLARED_TYPE)

struct Expected {
  const char* name;
  // Wide enough for the full range of either C type, so -3 and a large uint32_t both keep their
  // value.
  int64_t value;
  bool is_signed;
};

// X(TMAHolderOrientationUnplugged, -3, int32_t) becomes {"TMAHolderOrientationUnplugged", -3,
// true}, and the trailing comma separates it from the next row.
#define TABLE_ROW(name, value, type) {#name, value, std::is_signed_v<type>},
const Expected kConstants[] = {SCAN_CONSTANTS(TABLE_ROW)};

// Holds one dlopen handle per test: SetUp opens it, the body looks names up through it and
// TearDown closes it, so symbol addresses must not be kept past the test.
class ScanConstantsLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved function reference fail here rather than at a later call, and
    // RTLD_LOCAL keeps the library's names out of the global lookup scope, so they are reached
    // through handle_.
    handle_ = dlopen(SCAN_CONSTANTS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, and the handle is then still
    // null.
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }
  void* handle_ = nullptr;
};

TEST_F(ScanConstantsLibrary, EveryConstantHasItsValueAndSignedness) {
  // Pins the list's length, so that a dropped row is noticed even though the remaining rows would
  // still pass.
  EXPECT_EQ(std::size(kConstants), 62u);
  for (const Expected& c : kConstants) {
    SCOPED_TRACE(c.name);
    const void* symbol = dlsym(handle_, c.name);
    // Fatal, because the next statement dereferences the pointer; the first name not found ends
    // the loop and later rows go unchecked.
    ASSERT_NE(symbol, nullptr) << dlerror();
    // Signedness matters for the negative rows: -1 is stored as 0xFFFFFFFF, which read as uint32_t
    // would widen to 4294967295 and not match.
    int64_t read = c.is_signed ? int64_t{*static_cast<const int32_t*>(symbol)}
                               : int64_t{*static_cast<const uint32_t*>(symbol)};
    EXPECT_EQ(read, c.value);
  }
}

// The defined, globally bound names of the library's dynamic symbol table.
std::set<std::string> exported_symbols(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // Gives a pointer to size bytes at offset, or null if they do not lie wholly inside the image.
  // Size is compared with what remains after offset, since adding the two could wrap round and
  // pass.
  auto at = [&image](uint64_t offset, uint64_t size) -> const char* {
    return offset <= image.size() && size <= image.size() - offset ? image.data() + offset
                                                                   : nullptr;
  };
  Elf64_Ehdr header;
  const char* p = at(0, sizeof header);
  // An unopened file leaves the image empty and ends here too. ADD_FAILURE with a return is used
  // because the ASSERT macros need a function returning void.
  if (p == nullptr || std::memcmp(p, ELFMAG, SELFMAG) != 0 || p[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << path << " is not a 64-bit ELF file";
    return names;
  }
  // Copied out, here and for sections and symbols, because a file offset does not guarantee the
  // alignment these structures need.
  std::memcpy(&header, p, sizeof header);
  // Fills s with section header i and tells whether it lay inside the image; on false s is
  // untouched and, as the callers leave it uninitialized, must not be read.
  auto section = [&](unsigned i, Elf64_Shdr& s) {
    const char* q = at(header.e_shoff + uint64_t{i} * sizeof s, sizeof s);
    if (q != nullptr) {
      std::memcpy(&s, q, sizeof s);
    }
    return q != nullptr;
  };
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr symtab;
    Elf64_Shdr strtab;
    // The order counts: symtab has to be filled before its fields are read. For a dynamic symbol
    // table, sh_link is the index of the string table holding its names.
    if (!section(i, symtab) || symtab.sh_type != SHT_DYNSYM || !section(symtab.sh_link, strtab)) {
      continue;
    }
    for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= symtab.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      const char* q = at(symtab.sh_offset + off, sizeof sym);
      if (q == nullptr) {
        break;
      }
      std::memcpy(&sym, q, sizeof sym);
      unsigned bind = ELF64_ST_BIND(sym.st_info);
      // Undefined entries are imports, and the reserved null entry at index 0 drops out with them.
      // Weak definitions count as exports, as other modules can bind to them too.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) {
        continue;
      }
      const char* name = at(strtab.sh_offset + sym.st_name, 1);
      // The name has to start inside both the string table and the file, as the table's stated
      // size may reach beyond the image.
      if (sym.st_name >= strtab.sh_size || name == nullptr) {
        continue;
      }
      size_t room = image.size() - (strtab.sh_offset + sym.st_name);
      // The scan for the terminator ends at the string table's or the file's end, whichever is
      // nearer, so an unterminated name is cut there.
      std::string text(name, strnlen(name, std::min<size_t>(room, strtab.sh_size - sym.st_name)));
      // AddressSanitizer exports an ODR indicator beside each instrumented global.
      if (text.rfind("__odr_asan.", 0) != 0) {
        names.insert(text);
      }
    }
  }
  return names;
}

TEST(ScanConstantsExports, LibraryExportsExactlyTheConstants) {
  std::set<std::string> expected;
  for (const Expected& c : kConstants) {
    expected.insert(c.name);
  }
  // Set equality fails in both directions: for a constant that is not exported and for a further
  // symbol that is, such as a helper function left visible.
  EXPECT_EQ(exported_symbols(SCAN_CONSTANTS_LIBRARY), expected);
}

} // namespace
