// File URLs: a POSIX path, and reading the file it names into data.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Same tag check as for strings: the cast is valid only for an object created as a URL.
const QKCFURL* urlOf(CFURLRef url) {
  const QKCFObject* o = QKCFObjectOf(url);
  VANTREL_ASSERT(o->typeID == kQKCFURLTypeID);
  return static_cast<const QKCFURL*>(o);
}

// Reads a regular file whole, up to the size limit. Never blocks on a FIFO or a device: those
// are refused.
bool readFile(const char* path, std::vector<UInt8>& bytes, int* error) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the type check below
  // can refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    ::close(fd);
    return false;
  }
  // The type is taken from the open descriptor, so the object checked is the one read even if the
  // path is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return false;
  }
  size_t const limit = static_cast<size_t>(kQKCFURLMaxResourceSize);
  // The sign is tested before the cast, which would turn a negative size into a huge one, and the
  // limit before the reserve, which would otherwise follow whatever size is reported.
  if (st.st_size < 0 || static_cast<size_t>(st.st_size) > limit) {
    *error = EFBIG;
    ::close(fd);
    return false;
  }
  bytes.clear();
  bytes.reserve(static_cast<size_t>(st.st_size));
  UInt8 chunk[65536];
  for (;;) {
    // Reads until end of file rather than for st_size octets, so a file that has shrunk yields
    // what is there. A read interrupted by a signal is simply repeated.
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      *error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) {
      break;
    }
    // The file may have grown since it was measured.
    if (bytes.size() + static_cast<size_t>(n) > limit) {
      *error = EFBIG;
      ::close(fd);
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return true;
}

} // namespace

extern "C" {

CFTypeID CFURLGetTypeID(void) {
  return kQKCFURLTypeID;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory) {
  VANTREL_ASSERT(pathStyle == kCFURLPOSIXPathStyle);
  const std::string& path = QKCFStringText(filePath);
  // A path the file system cannot take names no file.
  if (path.empty() || path.find('\0') != std::string::npos) {
    return nullptr;
  }
  QKCFURL* url = new (std::nothrow) QKCFURL;
  if (url == nullptr) {
    return nullptr;
  }
  // The URL keeps its own copy of the path and no reference to filePath.
  url->path = path;
  url->isDirectory = isDirectory;
  return QKCFCounted(url);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle) {
  VANTREL_ASSERT(pathStyle == kCFURLPOSIXPathStyle);
  const std::string& path = urlOf(url)->path;
  return QKCFStringCreateFromValidUTF8(path.data(), path.size());
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
  const std::string& path = urlOf(url)->path;
  VANTREL_ASSERT(buffer != nullptr || maxBufLen == 0);
  // The terminator is copied too, so "/tmp" needs a maxBufLen of 5. On failure the buffer is not
  // written.
  if (maxBufLen <= 0 || path.size() >= static_cast<size_t>(maxBufLen)) {
    return false;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* data,
                                                 CFDictionaryRef* properties,
                                                 CFArrayRef desiredProperties, SInt32* errorCode) {
  const QKCFURL* u = urlOf(url);
  VANTREL_ASSERT(data != nullptr);
  VANTREL_ASSERT(properties == nullptr && desiredProperties == nullptr);
  *data = nullptr;
  // Created before the read so that the file's octets land directly in the object handed out,
  // without a second copy.
  QKCFData* d = new (std::nothrow) QKCFData;
  int error = 0;
  if (d == nullptr) {
    error = ENOMEM;
  } else if (!readFile(u->path.c_str(), d->bytes, &error)) {
    // Deleted directly, because the object has not yet been through QKCFCounted and nobody else
    // holds it.
    delete d;
    d = nullptr;
  }
  if (d == nullptr) {
    // A missing file or a non-directory in the path counts as not found, and EACCES or EPERM as an
    // access violation. The rest, such as a directory, an oversized file or lack of memory, become
    // the unknown error. *data stays null in each case.
    if (errorCode != nullptr) {
      *errorCode = error == ENOENT || error == ENOTDIR ? kCFURLResourceNotFoundError
                   : error == EACCES || error == EPERM ? kCFURLResourceAccessViolationError
                                                       : kCFURLUnknownError;
    }
    return false;
  }
  if (errorCode != nullptr) {
    *errorCode = 0;
  }
  *data = QKCFCounted(d);
  return true;
}

} // extern "C"
