// The page: started on the device, its pushed frames read from the session's own connection and
// handed to the host in the pieces it asks for, and the job cancelled.

#include "plugin/vantrel_scan.h"

#include "oslayer/msd_condvar.h"
#include "plugin/common_utils.h"
#include "plugin/frame_lender.h"
#include "vantrel_core/mappings/zel_orb/zel_array.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_stream.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

#include <unistd.h>

#include <cstring>

bool VantrelScan::TakeInStream() {
  if (m_listeningPoint == nullptr) {
    return false;
  }
  m_inStream = m_listeningPoint->instream();
  if (m_inStream == nullptr) {
    return false;
  }
  m_inStreamOwner = m_listeningPoint;
  m_inStreamOwner->_add_ref();
  // What a stream is follows from the connection that made it, which the transport's own list
  // named when the job was announced.
  m_pageStream = nullptr;
  if (m_iiopListeningPoint != nullptr &&
      m_listeningPoint == static_cast<_Vantrel_Transport_ListeningPoint*>(m_iiopListeningPoint)) {
    m_pageStream = static_cast<IIOP_Transport::InStream*>(m_inStream);
  } else if (m_usbListeningPoint != nullptr &&
             m_listeningPoint ==
                 static_cast<_Vantrel_Transport_ListeningPoint*>(m_usbListeningPoint)) {
    m_pageStream = static_cast<UsbIOP_Transport::InStream*>(m_inStream);
  }
  return true;
}

void VantrelScan::ReturnInStream() {
  if (m_inStream == nullptr) {
    return;
  }
  // Unread octets of the stream stay with the connection for the next reader.
  m_inStreamOwner->instream(m_inStream);
  m_inStream = nullptr;
  m_pageStream = nullptr;
  m_inStreamOwner->_release();
  m_inStreamOwner = nullptr;
}

int VantrelScan::StartPage() {
  m_jobCancelled = 0;
  m_endOfJob = 0;
  m_endOfPage = 0;
  m_remaining = 0;
  // The packet held is the page before's: its flags must not end this page's cancel drain.
  m_packet.jobCancelled(0);
  m_packet.endOfJob(0);
  m_scan2.StartPage(m_jobId, m_env);
  // Each page of a realigned job is spooled on its own.
  if (m_needsRealignment && m_jobActive) {
    StartPageSpool();
  }
  // The stream of the page before goes back before a new one is taken.
  ReturnInStream();
  if (!TakeInStream()) {
    return 1;
  }
  return m_env.check_exception() ? 1 : 0;
}

int VantrelScan::FillTransferPacket() {
  CommonUtils::WriteLog("FillTransferPacket................. VantrelScan::FillTransferPacket");
  if (m_inStream == nullptr || m_pageStream == nullptr) {
    return 0;
  }
  _ZEL_Array<4, char> magic;
  _Vantrel_Boolean order = 0;
  if (!m_inStream->demarshal(magic) || !m_inStream->demarshal(order)) {
    return 0;
  }
  m_pageStream->set_byte_order(order);
  return m_packet._demarshal(*m_inStream) ? 1 : 0;
}

void VantrelScan::ReadBuffer(char* destination, Vantrel::ULong size, Vantrel::ULong& count) {
  CommonUtils::WriteLog("Entered to Realignment algorithm");
  if (m_needsRealignment) {
    if (!m_realignedReady) {
      SpoolAndRealign(destination, size, count);
    } else {
      ServeRealigned(destination, size, count, true);
    }
    return;
  }
  Vantrel::ULong offset = 0;
  count = TakeFromPacket(size, offset);
  if (count != 0) {
    std::memcpy(destination, m_packet.buffer().as_octets() + offset, count);
  }
}

bool VantrelScan::ReadBufferInPlace(Vantrel::ULong size, char const*& bytes,
                                    Vantrel::ULong& count) {
  bytes = nullptr;
  count = 0;
  if (m_needsRealignment) {
    return false;
  }
  CommonUtils::WriteLog("Entered to Realignment algorithm");
  Vantrel::ULong offset = 0;
  count = TakeFromPacket(size, offset);
  if (count != 0) {
    bytes = reinterpret_cast<char const*>(m_packet.buffer().as_octets()) + offset;
  }
  return true;
}

CFDataRef VantrelScan::LendFrame(char const* bytes, Vantrel::ULong count) {
  _ZEL_Sequence<Vantrel::Octet>& frame = m_packet.buffer();
  // Only a frame delivered whole from a buffer of the packet's own can go; the rest of a frame
  // taken in parts stays for the next read.
  if (count == 0 || m_remaining != 0 || count != frame.length() || !frame.owns_buffer() ||
      bytes != reinterpret_cast<char const*>(frame.as_octets())) {
    return nullptr;
  }
  if (m_frameLender == nullptr && (m_frameLender = FrameLender::Create()) == nullptr) {
    return nullptr;
  }
  CFDataRef data =
      m_frameLender->Lend(const_cast<Vantrel::Octet*>(frame.as_octets()), frame.capacity(), count);
  if (data == nullptr) {
    return nullptr;
  }
  // The buffer is the data's now; the packet reads its next frame into one given back.
  frame.get_buffer();
  frame = _ZEL_Sequence<Vantrel::Octet>();
  Vantrel::ULong capacity = 0;
  Vantrel::Octet* spare = m_frameLender->TakeSpare(capacity);
  if (spare != nullptr) {
    frame.from_buffer(spare, capacity, Vantrel::adopt);
    frame.length(0);
  }
  return data;
}

Vantrel::ULong VantrelScan::TakeFromPacket(Vantrel::ULong size, Vantrel::ULong& offset) {
  offset = 0;
  Vantrel::ULong delivered = 0;
  if (m_remaining == 0) {
    m_readResult = FillTransferPacket();
    if (!m_readResult) {
      // Nothing of a frame that did not decode reaches the host.
      return 0;
    }
    Vantrel::ULong const length = m_packet.buffer().length();
    delivered = size < length ? size : length;
    m_remaining = length - delivered;
  } else {
    Vantrel::ULong const length = m_packet.buffer().length();
    offset = length - m_remaining;
    delivered = m_remaining > size ? size : m_remaining;
    m_remaining -= delivered;
  }
  if (m_remaining == 0) {
    m_endOfPage = m_packet.endOfPage() == 1 ? 1 : 0;
    m_jobCancelled = m_packet.jobCancelled() == 1 ? 1 : 0;
    m_endOfJob = m_packet.endOfJob() == 1 ? 1 : 0;
    // A cancel from the device ends the job as an end of job does.
    if (m_endOfJob || m_jobCancelled) {
      m_jobActive = 0;
    }
    CommonUtils::WriteLog("m_endOfPage **************** ? = %d\n", m_endOfPage);
    CommonUtils::WriteLog("m_jobCancelled **************** ? = %d\n", m_jobCancelled);
    CommonUtils::WriteLog("m_endOfJob**************** ? = %d\n", m_endOfJob);
  }
  // The page's frames are read: the stream goes back now, so that what it holds of the
  // connection is there for the next reader, a reply or the next page. The packet's bytes stay.
  if (m_remaining == 0 && (m_endOfPage || m_endOfJob || m_jobCancelled)) {
    ReturnInStream();
  }
  return delivered;
}

int VantrelScan::CancelJob() {
  if (m_jobCancelled) {
    return 0;
  }
  m_scan2.CancelJob(m_jobId, m_env);
  int const failed = m_env.check_exception() ? 1 : 0;
  // The frames still on their way, up to the one that says the job is over, share the
  // connection with the replies on either transport: left there, they would stand in front of
  // the next call's reply. Only a job the device accepted and that has not ended sends any: a
  // stop with no such job reads nothing.
  bool drained = false;
  if (!failed && m_readResult && m_jobActive) {
    if (m_inStream == nullptr) {
      TakeInStream();
    }
    if (m_inStream != nullptr) {
      std::uint64_t const deadline = MSD_monotonic_ms() + cancel_drain_timeout_ms();
      auto const job_over = [this] {
        return m_packet.jobCancelled() != 0 || m_packet.endOfJob() == 1;
      };
      // The packet held is this job's: a submission and a page start clear its flags.
      drained = job_over();
      while (!drained && MSD_monotonic_ms() < deadline) {
        if (!FillTransferPacket()) {
          break;
        }
        drained = job_over();
      }
    }
  }
  if (!drained && m_io_type != io_type_usb && cancel_wait_s() != 0) {
    sleep(cancel_wait_s());
  }
  // The job's page is over: a read before the next page finds no stream rather than waiting.
  ReturnInStream();
  m_jobCancelled = 1;
  m_jobActive = 0;
  // A cancelled job's spool files go with it.
  ReleaseRealignment();
  return failed;
}

Vantrel::Long VantrelScan::GetReadResult() {
  return m_readResult;
}

Vantrel::Long VantrelScan::IsendOfPage() {
  return m_endOfPage;
}

Vantrel::Long VantrelScan::IsjobCancelled() {
  return m_jobCancelled;
}

Vantrel::Long VantrelScan::IsendOfJob() {
  return m_endOfJob;
}
