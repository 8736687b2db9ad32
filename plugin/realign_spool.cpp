#include "plugin/realign_spool.h"

#include "plugin/common_utils.h"
#include "plugin/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// ---- FileWriter

FileWriter::FileWriter() : m_file(nullptr) {}

FileWriter::FileWriter(char* path) : m_file(nullptr) {
  if (path == nullptr || path[0] == '\0') {
    return;
  }
  int const fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  m_file = fdopen(fd, "w");
  if (m_file == nullptr) {
    close(fd);
  }
}

FileWriter::~FileWriter() {
  Close();
}

int FileWriter::WriteRawDatatoFile(unsigned char* bytes, long length) {
  if (m_file == nullptr) {
    return -1;
  }
  if (length <= 0) {
    return length == 0 ? 0 : -4;
  }
  std::size_t const wanted = static_cast<std::size_t>(length);
  return std::fwrite(bytes, 1, wanted, m_file) < wanted ? -4 : 0;
}

void FileWriter::Close() {
  if (m_file != nullptr) {
    std::fclose(m_file);
    m_file = nullptr;
  }
}

// ---- FileAccessor

FileAccessor::FileAccessor() : m_file(nullptr) {}

FileAccessor::FileAccessor(char* path) : m_file(nullptr) {
  if (path == nullptr || path[0] == '\0') {
    return;
  }
  int const fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  m_file = fdopen(fd, "r");
  if (m_file == nullptr) {
    close(fd);
  }
}

FileAccessor::~FileAccessor() {
  Close();
}

int FileAccessor::ReadRawFilefromfile(char* buffer, long* count) {
  if (m_file == nullptr || count == nullptr) {
    return -1;
  }
  std::size_t const wanted = *count > 0 ? static_cast<std::size_t>(*count) : 0;
  std::size_t const got = wanted != 0 ? std::fread(buffer, 1, wanted, m_file) : 0;
  if (got < wanted && !std::feof(m_file)) {
    return -4;
  }
  *count = static_cast<long>(got);
  return std::feof(m_file) ? 1 : 0;
}

void FileAccessor::Close() {
  if (m_file != nullptr) {
    std::fclose(m_file);
    m_file = nullptr;
  }
}

// ---- SpoolFolder

SpoolFolder::SpoolFolder() {
  m_folder[0] = m_source[0] = m_dest[0] = '\0';
}

SpoolFolder::~SpoolFolder() {
  Remove();
}

bool SpoolFolder::Create() {
  Remove();
  char pattern[sizeof m_folder];
  int const n = std::snprintf(pattern, sizeof pattern, "%s/vantrel-spool-%ld-XXXXXX",
                              Paths::TemporaryFolder(), static_cast<long>(getpid()));
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof pattern) {
    return false;
  }
  if (mkdtemp(pattern) == nullptr) {
    return false;
  }
  int const s = std::snprintf(m_source, sizeof m_source, "%s/%s", pattern, Paths::kSpoolSourceFile);
  int const d = std::snprintf(m_dest, sizeof m_dest, "%s/%s", pattern, Paths::kSpoolDestFile);
  if (s < 0 || static_cast<std::size_t>(s) >= sizeof m_source || d < 0 ||
      static_cast<std::size_t>(d) >= sizeof m_dest) {
    rmdir(pattern);
    m_source[0] = m_dest[0] = '\0';
    return false;
  }
  std::memcpy(m_folder, pattern, sizeof m_folder);
  return true;
}

void SpoolFolder::RemoveSource() {
  if (m_source[0] != '\0') {
    unlink(m_source);
  }
}

void SpoolFolder::RemoveDest() {
  if (m_dest[0] != '\0') {
    unlink(m_dest);
  }
}

void SpoolFolder::Remove() {
  if (!Exists()) {
    return;
  }
  RemoveSource();
  RemoveDest();
  rmdir(m_folder);
  m_folder[0] = m_source[0] = m_dest[0] = '\0';
}

// ---- the transform over the spool

namespace RealignSpool {

bool TransformTakesDepth(Vantrel::Long bitsPerPixel) {
  return bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32 || bitsPerPixel == 48 ||
         bitsPerPixel == 64;
}

bool OpenTransform(void** handle, IP_IMAGE_TRAITS* traits, Vantrel::ULong columns,
                   Vantrel::ULong maxOffset) {
  *handle = nullptr;
  if ((realignTbl.openXform(handle) & XFORM_DONE) == 0) {
    *handle = nullptr;
    return false;
  }
  std::uintptr_t spec[XFORM_INFO_WORDS] = {columns, maxOffset, 0, 0, 0, 0, 0, 0};
  if ((realignTbl.setDefaultInputTraits(*handle, traits) & XFORM_FATAL) != 0 ||
      (realignTbl.setXformSpec(*handle, spec, nullptr) & XFORM_FATAL) != 0) {
    CloseTransform(handle);
    return false;
  }
  return true;
}

void CloseTransform(void** handle) {
  if (*handle != nullptr) {
    realignTbl.closeXform(*handle);
    *handle = nullptr;
  }
}

namespace {

struct WorkBuffers {
  unsigned char* in = nullptr;
  unsigned char* out = nullptr;
  ~WorkBuffers() {
    MSD_array_delete(in);
    MSD_array_delete(out);
  }
};

// Writes the row the convert put at `outPtr` and moves on in the output buffer.
bool WriteRow(FileWriter& dest, unsigned char* buffer, std::size_t size, unsigned char*& outPtr,
              std::size_t& outSpace, std::size_t outUsed) {
  if (dest.WriteRawDatatoFile(outPtr, static_cast<long>(outUsed)) != 0) {
    return false;
  }
  outPtr += outUsed;
  outSpace -= outUsed;
  if (outSpace == 0) {
    outSpace = size;
    outPtr = buffer;
  }
  return true;
}

} // namespace

ConvertReport ConvertSpool(void* handle, IP_IMAGE_TRAITS const& traits, FileAccessor& source,
                           FileWriter& dest) {
  ConvertReport report{ConvertEnd::done, 0, 0};
  std::size_t const pixels = traits.iPixelsPerRow > 0 ? traits.iPixelsPerRow : 0;
  std::size_t const components = traits.iComponentsPerPixel > 0 ? traits.iComponentsPerPixel : 0;
  // Eight rows of whole-byte pixels.
  std::size_t const size = pixels * components * 8;
  WorkBuffers work;
  if (size == 0 || size > static_cast<std::size_t>(0x7FFFFFFF)) {
    report.end = ConvertEnd::dest_failed;
    return report;
  }
  work.in = static_cast<unsigned char*>(MSD_array_new(size));
  work.out = static_cast<unsigned char*>(MSD_array_new(size));
  if (work.in == nullptr || work.out == nullptr) {
    report.end = ConvertEnd::dest_failed;
    return report;
  }

  long inLength = static_cast<long>(size);
  if (source.ReadRawFilefromfile(reinterpret_cast<char*>(work.in), &inLength) < 0) {
    report.end = ConvertEnd::source_failed;
    return report;
  }
  if (inLength == 0) {
    report.end = ConvertEnd::empty;
    return report;
  }
  std::size_t inUsed = 0, inNext = 0, outUsed = 0, outPos = 0;
  IP_IMAGE_TRAITS inTraits, outTraits;
  if ((realignTbl.getActualTraits(handle, static_cast<std::size_t>(inLength), work.in, &inUsed,
                                  &inNext, &inTraits, &outTraits) &
       XFORM_FATAL) != 0) {
    report.end = ConvertEnd::fatal;
    return report;
  }
  unsigned char* inPtr = work.in;
  unsigned char* outPtr = work.out;
  std::size_t outSpace = size;

  // The main loop: rows from the source, until the source brings no more.
  for (;;) {
    std::uint32_t const r =
        realignTbl.convert(handle, static_cast<std::size_t>(inLength), inPtr, &inUsed, &inNext,
                           outSpace, outPtr, &outUsed, &outPos) &
        0xFFFF;
    if (r & XFORM_FATAL) {
      CommonUtils::WriteLog("********Fatal Error*********\n");
      report.end = ConvertEnd::fatal;
      return report;
    }
    bool const consumed = (r & XFORM_ROW_CONSUMED) != 0;
    if (consumed) {
      CommonUtils::WriteLog("----------row consumed------------\n");
      ++report.rowsIn;
      CommonUtils::WriteLog("InputUsed = %d %d ------result = %d\n", static_cast<int>(inUsed),
                            static_cast<int>(report.rowsIn), static_cast<int>(r));
      inPtr += inUsed;
      inLength -= static_cast<long>(inUsed);
    }
    // The produced row is written before the refill decision, so that no row is lost.
    if (r & XFORM_ROW_PRODUCED) {
      ++report.rowsOut;
      CommonUtils::WriteLog("----------row produced------------\n");
      CommonUtils::WriteLog("output = %d outrow = %d-----OutputThisPos = %d result = %d\n",
                            static_cast<int>(outUsed), static_cast<int>(report.rowsOut),
                            static_cast<int>(outPos), static_cast<int>(r));
      if (!WriteRow(dest, work.out, size, outPtr, outSpace, outUsed)) {
        report.end = ConvertEnd::dest_failed;
        return report;
      }
    }
    if (r & XFORM_DONE) {
      return report;
    }
    if (!consumed) {
      // No flag that moves anything: the transform can do no more with this input.
      report.end = ConvertEnd::fatal;
      return report;
    }
    if (inLength == 0) {
      CommonUtils::WriteLog("----------Buffer Length is zero------------ \n");
      inLength = static_cast<long>(size);
      CommonUtils::WriteLog("----------Buffer Length is  %ld------------ \n",
                            static_cast<long>(size));
      if (source.ReadRawFilefromfile(reinterpret_cast<char*>(work.in), &inLength) < 0) {
        report.end = ConvertEnd::source_failed;
        return report;
      }
      inPtr = work.in;
      if (inLength == 0) {
        break;
      }
    }
  }

  // The flush: the rows the ring still owes.
  for (;;) {
    std::uint32_t const r =
        realignTbl.convert(handle, static_cast<std::size_t>(inLength), nullptr, &inUsed, &inNext,
                           outSpace, outPtr, &outUsed, &outPos) &
        0xFFFF;
    if (r & XFORM_DONE) {
      CommonUtils::WriteLog("output = %d %d-----OutputThisPos = %d outBufferLen = %d result = %d\n",
                            static_cast<int>(outUsed), static_cast<int>(report.rowsOut),
                            static_cast<int>(outPos), static_cast<int>(outSpace),
                            static_cast<int>(r));
      return report;
    }
    if (r & XFORM_FATAL) {
      report.end = ConvertEnd::fatal;
      return report;
    }
    if (r & XFORM_ROW_PRODUCED) {
      ++report.rowsOut;
      if (!WriteRow(dest, work.out, size, outPtr, outSpace, outUsed)) {
        report.end = ConvertEnd::dest_failed;
        return report;
      }
      CommonUtils::WriteLog(
          "output = %d %d-----OutputThisPos = %d outBufferLen = %ld result = %d\n",
          static_cast<int>(outUsed), static_cast<int>(report.rowsOut), static_cast<int>(outPos),
          static_cast<long>(outSpace), static_cast<int>(r));
    }
  }
}

ServeResult Serve(FileAccessor* reader, char* destination, Vantrel::ULong size,
                  Vantrel::ULong& count) {
  count = 0;
  if (reader == nullptr) {
    return ServeResult::failed;
  }
  long n = static_cast<long>(size);
  int const rc = reader->ReadRawFilefromfile(destination, &n);
  CommonUtils::WriteLog("\n\n\n------------------------------Read from the "
                        "file----------------Err = %d Buffer Len = %d \n\n\n",
                        rc, static_cast<int>(rc < 0 ? 0 : n));
  if (rc < 0) {
    return ServeResult::failed;
  }
  count = static_cast<Vantrel::ULong>(n);
  return rc == 1 ? ServeResult::end : ServeResult::more;
}

} // namespace RealignSpool
