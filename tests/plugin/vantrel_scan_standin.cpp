// The stand-in never builds a session object: the dispatcher and the scan API only pass the
// handle on, so the handle is the address of a private block and every operation works on the
// script.
#include "tests/plugin/vantrel_scan_standin.h"

#include <cstddef>
#include <cstring>

#include "plugin/vantrel_scan.h"

namespace {

// All fields start at zero, which means no session, no failures and an empty page. Two need
// another start: with readResult at 0 every read would look failed, and the feeder state begins at
// 1.
VantrelScanStandInScript g_script = [] {
  VantrelScanStandInScript script;
  std::memset(&script, 0, sizeof script);
  script.readResult = 1;
  script.adfState = 1;
  return script;
}();

alignas(alignof(std::max_align_t)) unsigned char g_handle[64];

// The block holds no VantrelScan object, so the pointer serves for comparing and passing on; the
// member functions below must not touch members of their own.
VantrelScan* handle() {
  return reinterpret_cast<VantrelScan*>(g_handle);
}

} // namespace

// C linkage and default visibility keep the plain name exported, so a test can find it in the
// loaded bundle and reach the same script the session functions use.
extern "C" __attribute__((visibility("default"))) VantrelScanStandInScript* VantrelScanStandIn() {
  return &g_script;
}

// An open session is returned whatever the URI is, even null. The count of a new session starts at
// 0, so the caller has to call Retain for each open.
VantrelScan* VantrelScan::GetVantrelScanInstance(char* uri) {
  if (g_script.sessionOpen != 0) {
    return handle();
  }
  if (uri == nullptr) {
    return nullptr;
  }
  ++g_script.instanceLookups;
  // Copies at most 255 bytes and leaves the last byte at its initial zero, so the text stays
  // terminated. It runs before the failure check, so a failed open records its URI too.
  std::strncpy(g_script.lastUri, uri, sizeof g_script.lastUri - 1);
  if (g_script.openFails != 0) {
    return nullptr;
  }
  g_script.sessionOpen = 1;
  g_script.refCount = 0;
  ++g_script.sessionsOpened;
  return handle();
}

void VantrelScan::Retain() {
  ++g_script.refCount;
}

void VantrelScan::Release() {
  if (--g_script.refCount == 0) {
    g_script.sessionOpen = 0;
    ++g_script.sessionsClosed;
  }
}

// The flags are reset even when the start reports a failure. readResult and endOfJob are left
// alone, so a failed read outlasts a new page.
int VantrelScan::StartPage() {
  ++g_script.startPageCalls;
  g_script.endOfPage = 0;
  g_script.jobCancelled = 0;
  g_script.pageOffset = 0;
  return g_script.startPageException;
}

int VantrelScan::CancelJob() {
  ++g_script.cancelCalls;
  g_script.jobCancelled = 1;
  return g_script.cancelException;
}

namespace {
// The next piece of the page, at most size bytes from the page's offset on; count 0 when the
// read fails.
uint8_t const* serve(Vantrel::ULong size, Vantrel::ULong& count) {
  ++g_script.readCalls;
  g_script.lastReadSize = size;
  count = 0;
  if (g_script.failRead != 0) {
    g_script.readResult = 0;
    return nullptr;
  }
  // A page length beyond the array is served as an empty page instead of reading past its end.
  uint32_t length = g_script.pageLength <= sizeof g_script.page ? g_script.pageLength : 0;
  // The offset is capped at the length so that the unsigned subtraction cannot wrap. With length
  // 10000, offset 8192 and size 4096, 1808 bytes are left and served, and the new offset of 10000
  // ends the page.
  uint32_t left = length - (g_script.pageOffset <= length ? g_script.pageOffset : length);
  uint32_t n = size < left ? size : left;
  uint8_t const* at = g_script.page + g_script.pageOffset;
  g_script.pageOffset += n;
  count = n;
  if (g_script.pageOffset >= length) {
    g_script.endOfPage = 1;
  }
  // Set after the piece is taken, so a cancelled read still returns its bytes and count.
  if (g_script.cancelOnRead != 0) {
    g_script.jobCancelled = 1;
  }
  return at;
}
} // namespace

void VantrelScan::ReadBuffer(char* destination, Vantrel::ULong size, Vantrel::ULong& count) {
  uint8_t const* at = serve(size, count);
  if (count > 0) {
    std::memcpy(destination, at, count);
  }
}

bool VantrelScan::ReadBufferInPlace(Vantrel::ULong size, char const*& bytes,
                                    Vantrel::ULong& count) {
  // Returns true after a failed read as well; the caller learns of the failure from GetReadResult
  // and gets a null pointer with count 0.
  uint8_t const* at = serve(size, count);
  bytes = count > 0 ? reinterpret_cast<char const*>(at) : nullptr;
  return true;
}

// The stand-in's bytes are its script's: the host always gets a copy.
CFDataRef VantrelScan::LendFrame(char const*, Vantrel::ULong) {
  return nullptr;
}

Vantrel::Long VantrelScan::GetReadResult() {
  return g_script.readResult;
}
Vantrel::Long VantrelScan::IsendOfPage() {
  return g_script.endOfPage;
}
Vantrel::Long VantrelScan::IsjobCancelled() {
  return g_script.jobCancelled;
}
Vantrel::Long VantrelScan::IsendOfJob() {
  return g_script.endOfJob;
}

void VantrelScan::GetKavriScanCapabilities(KvScanDeviceCapabilities& capabilities) {
  ++g_script.capabilityCalls;
  std::memcpy(&capabilities, &g_script.capabilities, sizeof capabilities);
}

void VantrelScan::SetKavriScanParameters(KvScanSettings settings) {
  ++g_script.settingsCalls;
  g_script.lastSettings = settings;
}

int VantrelScan::SubmitJob(Vantrel::ULong& result) {
  ++g_script.submitCalls;
  // On failure the result is left as the caller had it, so the return value must be checked first.
  if (g_script.submitException != 0) {
    return 1;
  }
  result = g_script.submitStatus;
  return 0;
}

Vantrel::ULong VantrelScan::IsADFLoaded() {
  ++g_script.adfCalls;
  return g_script.adfState;
}

int VantrelScan::GetBufferInfo(Vantrel::ULong& pixelWidth, Vantrel::ULong& pixelHeight,
                               Vantrel::ULong& bytesPerLine) {
  ++g_script.bufferInfoCalls;
  pixelWidth = g_script.bufferInfo.m_pixelWidth;
  pixelHeight = g_script.bufferInfo.m_pixelHeight;
  bytesPerLine = g_script.bufferInfo.m_bytesPerLine;
  return 0;
}

int VantrelScan::QueryTMAOrientation(Vantrel::Long& orientation) {
  ++g_script.tmaCalls;
  if (g_script.tmaException != 0) {
    return 1;
  }
  orientation = g_script.tmaOrientation;
  return 0;
}

int VantrelScan::GetSpfFileEncryption() {
  ++g_script.spfCalls;
  return g_script.spfUnencrypted;
}

Vantrel::ULong VantrelScan::GetSpfFileLength() {
  // A length beyond the array counts as no file, which keeps readers of GetSpfFileData within its
  // bounds.
  return g_script.spfLength <= sizeof g_script.spf ? g_script.spfLength : 0;
}

char const* VantrelScan::GetSpfFileData() {
  return reinterpret_cast<char const*>(g_script.spf);
}
