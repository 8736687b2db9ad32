// A scripted stand-in for the scan session, linked into a test variant of the bundle in the
// session's place. A test reaches its script through the bundle's exported VantrelScanStandIn():
// what each session operation answers, and a record of the calls the dispatcher made.
#pragma once

#include <cstdint>

#include "plugin/host_blocks.h"

struct VantrelScanStandInScript {
  // Opening: a non-null URI opens a session unless this is set.
  int32_t openFails;

  // Page data.
  int32_t startPageException;
  int32_t cancelException;
  int32_t readResult;   // GetReadResult, 1 good
  int32_t endOfPage;    // IsendOfPage
  int32_t endOfJob;     // IsendOfJob
  int32_t jobCancelled; // IsjobCancelled
  // ReadBuffer serves page[pageOffset, pageLength) in pieces of the requested size and sets
  // endOfPage when the page is used up; failRead makes the next read fail, cancelOnRead cancels.
  uint8_t page[65536];
  uint32_t pageLength;
  uint32_t pageOffset;
  int32_t failRead;
  int32_t cancelOnRead;

  // Jobs and parameters.
  KvScanDeviceCapabilities capabilities; // copied out by GetKavriScanCapabilities
  int32_t submitException;
  uint32_t submitStatus;
  uint32_t adfState;
  KvScanBufferInfo bufferInfo;
  int32_t tmaException;
  int32_t tmaOrientation;
  int32_t spfUnencrypted;
  uint8_t spf[64];
  uint32_t spfLength;

  // Record of the calls.
  int32_t instanceLookups; // GetVantrelScanInstance with a URI while none was open
  char lastUri[256];
  int32_t sessionsOpened;
  int32_t sessionsClosed;
  int32_t refCount;
  int32_t sessionOpen;
  int32_t startPageCalls;
  int32_t cancelCalls;
  int32_t readCalls;
  uint32_t lastReadSize;
  int32_t capabilityCalls;
  int32_t settingsCalls;
  KvScanSettings lastSettings;
  int32_t submitCalls;
  int32_t adfCalls;
  int32_t bufferInfoCalls;
  int32_t tmaCalls;
  int32_t spfCalls;
};

extern "C" VantrelScanStandInScript* VantrelScanStandIn();
