// The plug-in's one scan session per process: the client of one scanner, driven by the service
// dispatcher through the scan API. Listed here are the operations the dispatcher and the scan API
// call; the session's members, and the rest of its operations, are added by its implementation.
// These operations stay out of line (none defined in this header), so that a scripted stand-in
// can take the session's place in the dispatcher's tests.
#pragma once

#include "plugin/host_blocks.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class VantrelScan {
public:
  // The open session whatever uri says; with none open, null for a null uri, otherwise a newly
  // opened session (count 0), or null when opening fails.
  static VantrelScan* GetVantrelScanInstance(char* uri);
  void Retain();
  // At a count of 0 the session is destroyed and the broker shut down.
  void Release();

  // Page data: 1 when the broker reported an exception, else 0.
  int StartPage();
  int CancelJob();
  void ReadBuffer(char* destination, Vantrel::ULong size, Vantrel::ULong& count);
  Vantrel::Long GetReadResult();
  Vantrel::Long IsendOfPage();
  Vantrel::Long IsjobCancelled();

  void GetKavriScanCapabilities(KvScanDeviceCapabilities& capabilities);
  void SetKavriScanParameters(KvScanSettings settings);
  // 1 when the broker reported an exception, else 0; result receives the device's result word.
  int SubmitJob(Vantrel::ULong& result);

  // An ADF state: AdfStateEmpty, AdfStateLoaded or AdfStateJammed.
  Vantrel::ULong IsADFLoaded();
  void GetBufferInfo(Vantrel::ULong& pixelWidth, Vantrel::ULong& pixelHeight,
                     Vantrel::ULong& bytesPerLine);
  int QueryTMAOrientation(Vantrel::Long& orientation);
  // Fetches the stored scan file; 1 when it is not encrypted, else 0.
  int GetSpfFileEncryption();
  Vantrel::ULong GetSpfFileLength();
  // Owned by the session until its next stored-scan-file query.
  char const* GetSpfFileData();
};
