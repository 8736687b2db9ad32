/*
 * Turns calls on an opaque session handle into calls on VantrelScan, and its answers into the
 * host's result codes. A read first passes a gate built on the state that earlier reads left, then
 * moves bytes, and then derives its code and length from the state after the read. Both read
 * functions share these two steps, so they report failure, cancel and end of page alike. Each
 * entry tests the session for null before casting it, but the answer to a null session differs:
 * stopping succeeds, while starting and submitting give the general error.
 */
#include "plugin/scan_api.h"

#include <cstring>

#include "plugin/common_utils.h"
#include "plugin/vantrel_scan.h"

namespace {

VantrelScan* as_session(void* session) {
  return static_cast<VantrelScan*>(session);
}

// The device's answer to a submission, as the host's code.
kKvXError submission_code(Vantrel::ULong status) {
  // A status above 4 has no code of its own: 7, for example, falls to the default and becomes the
  // general error.
  switch (status) {
  case 0: // VANTREL_SUCCESS
    return kKvXSuccess;
  case 1: // INVALID_PARAMETER
    return kKvXErrorParameter;
  case 2: // INSUFFICIENT_RESOURCES
    return kKvXErrorInsufficientResources;
  case 3: // INVALID_STATE
    return kKvXErrorInvalidState;
  case 4: // NOT_SUPPORTED
    return kKvXErrorNotSupported;
  default:
    return kKvXErrorGeneral;
  }
}

// Whether a read may take bytes: the reads so far succeeded and the page and job go on.
bool readable(VantrelScan* scan) {
  // GetReadResult is nonzero while reads succeed, the reverse of calls such as StartPage, where
  // zero is success. When the gate is shut the callers still go through read_outcome with a count
  // of 0, which names the reason.
  return scan->GetReadResult() != 0 && scan->IsendOfPage() == 0 && scan->IsjobCancelled() == 0;
}

// The code of a read that delivered count bytes, and the length the host is told.
kKvXError read_outcome(VantrelScan* scan, Vantrel::ULong count, int32_t* length) {
  *length = static_cast<int32_t>(count);
  // The order of the tests sets the precedence: a failed read hides a cancel, and a cancel hides
  // an end of page. With a count of 512 and both the cancel and the end of page set, the host gets
  // job cancelled and a length of 0.
  if (scan->GetReadResult() == 0) {
    *length = 0;
    return kKvXErrorGeneral;
  }
  if (scan->IsjobCancelled() != 0) {
    *length = 0;
    return kKvXErrorJobCancelled;
  }
  // The end of page keeps its length, because the last bytes of a page can arrive together with
  // this code.
  return scan->IsendOfPage() != 0 ? kKvXErrorEndOfPage : kKvXSuccess;
}

} // namespace

kKvXError KvScanReadBufferInPlace(void* session, int32_t size, char const** bytes, int32_t* length,
                                  bool* inPlace) {
  *bytes = nullptr;
  *length = 0;
  *inPlace = true;
  kKvXError result = kKvXSuccess;
  if (session == nullptr) {
    result = kKvXErrorNoSession;
  } else {
    VantrelScan* scan = as_session(session);
    Vantrel::ULong count = 0;
    // The in-place read runs only past the gate. With the gate shut inPlace stays true, so the
    // caller makes no second attempt and gets the reason from read_outcome.
    if (readable(scan) &&
        !scan->ReadBufferInPlace(static_cast<Vantrel::ULong>(size), *bytes, count)) {
      *inPlace = false;
      return kKvXSuccess;
    }
    result = read_outcome(scan, count, length);
    // A failure, a cancel or an empty read must not leave the caller a pointer into the session's
    // buffer.
    if (*length == 0) {
      *bytes = nullptr;
    }
  }
  CommonUtils::WriteLog("KvScanReadBuffer................. Kavri Interface::VANtrel Plugin\n");
  return result;
}

CFDataRef KvScanLendFrame(void* session, char const* bytes, int32_t length) {
  // The length is tested while it is still signed: -1 cast to the unsigned type would become a
  // huge count.
  if (session == nullptr || bytes == nullptr || length <= 0) {
    return nullptr;
  }
  return as_session(session)->LendFrame(bytes, static_cast<Vantrel::ULong>(length));
}

extern "C" {

kKvXError KvScanStart(void* session) {
  if (session == nullptr) {
    return kKvXErrorGeneral;
  }
  return as_session(session)->StartPage() != 0 ? kKvXErrorGeneral : kKvXSuccess;
}

kKvXError KvScanStop(void* session) {
  if (session == nullptr) {
    // Without a session there is no job to cancel, so the stop counts as done.
    return kKvXSuccess;
  }
  VantrelScan* scan = as_session(session);
  // Only the end of a job's last page leaves nothing to cancel: after any other page the device
  // still holds the job, and the next submission must reach it.
  if (scan->IsendOfPage() != 0 && scan->IsendOfJob() != 0) {
    return kKvXSuccess;
  }
  return scan->CancelJob() != 0 ? kKvXErrorGeneral : kKvXSuccess;
}

kKvXError KvScanGetDeviceCapabilities(void* session, KvScanDeviceCapabilities* capabilities) {
  if (session == nullptr) {
    return kKvXErrorNoSession;
  }
  as_session(session)->GetKavriScanCapabilities(*capabilities);
  return kKvXSuccess;
}

kKvXError KvScanSubmitJob(void* session, KvScanSettings* settings) {
  if (session == nullptr) {
    return kKvXErrorGeneral;
  }
  VantrelScan* scan = as_session(session);
  // The settings go into the session first, because SubmitJob is given none of its own.
  scan->SetKavriScanParameters(*settings);
  Vantrel::ULong status = 0;
  // Two kinds of failure are kept apart. A nonzero return means the call itself failed and status
  // is not looked at; a zero return leaves the verdict to status, so 0 with a status of 3 gives
  // invalid state.
  if (scan->SubmitJob(status) != 0) {
    return kKvXErrorGeneral;
  }
  return submission_code(status);
}

kKvXError KvScanReadBuffer(void* session, char** buffer, int32_t size, int32_t* length) {
  kKvXError result = kKvXSuccess;
  if (session == nullptr) {
    result = kKvXErrorNoSession;
  } else {
    VantrelScan* scan = as_session(session);
    Vantrel::ULong count = 0;
    if (readable(scan)) {
      scan->ReadBuffer(*buffer, static_cast<Vantrel::ULong>(size), count);
    }
    result = read_outcome(scan, count, length);
  }
  CommonUtils::WriteLog("KvScanReadBuffer................. Kavri Interface::VANtrel Plugin\n");
  return result;
}

kKvXError KvScanGetParameter(void* session, KvScanParametertype type, void* value) {
  if (session == nullptr) {
    return kKvXErrorNoSession;
  }
  VantrelScan* scan = as_session(session);
  // The type fixes what value must point to: one byte for the ADF and XPA states, a
  // KvScanBufferInfo or a KvScanSpfRecord for the other two. A type without a case leaves value
  // untouched and still succeeds.
  switch (type) {
  case eKvScanParameterADFState:
    *static_cast<uint8_t*>(value) = static_cast<uint8_t>(scan->IsADFLoaded());
    break;
  case eKvScanParameterBufferInfo: {
    KvScanBufferInfo* info = static_cast<KvScanBufferInfo*>(value);
    // A geometry the device could not give is no page of 0 x 0 pixels.
    if (scan->GetBufferInfo(info->m_pixelWidth, info->m_pixelHeight, info->m_bytesPerLine) != 0) {
      return kKvXErrorGeneral;
    }
    break;
  }
  case eKvScanParameterXPAState: {
    Vantrel::Long orientation = 0;
    // The orientation goes through a local, so a failed query leaves the caller's byte as it was.
    if (scan->QueryTMAOrientation(orientation) != 0) {
      return kKvXErrorNoSession;
    }
    *static_cast<uint8_t*>(value) = static_cast<uint8_t>(orientation);
    break;
  }
  case eKvScanParameterSpfData: {
    KvScanSpfRecord* record = static_cast<KvScanSpfRecord*>(value);
    // The sense is turned round here: a nonzero answer from the session becomes 0, and 0 becomes
    // 1.
    uint8_t encrypted = scan->GetSpfFileEncryption() != 0 ? 0 : 1;
    // Writes one byte of the four-byte word; the other three keep what the caller put there.
    std::memcpy(&record->m_encrypted, &encrypted, 1);
    record->m_length = scan->GetSpfFileLength();
    record->m_data = scan->GetSpfFileData();
    break;
  }
  default:
    break;
  }
  return kKvXSuccess;
}

kKvXError KvScanSetParameter(void*, KvScanParametertype, void*) {
  return kKvXSuccess;
}

} // extern "C"
