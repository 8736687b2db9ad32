#pragma once

// The scan command's options, as the user gave them.

#include <string>

struct ScanOptions {
  std::string device;
  std::string source;
  std::string mode = "Color";
  bool has_resolution = false;
  long resolution = 0;
  long left = -1, top = -1, width = -1, height = -1;
  std::string output;
  std::string format;        // png or pnm
  bool batch = false;        // every page of the job, each into a file of its own
  std::string batch_pattern; // holds one %d
  bool progress = false;
  bool all_options = false;
};

// Reads the command line. 0 to go on, -1 when the command is done (help shown), otherwise the
// exit status, with a message on standard error.
int ParseScanOptions(int argc, char** argv, ScanOptions& options);

// The file of page `number` of a batch: the pattern with its %d replaced (and %% made %).
std::string BatchFileName(std::string const& pattern, unsigned number);

extern char const* const kProgram;
