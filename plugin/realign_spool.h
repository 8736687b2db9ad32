#pragma once

// The pieces of a realigned job that need no device: the spool files and their small file
// classes, the private folder that holds them, the run of the realignment transform over the
// spooled job, and the serving of the realigned file.

#include "oslayer/msd_alloc.h"
#include "plugin/imaging/image_traits.h"
#include "plugin/imaging/xform.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstdio>

// Writes one file. Opening creates or truncates it with mode 0600 and follows no link.
class FileWriter {
public:
  MSD_ALLOCATION_OPERATORS

  FileWriter();
  // On failure holds no file.
  explicit FileWriter(char* path);
  ~FileWriter();
  FileWriter(FileWriter const&) = delete;
  FileWriter& operator=(FileWriter const&) = delete;

  // -1 when no file is held, -4 when fewer bytes were written, else 0.
  int WriteRawDatatoFile(unsigned char* bytes, long length);
  void Close();

private:
  std::FILE* m_file;
};

// Reads one file, following no link.
class FileAccessor {
public:
  MSD_ALLOCATION_OPERATORS

  FileAccessor();
  // On failure holds no file.
  explicit FileAccessor(char* path);
  ~FileAccessor();
  FileAccessor(FileAccessor const&) = delete;
  FileAccessor& operator=(FileAccessor const&) = delete;

  // Reads up to *count bytes. -1 (count untouched) when no file is held; -4 (count untouched)
  // when fewer bytes came before the end of the file; otherwise *count = bytes read and 1 when
  // the end of the file has been reached, else 0.
  int ReadRawFilefromfile(char* buffer, long* count);
  void Close();

private:
  std::FILE* m_file;
};

// A private folder (mode 0700, made with mkdtemp in the temporary folder) for the two spool
// files of one job. Its name holds the process id: "vantrel-spool-<pid>-XXXXXX".
class SpoolFolder {
public:
  MSD_ALLOCATION_OPERATORS

  SpoolFolder();
  // Removes the files and the folder.
  ~SpoolFolder();
  SpoolFolder(SpoolFolder const&) = delete;
  SpoolFolder& operator=(SpoolFolder const&) = delete;

  // Makes a new folder (an earlier one is removed first); false when it cannot be made.
  bool Create();
  bool Exists() const { return m_folder[0] != '\0'; }
  char const* Folder() const { return m_folder; }
  // The full paths of "Source.raw" and "Dest.raw" in the folder; empty without a folder.
  char* SourcePath() { return m_source; }
  char* DestPath() { return m_dest; }
  void RemoveSource();
  void RemoveDest();
  // Removes both files and the folder.
  void Remove();

private:
  char m_folder[4096];
  char m_source[4096];
  char m_dest[4096];
};

namespace RealignSpool {

// Whether the realignment transform realigns images of `bitsPerPixel`: 8, 24, 32, 48 and 64.
// It refuses every other depth at its first row, so jobs of another depth take the plain path.
bool TransformTakesDepth(Vantrel::Long bitsPerPixel);

// Opens the realignment transform (entry 0) into *handle and hands it the traits (entry 1) and
// the set-up words {columns, maxOffset, 0, 0, 0, 0, 0, 0} (entry 2); the transform takes the
// table from AlignTable. False, with *handle closed and null, when any entry fails.
bool OpenTransform(void** handle, IP_IMAGE_TRAITS* traits, Vantrel::ULong columns,
                   Vantrel::ULong maxOffset);
void CloseTransform(void** handle);

enum class ConvertEnd {
  done,          // the transform said done: every row of the image is written
  empty,         // the source brought no bytes: nothing is written
  fatal,         // the transform answered fatal: the rows produced before are written
  source_failed, // a read of the source failed
  dest_failed,   // a write of the destination failed, or no work buffer
};

struct ConvertReport {
  ConvertEnd end;
  Vantrel::ULong rowsIn;
  Vantrel::ULong rowsOut;
};

// Runs an opened realignment transform over the source, eight rows of whole-byte pixels at a
// time, into the destination, and flushes it. Every produced row is written before more input
// is read, and the run ends on an empty or unreadable source.
ConvertReport ConvertSpool(void* handle, IP_IMAGE_TRAITS const& traits, FileAccessor& source,
                           FileWriter& dest);

enum class ServeResult {
  more,   // the bytes read, more follow
  end,    // the bytes read are the last of the file
  failed, // nothing read
};

// Reads up to `size` bytes of the realigned file into `destination`; count = bytes read (0 when
// the read failed).
ServeResult Serve(FileAccessor* reader, char* destination, Vantrel::ULong size,
                  Vantrel::ULong& count);

} // namespace RealignSpool
