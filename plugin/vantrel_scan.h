#pragma once

// The plug-in's client of one scanner: the one process-wide session that owns the device's object
// references, the environment of its calls, the job settings, the capabilities and status read
// from the device, the page being read and the realignment state of a job.

#include "oslayer/msd_alloc.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "plugin/host_blocks.h"
#include "plugin/imaging/image_traits.h"
#include "vantrel_core/interfaces/device.h"
#include "vantrel_core/interfaces/mfg_scan.h"
#include "vantrel_core/interfaces/scan2.h"
#include "vantrel_core/interfaces/scan2_capabilities.h"
#include "vantrel_core/interfaces/scan2_delivery.h"
#include "vantrel_core/interfaces/scan2_settings.h"
#include "vantrel_core/interfaces/scan2ex.h"
#include "vantrel_core/interfaces/scan2ex_types.h"
#include "vantrel_core/interfaces/scan_common.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/mappings/zel_orb/zel_object.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstdint>

class _Vantrel_Transport_InStream;
class _Vantrel_Transport_ListeningPoint;
class FileWriter;
class FileAccessor;
class FrameLender;
class SpoolFolder;
namespace CDR {
class InStream;
}
namespace IIOP_Transport {
class ListeningPoint;
}
namespace UsbIOP_Transport {
class ListeningPoint;
}

class VantrelScan {
public:
  MSD_ALLOCATION_OPERATORS

  // The open session whatever the URI says; with none, a new one for the URI (null when the URI
  // is null or any step of opening fails). A new session has count 0: the caller retains it.
  static VantrelScan* GetVantrelScanInstance(char* uri);

  // Members only: no broker, no URI.
  VantrelScan();
  // Starts the broker and takes the device's address from the URI.
  explicit VantrelScan(char* uri);
  // Hands back the page stream and the listening point; does not stop the broker.
  ~VantrelScan();
  VantrelScan(VantrelScan const&) = delete;
  VantrelScan& operator=(VantrelScan const&) = delete;

  void Retain();
  // The release that brings the count to 0 destroys the session and stops the broker.
  void Release();
  static void Shutdown();
  static void Initialize();

  // Opening steps: 1 when the broker reported an exception, else 0.
  int GetObjectReference();
  int GetScanObjectFromObjectReference();
  int GetScanCapabilitiesFromScanObject();
  int GetScanStatusFromScanObject();

  Scan2* GetScanObjectReferece() { return &m_scan2; }
  ScanCapabilities2* GetScanCapabilitiesObjectReferece() { return &m_capabilities; }
  ScanStatus* GetScanStatusObjectReferece();
  // The capabilities read at opening, into the host's block (which the caller zeroed).
  void GetKavriScanCapabilities(KvScanDeviceCapabilities& caps);

  // ---- settings and job submission
  void SetKavriScanParameters(KvScanSettings block);
  // The resolution sent for `asked` on the device of model id `model` (null for none).
  static Vantrel::Long AdjustedXResolution(char const* model, Vantrel::Long asked);
  static Vantrel::Long AdjustedYResolution(char const* model, Vantrel::Long asked);
  void GetListeningpoint();
  void GetListeningpointEx();
  // 1 on a broker exception, else 0; `result` receives the device's result word.
  int SubmitJob(Vantrel::ULong& result);
  // 1 when the broker reported an exception (the geometry is then unknown), else 0.
  int GetBufferInfo(Vantrel::ULong& width, Vantrel::ULong& height, Vantrel::ULong& bytesPerLine);
  void GetSpfFile();
  // Fetches the file; 1 when it is not encrypted.
  int GetSpfFileEncryption();
  Vantrel::ULong GetSpfFileLength();
  // Owned by the session until its next stored-scan-file query.
  char const* GetSpfFileData();
  int QueryTMAOrientation(Vantrel::Long& orientation);
  Vantrel::ULong IsADFLoaded();

  // ---- page data
  int StartPage();
  // Reads one frame into the packet: 1 good, 0 failed.
  int FillTransferPacket();
  void ReadBuffer(char* destination, Vantrel::ULong size, Vantrel::ULong& count);
  // ReadBuffer without the copy: the delivered bytes stay in the session's packet, at bytes,
  // until the next read. False, with nothing read, for a realigned job, which ReadBuffer serves
  // from its file.
  bool ReadBufferInPlace(Vantrel::ULong size, char const*& bytes, Vantrel::ULong& count);
  // The count bytes ReadBufferInPlace just delivered as a data holding the packet's buffer, when
  // they were the whole frame; the packet then reads its next frame into a buffer the host gave
  // back. Null otherwise.
  CFDataRef LendFrame(char const* bytes, Vantrel::ULong count);
  int CancelJob();
  Vantrel::Long GetReadResult();
  Vantrel::Long IsendOfPage();
  Vantrel::Long IsjobCancelled();
  Vantrel::Long IsendOfJob();

  // ---- realignment
  // Fetches the realignment info of the job just submitted and, when it needs realignment, its
  // offset table page by page into a new table stored through `table` (the caller passes
  // AlignTable); the table before is freed.
  void get_realigment(Scan2Ex& scan2Ex, unsigned short** table);
  // Realigns Source.raw into Dest.raw and opens the reader of Dest.raw; without a reader
  // afterwards the realignment failed.
  void GetAlignedData();
  // Asks the device, through the session's environment, whether the job needs realignment.
  bool IsRealignmentNeeded();
  // Opens the realignment transform for the current job with its traits and set-up words; an
  // in-memory variant of the spooled path, with GetAlignedData1.
  void SetUpAlignAlgorithm();
  // Realigns `length` bytes of `input` after the bytes carried from the call before into
  // `output`, which has room for those bytes; `length` 0 ends the image and flushes the rows
  // still owed (room for the rest of lNumRows rows). Bytes of a partial row are carried to the
  // next call. Returns the bytes put into `output`, -1 when the transform is not set up.
  Vantrel::Long GetAlignedData1(char const* output, char const* input, long length);

  // Longest wait of a cancel: the drain of the frames still coming on USB, 120 s.
  static Vantrel::ULong cancel_drain_timeout_ms();
  // Seconds a cancel on the network waits for the device to stop: 1.
  static Vantrel::ULong cancel_wait_s();
  struct testing {
    static void set_cancel_drain_timeout_ms(Vantrel::ULong ms);
    static void set_cancel_wait_s(Vantrel::ULong s);
  };

private:
  void InitMembers();
  // Holds `lp` (counted) as the listening point of the job; null drops it. The page stream of an
  // earlier listening point is handed back first.
  void HoldListeningPoint(_Vantrel_Transport_ListeningPoint* lp);
  // Announces the connection of `bound` in the settings.
  void AnnounceListeningPoint(_Vantrel_Object const& bound);
  // Takes a page stream from the listening point of the job; false when there is none.
  bool TakeInStream();
  // Gives the page stream back to the listening point that made it.
  void ReturnInStream();
  // The plain path's next piece of at most size bytes, at offset in the packet's buffer; the
  // next frame is read when the packet is used up, and its flags apply once it is.
  Vantrel::ULong TakeFromPacket(Vantrel::ULong size, Vantrel::ULong& offset);
  // Realignment steps of a page read: the first read of a page spools the page, realigns it and
  // serves the first bytes; later reads serve the realigned file.
  void SpoolAndRealign(char* destination, Vantrel::ULong size, Vantrel::ULong& count);
  void ServeRealigned(char* destination, Vantrel::ULong size, Vantrel::ULong& count, bool later);
  // Fills m_traits with the job's geometry, asked of the device; iPixelsPerRow stays 0 when the
  // device gives none that can be used.
  void FetchAlignGeometry();
  // Opens the transform for one page with m_traits; false when it cannot be.
  bool OpenAlignTransform();
  // Opens the spool writer of the next page of a realigned job.
  void StartPageSpool();
  // Closes the transform and the files of one page and removes them; the folder stays.
  void ReleaseRealignedPage();
  // Closes the transform and every file of the job's realignment and removes its spool folder.
  void ReleaseRealignment();

  char m_device_path[256];
  _ZEL_Object m_object;
  // How the device is reached: over USB or over the network.
  static constexpr int io_type_usb = 1;
  static constexpr int io_type_network = 2;
  int m_io_type;
  _ZEL_Environment m_env;
  ScanSettings2 m_settings;
  Scan2 m_scan2;
  Scan2Ex m_scan2Ex;
  RealignmentInfo m_realignInfo;
  RealignmentData m_realignData;
  bool m_needsRealignment;
  bool m_realignedReady;
  FileWriter* m_sourceWriter;
  FileAccessor* m_sourceReader;
  Vantrel::Long m_carryLength;
  unsigned char* m_carryRows;
  unsigned char* m_alignBuffer;
  bool m_alignPrimed;
  Vantrel::Long m_lastReadLen;
  bool m_firstRead;
  bool m_hasScan2Ex;
  FileWriter* m_destWriter;
  FileAccessor* m_destReader;
  void* m_xform;
  IP_IMAGE_TRAITS m_traits;
  // The private folder of the job's spool files; null without one.
  SpoolFolder* m_spool;
  // Rows GetAlignedData1 has produced since its transform was primed.
  Vantrel::ULong m_alignRowsOut;
  Vantrel::ULong m_maxOffset;
  Vantrel::ULong m_columns;
  Device m_device;
  MfgScan m_mfgScan;
  _Vantrel_String m_spfFile;
  Vantrel::ULong m_spfEncryption;
  ScanStatus m_status;
  ScanPacket m_packet;
  // Lends the packet's buffers to the host; made at the first lend.
  FrameLender* m_frameLender;
  ScanCapabilities2 m_capabilities;
  // Counted while held.
  UsbIOP_Transport::ListeningPoint* m_usbListeningPoint;
  IIOP_Transport::ListeningPoint* m_iiopListeningPoint;
  _Vantrel_Transport_ListeningPoint* m_listeningPoint;
  _Vantrel_Transport_InStream* m_inStream;
  // The listening point that made m_inStream, counted while the stream is out.
  _Vantrel_Transport_ListeningPoint* m_inStreamOwner;
  // m_inStream as the CDR stream its transport made, found through the connection that made
  // it; null when that connection is of no transport the session knows.
  CDR::InStream* m_pageStream;
  // The page being realigned ended with the job's end.
  bool m_pageEndsJob;
  Vantrel::ULong m_jobId;
  int m_endOfPage;
  int m_jobCancelled;
  int m_endOfJob;
  int m_jobActive;
  Vantrel::ULong m_remaining;
  int m_readResult;
  int m_refCount;

  static VantrelScan* s_VantrelScan;
};
