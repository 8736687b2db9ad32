// Realigned jobs: the device's per-column offset table fetched page by page, the job spooled to
// a file, run through the realignment transform into a second file, and that file served to the
// host.

#include "plugin/vantrel_scan.h"

#include "plugin/common_utils.h"
#include "plugin/imaging/xform.h"
#include "plugin/realign_spool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Most table entries kept, as for any sequence from the wire: columns past it read as 0.
constexpr Vantrel::ULong max_table_entries = 16u * 1024u * 1024u;

char empty_path[] = "";

} // namespace

void VantrelScan::ReleaseRealignedPage() {
  RealignSpool::CloseTransform(&m_xform);
  delete m_sourceWriter;
  m_sourceWriter = nullptr;
  delete m_sourceReader;
  m_sourceReader = nullptr;
  delete m_destWriter;
  m_destWriter = nullptr;
  delete m_destReader;
  m_destReader = nullptr;
  if (m_spool != nullptr) {
    m_spool->RemoveSource();
    m_spool->RemoveDest();
  }
}

void VantrelScan::ReleaseRealignment() {
  ReleaseRealignedPage();
  delete m_spool;
  m_spool = nullptr;
  MSD_array_delete(m_carryRows);
  m_carryRows = nullptr;
  MSD_array_delete(m_alignBuffer);
  m_alignBuffer = nullptr;
  m_carryLength = 0;
  m_alignPrimed = false;
}

void VantrelScan::get_realigment(Scan2Ex& scan2Ex, unsigned short** table) {
  // What the job before left: its transform first, which reads the old table.
  ReleaseRealignment();
  MSD_array_delete(*table);
  *table = nullptr;
  m_realignedReady = false;
  RealignmentInfo info;
  info.cancel(0);
  RealignmentData data;
  _ZEL_Environment env;
  scan2Ex.GetRealignmentInfo(info, env);
  bool const info_failed = env.check_exception();
  m_maxOffset = info.lMaxOffset();
  m_columns = info.lColumns();
  CommonUtils::WriteLog("*********Max Offset %ld**********", static_cast<long>(m_maxOffset));
  CommonUtils::WriteLog("***********Columns %ld**************", static_cast<long>(m_columns));
  data.offsets_size(m_columns);
  data.offset_read(0);
  data.cancel(0);
  // An info that did not arrive says nothing; images of a depth the transform refuses cannot
  // pass through it: both take the plain path.
  if (info_failed || info.needsRealignment() == 0 ||
      !RealignSpool::TransformTakesDepth(static_cast<Vantrel::Long>(m_settings.bitDepth()))) {
    m_needsRealignment = false;
    return;
  }
  m_needsRealignment = true;
  CommonUtils::WriteLog("\n\n\n\n***********Needs Realignment**************\n\n\n\n\n\n");
  Vantrel::ULong entries = std::min(m_columns, max_table_entries);
  unsigned short* offsets = nullptr;
  if (entries != 0) {
    offsets = static_cast<unsigned short*>(MSD_array_new(entries * sizeof(unsigned short)));
    if (offsets == nullptr) {
      entries = 0;
    } else {
      std::memset(offsets, 0, entries * sizeof(unsigned short));
    }
  }
  // Pages until the table is full, a page brings nothing or the call fails; entries the device
  // never sent stay 0, and nothing past the table is stored.
  Vantrel::ULong filled = 0;
  while (filled < entries) {
    scan2Ex.GetRealignmentData(data, env);
    if (env.check_exception()) {
      break;
    }
    _ZEL_Sequence<Vantrel::UShort> const& page = data.offsets();
    Vantrel::ULong const received = page.length();
    if (received == 0) {
      break;
    }
    Vantrel::ULong const taken = std::min(received, entries - filled);
    for (Vantrel::ULong k = 0; k < taken; ++k) {
      Vantrel::ULong const entry = page[k];
      unsigned short const stored = static_cast<unsigned short>(std::min(entry, m_maxOffset));
      offsets[filled + k] = stored;
      CommonUtils::WriteLog("\noffsets %d   %d\n", static_cast<int>(filled + k),
                            static_cast<int>(stored));
    }
    filled += taken;
    data.offset_read(filled);
  }
  *table = offsets;
  m_columns = entries;
  _ZEL_Sequence<Vantrel::UShort> const& channels = data.channel_offsets();
  for (Vantrel::ULong i = 0; i < channels.length(); ++i) {
    CommonUtils::WriteLog("channel_offsets [%d][%d]\n", static_cast<int>(i),
                          static_cast<int>(channels[i]));
  }
}

bool VantrelScan::IsRealignmentNeeded() {
  m_realignInfo.cancel(0);
  m_scan2Ex.GetRealignmentInfo(m_realignInfo, m_env);
  return m_realignInfo.needsRealignment() != 0;
}

void VantrelScan::FetchAlignGeometry() {
  std::memset(&m_traits, 0, sizeof m_traits);
  Vantrel::Long const bits = static_cast<Vantrel::Long>(m_settings.bitDepth());
  m_traits.iBitsPerPixel = bits;
  m_traits.iComponentsPerPixel = bits / 8;
  m_traits.iPageCount = 1;
  m_traits.lHorizontalResolution = m_settings.xResolution();
  m_traits.lVerticalResolution = m_settings.yResolution();
  Vantrel::ULong width = 0, height = 0, bytesPerLine = 0;
  m_scan2.GetBufferInfo(m_settings, width, height, bytesPerLine, m_env);
  // Without the geometry the spooled bytes cannot be cut into rows.
  if (m_env.check_exception() || width == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    return;
  }
  m_traits.iPixelsPerRow = static_cast<int32_t>(width);
  m_traits.lNumRows = static_cast<int32_t>(height);
}

bool VantrelScan::OpenAlignTransform() {
  RealignSpool::CloseTransform(&m_xform);
  if (m_traits.iPixelsPerRow <= 0) {
    return false;
  }
  return RealignSpool::OpenTransform(&m_xform, &m_traits, m_columns, m_maxOffset);
}

void VantrelScan::StartPageSpool() {
  ReleaseRealignedPage();
  m_realignedReady = false;
  m_pageEndsJob = false;
  char* const path = m_spool != nullptr ? m_spool->SourcePath() : empty_path;
  m_sourceWriter = new FileWriter(path);
}

void VantrelScan::SetUpAlignAlgorithm() {
  FetchAlignGeometry();
  OpenAlignTransform();
  m_alignPrimed = false;
  m_alignRowsOut = 0;
  CommonUtils::WriteLog("***********traits.iPixelsPerRow = %ld**************",
                        static_cast<long>(m_traits.iPixelsPerRow));
  CommonUtils::WriteLog("***********traits.lNumRows  %ld**************",
                        static_cast<long>(m_traits.lNumRows));
  CommonUtils::WriteLog("***********traits.iComponentsPerPixel %ld**************",
                        static_cast<long>(m_traits.iComponentsPerPixel));
}

void VantrelScan::GetAlignedData() {
  delete m_sourceReader;
  delete m_destWriter;
  delete m_destReader;
  m_destReader = nullptr;
  char* const source = m_spool != nullptr ? m_spool->SourcePath() : empty_path;
  char* const dest = m_spool != nullptr ? m_spool->DestPath() : empty_path;
  m_sourceReader = new FileAccessor(source);
  m_destWriter = new FileWriter(dest);
  bool usable = false;
  if (m_sourceReader != nullptr && m_destWriter != nullptr && m_xform != nullptr) {
    RealignSpool::ConvertReport const report =
        RealignSpool::ConvertSpool(m_xform, m_traits, *m_sourceReader, *m_destWriter);
    // A fatal answer leaves the rows produced so far; a file that failed leaves nothing usable.
    usable = report.end != RealignSpool::ConvertEnd::source_failed &&
             report.end != RealignSpool::ConvertEnd::dest_failed;
  }
  delete m_destWriter;
  m_destWriter = nullptr;
  delete m_sourceReader;
  m_sourceReader = nullptr;
  RealignSpool::CloseTransform(&m_xform);
  if (m_spool != nullptr) {
    m_spool->RemoveSource();
  }
  if (!usable) {
    if (m_spool != nullptr) {
      m_spool->RemoveDest();
    }
    return;
  }
  m_destReader = new FileAccessor(dest);
}

Vantrel::Long VantrelScan::GetAlignedData1(char const* output, char const* input, long length) {
  std::size_t const row = m_traits.iPixelsPerRow > 0 && m_traits.iComponentsPerPixel > 0
                              ? static_cast<std::size_t>(m_traits.iPixelsPerRow) *
                                    static_cast<std::size_t>(m_traits.iComponentsPerPixel)
                              : 0;
  if (m_xform == nullptr || row == 0 || length < 0 || (length > 0 && input == nullptr) ||
      output == nullptr) {
    return -1;
  }
  unsigned char* const out = reinterpret_cast<unsigned char*>(const_cast<char*>(output));
  // The bytes carried from the call before, then this call's.
  std::size_t const carried = m_carryLength > 0 ? static_cast<std::size_t>(m_carryLength) : 0;
  std::size_t const total = carried + static_cast<std::size_t>(length);
  MSD_array_delete(m_alignBuffer);
  m_alignBuffer = nullptr;
  if (total != 0) {
    m_alignBuffer = static_cast<unsigned char*>(MSD_array_new(total));
    if (m_alignBuffer == nullptr) {
      return -1;
    }
    if (carried != 0) {
      std::memcpy(m_alignBuffer, m_carryRows, carried);
    }
    if (length > 0) {
      std::memcpy(m_alignBuffer + carried, input, static_cast<std::size_t>(length));
    }
  }
  std::size_t inUsed = 0, inNext = 0, outUsed = 0, outPos = 0;
  if (!m_alignPrimed) {
    IP_IMAGE_TRAITS inTraits, outTraits;
    if ((realignTbl.getActualTraits(m_xform, total, m_alignBuffer, &inUsed, &inNext, &inTraits,
                                    &outTraits) &
         XFORM_FATAL) != 0) {
      return -1;
    }
    m_alignPrimed = true;
    m_alignRowsOut = 0;
  }
  std::size_t pos = 0, produced = 0;
  bool ended = false;
  while (total - pos >= row) {
    std::uint32_t const r =
        realignTbl.convert(m_xform, total - pos, m_alignBuffer + pos, &inUsed, &inNext,
                           total - produced, out + produced, &outUsed, &outPos) &
        0xFFFF;
    if (r & XFORM_FATAL) {
      CommonUtils::WriteLog("********Fatal Error*********\n");
      ended = true;
      break;
    }
    if (r & XFORM_ROW_CONSUMED) {
      pos += inUsed;
    }
    if (r & XFORM_ROW_PRODUCED) {
      produced += outUsed;
      ++m_alignRowsOut;
    }
    if ((r & XFORM_DONE) || (r & XFORM_ROW_CONSUMED) == 0) {
      ended = (r & XFORM_DONE) != 0;
      break;
    }
  }
  // What is left of the input waits for the next call.
  std::size_t const left = total - pos;
  MSD_array_delete(m_carryRows);
  m_carryRows = nullptr;
  m_carryLength = 0;
  if (left != 0 && length != 0) {
    m_carryRows = static_cast<unsigned char*>(MSD_array_new(left));
    if (m_carryRows != nullptr) {
      std::memcpy(m_carryRows, m_alignBuffer + pos, left);
      m_carryLength = static_cast<Vantrel::Long>(left);
    }
  }
  if (length == 0) {
    // The end of the image: the rows the ring still owes.
    std::size_t const rows =
        m_traits.lNumRows > 0 ? static_cast<std::size_t>(m_traits.lNumRows) : 0;
    std::size_t const owed = rows > m_alignRowsOut ? (rows - m_alignRowsOut) * row : 0;
    std::size_t room = owed;
    while (!ended) {
      std::uint32_t const r = realignTbl.convert(m_xform, 0, nullptr, &inUsed, &inNext, room,
                                                 out + produced, &outUsed, &outPos) &
                              0xFFFF;
      if ((r & XFORM_DONE) || (r & XFORM_FATAL)) {
        break;
      }
      if (r & XFORM_ROW_PRODUCED) {
        produced += outUsed;
        room -= outUsed;
        ++m_alignRowsOut;
      }
    }
    if (m_spool != nullptr) {
      m_spool->RemoveSource();
    }
    CommonUtils::WriteLog("**********Total no of rows produced = %d**************\n",
                          static_cast<int>(m_alignRowsOut));
    m_alignPrimed = false;
  }
  MSD_array_delete(m_alignBuffer);
  m_alignBuffer = nullptr;
  return static_cast<Vantrel::Long>(produced);
}

void VantrelScan::SpoolAndRealign(char* destination, Vantrel::ULong size, Vantrel::ULong& count) {
  count = 0;
  bool spool_failed = false;
  // The page is spooled to its end-of-page frame; the frames of a next page that the device
  // sent already stay on the connection for that page.
  for (;;) {
    m_readResult = FillTransferPacket();
    if (!m_readResult) {
      break;
    }
    m_endOfPage = m_packet.endOfPage() == 1 ? 1 : 0;
    m_jobCancelled = m_packet.jobCancelled() == 1 ? 1 : 0;
    m_endOfJob = m_packet.endOfJob() == 1 ? 1 : 0;
    if (m_jobCancelled) {
      break;
    }
    Vantrel::ULong const length = m_packet.buffer().length();
    if (m_sourceWriter != nullptr && length != 0 &&
        m_sourceWriter->WriteRawDatatoFile(
            const_cast<unsigned char*>(
                reinterpret_cast<unsigned char const*>(m_packet.buffer().as_octets())),
            static_cast<long>(length)) != 0) {
      // The frames are still read to the end of the page, so that none is left on the
      // connection; the job then fails.
      spool_failed = true;
    }
    if (m_endOfPage || m_endOfJob) {
      break;
    }
  }
  delete m_sourceWriter;
  m_sourceWriter = nullptr;
  // What the stream holds of the connection stays there for the next reader.
  ReturnInStream();
  if (m_jobCancelled) {
    m_jobActive = 0;
    ReleaseRealignment();
    return;
  }
  if (!m_readResult || spool_failed) {
    m_readResult = 0;
    ReleaseRealignment();
    return;
  }
  // The end of the page and of the job are reported once the page's realigned file is served.
  m_pageEndsJob = m_endOfJob != 0;
  m_endOfJob = 0;
  m_endOfPage = 0;
  m_realignedReady = true;
  if (!OpenAlignTransform()) {
    m_readResult = 0;
    ReleaseRealignment();
    return;
  }
  GetAlignedData();
  if (m_destReader == nullptr) {
    m_readResult = 0;
    ReleaseRealignment();
    return;
  }
  ServeRealigned(destination, size, count, false);
}

void VantrelScan::ServeRealigned(char* destination, Vantrel::ULong size, Vantrel::ULong& count,
                                 bool later) {
  count = 0;
  if (later) {
    CommonUtils::WriteLog("Entered to Realignment algorithm");
  }
  if (m_destReader == nullptr) {
    // The realigned file has been served to its end: the page has no more bytes.
    m_endOfPage = 1;
    if (m_pageEndsJob) {
      m_endOfJob = 1;
      m_jobActive = 0;
    }
    return;
  }
  RealignSpool::ServeResult const result =
      RealignSpool::Serve(m_destReader, destination, size, count);
  if (result == RealignSpool::ServeResult::failed) {
    count = 0;
    m_readResult = 0;
    ReleaseRealignment();
    return;
  }
  if (later) {
    Vantrel::Long const n = static_cast<Vantrel::Long>(count);
    if (m_firstRead) {
      m_lastReadLen = n;
      m_firstRead = false;
    }
    CommonUtils::WriteLog("New val =  %d Old Val = %d \n", static_cast<int>(n),
                          static_cast<int>(m_lastReadLen));
  }
  // The page ends where its realigned file ends, and the job with the page that ended it.
  if (result == RealignSpool::ServeResult::end) {
    m_endOfPage = 1;
    if (m_pageEndsJob) {
      CommonUtils::WriteLog(
          "\n\n\n------------------------------End of job is set----------------\n\n\n");
      m_endOfJob = 1;
      m_jobActive = 0;
      ReleaseRealignment();
    } else {
      ReleaseRealignedPage();
    }
  }
  m_lastReadLen = static_cast<Vantrel::Long>(count);
}
