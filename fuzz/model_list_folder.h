#pragma once

// A folder of device-detail lists of the fuzz target's own, made once from a mkdtemp pattern and
// set as the plug-in's lists folder, with the one list the target writes in it; both are removed
// when the process ends. Failing to make or write them ends the run: that is no finding.

#include "plugin/paths.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_support {

inline std::string& model_list_path() {
  static std::string path;
  return path;
}

inline void remove_model_list_folder() {
  std::string const& path = model_list_path();
  std::remove(path.c_str());
  std::remove(path.substr(0, path.rfind('/')).c_str());
}

// On the first call makes the folder from `pattern` and sets it as the lists folder; the path of
// the list `file_name` in it.
inline std::string const& model_list_folder(char const* pattern, char const* file_name) {
  static bool const prepared = [pattern, file_name] {
    std::string folder = pattern;
    if (mkdtemp(&folder[0]) == nullptr) {
      std::abort();
    }
    model_list_path() = folder + "/" + file_name;
    std::atexit(remove_model_list_folder);
    Paths::SetDeviceDetailFolderForTesting(folder.c_str());
    return true;
  }();
  (void)prepared;
  return model_list_path();
}

// Writes `size` octets as the list at `path`.
inline void write_model_list(std::string const& path, void const* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || (size != 0 && std::fwrite(data, 1, size, file) != size)) {
    std::abort();
  }
  std::fclose(file);
}

} // namespace fuzz_support
