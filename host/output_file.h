#pragma once

// Where an image goes. A regular file (or a missing one) appears only once it is whole: the image
// is written to a temporary file beside it and renamed over it. A symbolic link is followed to
// its target, which is then treated the same way. Anything else that exists (a device, a FIFO)
// is written in place, and so is standard output. Every write and close failure is reported.

#include <cstdio>
#include <string>

class OutputFile {
public:
  // An empty path is the descriptor `standard_output`, which the object then owns.
  OutputFile(std::string path, int standard_output);
  OutputFile(OutputFile const&) = delete;
  OutputFile& operator=(OutputFile const&) = delete;
  ~OutputFile() { Discard(); }

  // False with `error` set when the place cannot be written.
  bool Open(std::string& error);
  std::FILE* file() const { return m_file; }
  // Flushes, closes and, for a temporary file, renames it into place. False with `error` set
  // (and nothing in place) when any of it fails or the command is being abandoned.
  bool Commit(std::string& error);
  // Closes and removes the temporary file, if any.
  void Discard();

  // What the user named: the path, or "standard output".
  std::string Name() const { return m_path.empty() ? "standard output" : m_path; }

private:
  std::string m_path;
  int m_standard_output;
  std::string m_target; // where the image ends: m_path with its links followed
  std::string m_temp;   // the temporary file, empty when writing in place
  std::FILE* m_file = nullptr;
};

// The images committed so far.
unsigned CommittedOutputFiles();

// Called by the thread that ends the command while the scan still runs: removes every temporary
// file and makes every later Commit fail, so that no partial image stays and none appears. The
// images committed before it.
unsigned AbandonOutputFiles();
