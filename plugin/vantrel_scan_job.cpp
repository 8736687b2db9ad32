// The host's settings turned into the device's, the connection announced, the job submitted, and
// the parameter queries that ask the device.

#include "plugin/vantrel_scan.h"

#include "plugin/common_utils.h"
#include "plugin/realign_spool.h"
#include "plugin/vantrel_scan_usb.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"

#include <cstring>

namespace {

// Turns the host's settings block into m_settings, completes it with the address of the connection
// the frames are to come back on, and submits the job with it. Settings come first, then the
// submission, since SubmitJob and GetBufferInfo both send m_settings as it stands. An accepted
// submission sets m_jobActive, which the page code clears when the job ends or is cancelled. While
// it is set, a second submission and the orientation and feeder queries return without calling the
// device, because frames and replies share one connection.
constexpr Vantrel::ULong transportUsb = 1;
constexpr Vantrel::ULong transportIP = 2;
constexpr Vantrel::ULong TMA_Film = 4;
constexpr Vantrel::ULong AdfStateLoaded = 2;
constexpr Vantrel::Long TMAHolderOrientationFilm = 1;
constexpr Vantrel::Long TMAHolderOrientationSlide = 2;
constexpr Vantrel::ULong SpfEncryptionNone = 1;
constexpr Vantrel::ULong VANTREL_SUCCESS = 0;

// The model with a resolution rule of its own, compared over its whole text.
constexpr char const resolution_model[] = "vrtm5230";
// Every other model goes out at this resolution at most.
constexpr Vantrel::Long resolution_limit = 1200;

// A null model counts as no match, so a device without a known id falls under the general limit.
bool is_resolution_model(char const* model) {
  return model != nullptr && std::strcmp(model, resolution_model) == 0;
}

// The TCP connection `lp` is, when the TCP transport lists it as one of its own.
IIOP_Transport::ListeningPoint* iiop_connection(_Vantrel_Transport_ListeningPoint* lp) {
  // The result carries no count of its own: the caller must already hold lp, or the object could
  // go once the lock is released.
  if (lp == nullptr) {
    return nullptr;
  }
  // Held for the whole walk, so the list cannot change between the length test and the element
  // read.
  MSD_Lock lock(IIOP_Transport::Info::list_mutex());
  MS_Seq<IIOP_Transport::ListeningPoint*>* list = IIOP_Transport::Info::listening_points();
  if (list == nullptr) {
    return nullptr;
  }
  for (Vantrel::ULong i = 0; i < list->length(); ++i) {
    // The cast goes from the listed type up to the base, so the two pointers compare as the same
    // type. A match proves what lp is without casting lp down on a guess.
    if (static_cast<_Vantrel_Transport_ListeningPoint*>((*list)[i]) == lp) {
      return (*list)[i];
    }
  }
  return nullptr;
}

} // namespace

// Snaps ranges rather than rounding to the nearest: on the special model 3599 becomes 2400 while
// 3600 becomes 4800, and 7200 passes unchanged. On other models 2400 becomes 1200 and 600 stays
// 600. Values below the ranges, zero included, pass through as they are.
Vantrel::Long VantrelScan::AdjustedXResolution(char const* model, Vantrel::Long x) {
  if (is_resolution_model(model)) {
    if (x >= 2401 && x <= 3599) {
      return 2400;
    }
    if (x >= 3600 && x <= 7199) {
      return 4800;
    }
    return x;
  }
  return x > resolution_limit ? resolution_limit : x;
}

// The vertical bands differ from the horizontal ones: 4801 to 7200 goes out unchanged here, so
// 6000 stays 6000 where the X rule gives 4800, and 7201 to 9599 becomes 9600.
Vantrel::Long VantrelScan::AdjustedYResolution(char const* model, Vantrel::Long y) {
  if (is_resolution_model(model)) {
    if (y >= 2401 && y <= 3599) {
      return 2400;
    }
    if (y >= 3600 && y <= 4799) {
      return 4800;
    }
    if (y >= 7201 && y <= 9599) {
      return 9600;
    }
    return y;
  }
  return y > resolution_limit ? resolution_limit : y;
}

// Needs the capabilities read at opening, because the model id in them picks the resolution rule.
// The transport fields are left alone; the announcement at submission fills them.
void VantrelScan::SetKavriScanParameters(KvScanSettings block) {
  m_settings.bitDepth(block.m_bitDepth);
  m_settings.colorMode(block.m_colorMode);
  m_settings.compression(block.m_compression);
  m_settings.compressionQFactor(block.m_compressionQFactor);
  m_settings.inputSource(block.m_inputSource);
  m_settings.xExtent(block.m_xExtent);
  m_settings.xStart(block.m_xStart);
  m_settings.yExtent(block.m_yExtent);
  m_settings.yStart(block.m_yStart);
  char const* model = m_capabilities.modelId().c_str();
  Vantrel::Long const x = AdjustedXResolution(model, block.m_xResolution);
  Vantrel::Long const y = AdjustedYResolution(model, block.m_yResolution);
  m_settings.xResolution(x);
  m_settings.yResolution(y);
  m_settings.coordinates(block.m_coordinates);
  // Preview and reservation id go out as 0 whatever the host asked; the log below still shows the
  // host's own values for both.
  m_settings.preview(0);
  // Any non-zero value from the host becomes 1.
  m_settings.bwDither(block.m_bwDither != 0 ? 1 : 0);
  m_settings.greyChannel(block.m_greyChannel);
  m_settings.reservationId(0);

  CommonUtils::WriteLog("inScanSettings.m_bitDepth **************** ? = %d\n",
                        static_cast<int>(block.m_bitDepth));
  CommonUtils::WriteLog("inScanSettings.m_colorMode **************** ? = %d\n",
                        static_cast<int>(block.m_colorMode));
  CommonUtils::WriteLog("inScanSettings.m_compression **************** ? = %d\n",
                        static_cast<int>(block.m_compression));
  CommonUtils::WriteLog("inScanSettings.m_compressionQFactor **************** ? = %d\n",
                        static_cast<int>(block.m_compressionQFactor));
  CommonUtils::WriteLog("inScanSettings.m_xExtent **************** ? = %d\n",
                        static_cast<int>(block.m_xExtent));
  CommonUtils::WriteLog("inScanSettings.m_xStart **************** ? = %d\n",
                        static_cast<int>(block.m_xStart));
  CommonUtils::WriteLog("inScanSettings.m_yExtent **************** ? = %d\n",
                        static_cast<int>(block.m_yExtent));
  CommonUtils::WriteLog("inScanSettings.m_yStart **************** ? = %d\n",
                        static_cast<int>(block.m_yStart));
  // Both resolutions are logged as adjusted, not as the host gave them.
  CommonUtils::WriteLog("inScanSettings.m_xResolution **************** ? = %d\n",
                        static_cast<int>(x));
  CommonUtils::WriteLog("inScanSettings.m_yResolution **************** ? = %d\n",
                        static_cast<int>(y));
  CommonUtils::WriteLog("inScanSettings.m_preview **************** ? = %d\n",
                        static_cast<int>(block.m_preview));
  CommonUtils::WriteLog("inScanSettings.m_bwDither **************** ? = %d\n",
                        static_cast<int>(block.m_bwDither));
  CommonUtils::WriteLog("inScanSettings.m_greyChannel **************** ? = %d\n",
                        static_cast<int>(block.m_greyChannel));
  CommonUtils::WriteLog("inScanSettings.m_reservationId **************** ? = %d\n",
                        static_cast<int>(block.m_reservationId));
}

void VantrelScan::HoldListeningPoint(_Vantrel_Transport_ListeningPoint* lp) {
  // Holding the same connection again must not add a second count, since one release is all it
  // gets.
  if (lp == m_listeningPoint) {
    return;
  }
  // The new connection is counted before the old one is let go, so the member always points at an
  // object the session holds.
  if (lp != nullptr) {
    lp->_add_ref();
  }
  _Vantrel_Transport_ListeningPoint* const old = m_listeningPoint;
  m_listeningPoint = lp;
  if (old != nullptr) {
    old->_release();
  }
}

void VantrelScan::AnnounceListeningPoint(_Vantrel_Object const& bound) {
  _Vantrel_Transport_ListeningPoint* const lp = bound.bound_listen_point();
  // Comes before the transport lookups: the count taken here keeps the connection alive while they
  // run and for as long as m_iiopListeningPoint refers to it.
  HoldListeningPoint(lp);
  // The USB pointer has a count to give back. The TCP one is only cleared, as it borrows the count
  // of m_listeningPoint.
  if (m_usbListeningPoint != nullptr) {
    m_usbListeningPoint->_release();
    m_usbListeningPoint = nullptr;
  }
  m_iiopListeningPoint = nullptr;
  // Without a bound connection the transport fields in m_settings keep their earlier values.
  if (lp == nullptr) {
    return;
  }
  if (m_io_type == io_type_usb) {
    // A connection of another transport is announced as nothing.
    m_usbListeningPoint = VantrelScanUsb::UsbConnection(lp);
    if (m_usbListeningPoint != nullptr) {
      m_settings.transportType(transportUsb);
      m_settings.usbClass(m_usbListeningPoint->usb_class());
      m_settings.usbSubclass(m_usbListeningPoint->usb_subclass());
      m_settings.usbProtocol(m_usbListeningPoint->usb_protocol());
    }
    return;
  }
  // A connection missing from the TCP list leaves m_iiopListeningPoint null, and the page code
  // then finds no stream type it can decode frames from.
  IIOP_Transport::ListeningPoint* const tcp = iiop_connection(lp);
  if (tcp != nullptr) {
    m_iiopListeningPoint = tcp;
    m_settings.transportType(transportIP);
    m_settings.hostName(tcp->host());
    m_settings.port(tcp->port());
  }
}

void VantrelScan::GetListeningpoint() {
  AnnounceListeningPoint(m_scan2);
}

// Same as GetListeningpoint, but for the connection the extended scan object is bound to.
void VantrelScan::GetListeningpointEx() {
  AnnounceListeningPoint(m_scan2Ex);
}

int VantrelScan::SubmitJob(Vantrel::ULong& result) {
  // With a job running, 0 is returned and result is left untouched, so the caller must not read it
  // as a fresh answer.
  if (m_jobActive) {
    return 0;
  }
  // The device learns where to send the frames from the settings, so the connection has to be in
  // them before the call.
  GetListeningpoint();
  result = m_scan2.SubmitJob(m_settings, m_jobId, m_env);
  int const failed = m_env.check_exception() ? 1 : 0;
  // Both tests are needed: a refusal arrives as a non-zero result without an exception, and after
  // an exception the result word says nothing.
  bool const accepted = !failed && result == VANTREL_SUCCESS;
  if (m_hasScan2Ex) {
    // Runs whatever the outcome of the submission, which is why m_needsRealignment alone does not
    // show that there is a job to spool.
    get_realigment(m_scan2Ex, &AlignTable);
    // Only a job the device accepted is spooled, in a private folder of its own.
    if (m_needsRealignment && accepted) {
      // The geometry is asked now: once pages flow, no call may share the connection with them.
      FetchAlignGeometry();
      m_spool = new SpoolFolder;
      char empty[] = "";
      char* const path = m_spool != nullptr && m_spool->Create() ? m_spool->SourcePath() : empty;
      m_sourceWriter = new FileWriter(path);
    }
  }
  CommonUtils::WriteLog("SubmitJob() returns result [%ld], jobId [%ld]\n",
                        static_cast<long>(result), static_cast<long>(m_jobId));
  // Only a job the device accepted is active: a refused or failed one leaves the next
  // submission free to reach the device.
  if (accepted) {
    m_jobActive = 1;
    // The new job is neither cancelled nor ended, whatever the job before left; the packet held
    // is the job before's, and its flags must not end this job's cancel drain.
    m_jobCancelled = 0;
    m_endOfJob = 0;
    m_packet.jobCancelled(0);
    m_packet.endOfJob(0);
  }
  // Taken right after the submission, so an exception in the realignment calls does not change it.
  // A refused job also returns 0; the caller tells it apart by result.
  return failed;
}

// The answer is for the settings last stored, so SetKavriScanParameters must have run for the job
// in question.
int VantrelScan::GetBufferInfo(Vantrel::ULong& width, Vantrel::ULong& height,
                               Vantrel::ULong& bytesPerLine) {
  m_scan2.GetBufferInfo(m_settings, width, height, bytesPerLine, m_env);
  return m_env.check_exception() ? 1 : 0;
}

void VantrelScan::GetSpfFile() {
  CommonUtils::WriteLog("GetSpfFile................. VantrelScan::VANtrel Plugin");
  m_scan2.GetSpfFile(m_spfFile, m_spfEncryption, m_env);
}

int VantrelScan::GetSpfFileEncryption() {
  GetSpfFile();
  return m_spfEncryption == SpfEncryptionNone ? 1 : 0;
}

// Reads the copy fetched last and makes no device call, so GetSpfFile or GetSpfFileEncryption has
// to come first.
Vantrel::ULong VantrelScan::GetSpfFileLength() {
  return m_spfFile.length();
}

char const* VantrelScan::GetSpfFileData() {
  return m_spfFile.c_str();
}

int VantrelScan::QueryTMAOrientation(Vantrel::Long& orientation) {
  // During a job the orientation is derived from the input source submitted: film for TMA_Film,
  // slide for every other source.
  if (m_jobActive) {
    orientation =
        m_settings.inputSource() == TMA_Film ? TMAHolderOrientationFilm : TMAHolderOrientationSlide;
    return 0;
  }
  m_scan2.QueryTMAOrientation(0, orientation, m_env);
  return m_env.check_exception() ? 1 : 0;
}

Vantrel::ULong VantrelScan::IsADFLoaded() {
  // A running job is reported as a loaded feeder, whatever its input source; otherwise the status
  // is read afresh.
  if (m_jobActive == 1 && m_endOfJob == 0) {
    return AdfStateLoaded;
  }
  GetScanStatusFromScanObject();
  return m_status.adfState();
}
