// A scan session against the simulated scanner: every operation the plug-in uses, the page read
// from the client's own connection in both byte orders, cancelling, and the realignment table.

#include "tests/e2e/e2e_session.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace e2e;

namespace {

// Runs scan sessions against simulated devices, each on a loopback address of its own, with the
// broker set up before every test by the base fixture. A session goes through open(), then takes
// the connection behind scan2 and announces that connection's host and port in the job settings.
// After SubmitJob and StartPage the frames are read straight from the connection's stream, which
// is handed back before the next reply is expected. Replies and frames therefore share one
// connection, and a page left half read would be in the way of the next reply.
class ScanSession : public BrokerTest {};

// Test cases of this file take addresses 127.40.x.y to 127.79.x.y.
std::string address(unsigned index) {
  // The index has to stay below 40 to keep to the range above. Indexes in use are 0, 1 to 12, 20
  // to 22, 23 to 31, 35 and 36; the two tables number their rows by counting up, so a longer table
  // must not run into the next block.
  return vantrel_test::process_loopback(40 + index);
}

TEST_F(ScanSession, EveryOperationOfADefaultDevice) {
  std::string const host = address(0);
  // Declared before the Scanner, so that the references are destroyed first, while the device is
  // still there.
  vantrel_test::DevsimProcess sim(host);
  ASSERT_TRUE(sim.ready());
  Scanner s;
  _ZEL_Environment env;
  ASSERT_TRUE(open(host, s, env)) << held_kind(env);
  EXPECT_FALSE(s.scan2._is_nil());
  EXPECT_FALSE(s.scan2ex._is_nil());
  EXPECT_FALSE(s.mfg._is_nil());

  ScanCapabilities2 caps;
  EXPECT_EQ(s.scan2.GetCapabilities(caps, env), 0u);
  ASSERT_FALSE(env.check_exception());
  EXPECT_EQ(text(caps.modelId()), "vrtm4100");
  EXPECT_EQ(caps.inputSources().length(), 2u);

  // Taken after GetCapabilities, a call made through scan2, since the settings need the host and
  // port of a connection that exists.
  IIOP_Transport::ListeningPoint* lp = connection_of(s.scan2);
  ASSERT_NE(lp, nullptr);
  ScanSettings2 settings = job_settings(*lp);
  Vantrel::ULong width = 0, height = 0, bpl = 0;
  EXPECT_EQ(s.scan2.GetBufferInfo(settings, width, height, bpl, env), 0u);
  ASSERT_FALSE(env.check_exception());
  // The extents count 1200 to the inch: 1200 at 300 dpi gives 300 pixels, 400 gives 100 lines, and
  // 300 pixels of 24 bits make 900 octets a line.
  EXPECT_EQ(width, 300u);
  EXPECT_EQ(height, 100u);
  EXPECT_EQ(bpl, 900u);

  ScanStatus status;
  EXPECT_EQ(s.scan2.GetStatus(status, env), 0u);
  EXPECT_EQ(status.adfState(), 1u);
  EXPECT_EQ(status.currentJobId(), 0u);

  // The device sends frames only to a connection it has: announcing another port is refused.
  ScanSettings2 elsewhere = job_settings(*lp);
  elsewhere.port(static_cast<Vantrel::UShort>(lp->port() + 1));
  // Starts at a value no device answer here uses, so the 0 expected after the refusal proves that
  // the result was written. The refused job uses up no number: the next one accepted is job 1.
  Vantrel::ULong job = 99;
  EXPECT_EQ(s.scan2.SubmitJob(elsewhere, job, env), 1u);
  EXPECT_EQ(job, 0u);
  EXPECT_EQ(s.scan2.SubmitJob(settings, job, env), 0u);
  ASSERT_FALSE(env.check_exception());
  EXPECT_EQ(job, 1u);
  // SubmitJob hands the settings back through the same object, so these check what came back from
  // the device, here equal to what was sent.
  EXPECT_EQ(settings.xResolution(), 300);
  EXPECT_EQ(settings.bitDepth(), 24u);
  EXPECT_EQ(text(settings.hostName()), text(lp->host()));
  EXPECT_EQ(settings.port(), lp->port());
  EXPECT_EQ(s.scan2.GetStatus(status, env), 0u);
  EXPECT_EQ(status.currentJobId(), 1u);

  _Vantrel_String spf;
  Vantrel::ULong encryption = 0;
  EXPECT_EQ(s.scan2.GetSpfFile(spf, encryption, env), 0u);
  EXPECT_EQ(text(spf), "SPF 1.0\nscan.resolution=300\n");
  EXPECT_EQ(encryption, 1u);
  Vantrel::Long orientation = 0;
  EXPECT_EQ(s.scan2.QueryTMAOrientation(0, orientation, env), 0u);
  EXPECT_EQ(orientation, 1);
  EXPECT_FALSE(env.check_exception());
  // Every reference of the device shares the one connection.
  EXPECT_EQ(connection_of(s.device), lp);
}

// What the device reports, with its result words handed back unchanged.
TEST_F(ScanSession, WhatTheDeviceReports) {
  // The three flags say which interfaces the device offers, the numbers are the result words and
  // values expected from the calls below, and model is the text of modelId.
  struct Case {
    char const* scenario;
    bool scan2, scan2ex, mfg;
    Vantrel::ULong status_result, adf_state, submit_result;
    Vantrel::Long orientation;
    char const* model;
  } const cases[] = {
      {"default", true, true, true, 0, 1, 0, 1, "vrtm4100"},
      {"model-5230", true, true, true, 0, 1, 0, 1, "vrtm5230"},
      {"no-scan2ex", true, false, true, 0, 1, 0, 1, "vrtm4100"},
      {"no-mfgscan", true, true, false, 0, 1, 0, 1, "vrtm4100"},
      {"scan2-only", true, false, false, 0, 1, 0, 1, "vrtm4100"},
      {"ior-le", true, true, true, 0, 1, 0, 1, "vrtm4100"},
      {"ior-foreign", true, true, true, 0, 1, 0, 1, "vrtm4100"},
      {"adf-loaded", true, true, true, 0, 2, 0, 1, "vrtm4100"},
      {"tma-unplugged", true, true, true, 0, 1, 0, -3, "vrtm4100"},
      {"results-busy", true, true, true, 2, 1, 2, 1, "vrtm4100"},
      {"submit-refused", true, true, true, 0, 1, 3, 1, "vrtm4100"},
      // Keys in the composite form, written big-endian: each call sends them back unchanged.
      {"composite-keys", true, true, true, 0, 1, 0, 1, "vrtm4100"},
  };
  unsigned n = 1;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::string const host = address(n++);
    vantrel_test::DevsimProcess sim(host, c.scenario);
    ASSERT_TRUE(sim.ready());
    Scanner s;
    _ZEL_Environment env;
    ASSERT_TRUE(open(host, s, env)) << held_kind(env);
    // A missing interface is no error: open() still succeeds, and the query leaves a nil reference
    // without an exception. Each row offers scan2, which the calls below depend on.
    EXPECT_EQ(s.scan2._is_nil(), !c.scan2);
    EXPECT_EQ(s.scan2ex._is_nil(), !c.scan2ex);
    EXPECT_EQ(s.mfg._is_nil(), !c.mfg);
    ScanCapabilities2 caps;
    s.scan2.GetCapabilities(caps, env);
    EXPECT_EQ(text(caps.modelId()), c.model);
    ScanStatus status;
    EXPECT_EQ(s.scan2.GetStatus(status, env), c.status_result);
    EXPECT_EQ(status.adfState(), c.adf_state);
    Vantrel::Long orientation = 0;
    s.scan2.QueryTMAOrientation(0, orientation, env);
    EXPECT_EQ(orientation, c.orientation);
    ScanSettings2 settings = job_settings(*connection_of(s.scan2));
    Vantrel::ULong job = 99;
    EXPECT_EQ(s.scan2.SubmitJob(settings, job, env), c.submit_result);
    // Job starts at 99, so both outcomes show a written value: 1 for an accepted job, 0 for a
    // refused one.
    EXPECT_EQ(job, c.submit_result == 0 ? 1u : 0u);
    // Result words other than 0, such as 2 from results-busy or 3 from submit-refused, are
    // ordinary return values and must not turn into exceptions.
    EXPECT_EQ(held_kind(env), -1);
  }
}

TEST_F(ScanSession, ChangedSettingsAndAnEncryptedSpfComeBackAsSent) {
  std::string const host = address(20);
  {
    vantrel_test::DevsimProcess sim(host, "settings-changed");
    ASSERT_TRUE(sim.ready());
    Scanner s;
    _ZEL_Environment env;
    ASSERT_TRUE(open(host, s, env));
    ScanCapabilities2 caps;
    s.scan2.GetCapabilities(caps, env);
    ScanSettings2 settings = job_settings(*connection_of(s.scan2));
    Vantrel::ULong job = 0;
    EXPECT_EQ(s.scan2.SubmitJob(settings, job, env), 0u);
    // The device's values replace the ones sent: 300 dpi became 600, 24 bits became 8 and colour
    // mode 1 became 6.
    EXPECT_EQ(settings.xResolution(), 600);
    EXPECT_EQ(settings.bitDepth(), 8u);
    EXPECT_EQ(settings.colorMode(), 6u);
    EXPECT_EQ(settings.xExtent(), 1200); // untouched members as sent
  }
  std::string const other = address(21);
  vantrel_test::DevsimProcess sim(other, "spf-encrypted");
  ASSERT_TRUE(sim.ready());
  Scanner s;
  _ZEL_Environment env;
  ASSERT_TRUE(open(other, s, env));
  // Filled beforehand so that a call that left the string alone would fail the test; text() gives
  // "" for a null string as well as an empty one.
  _Vantrel_String spf = str("left over");
  Vantrel::ULong encryption = 0;
  EXPECT_EQ(s.scan2.GetSpfFile(spf, encryption, env), 0u);
  EXPECT_EQ(text(spf), "");
  EXPECT_EQ(encryption, 2u);
}

TEST_F(ScanSession, ADeviceThatIsNoDeviceNarrowsToNil) {
  std::string const host = address(22);
  vantrel_test::DevsimProcess sim(host, "is-a-false");
  ASSERT_TRUE(sim.ready());
  _Vantrel_Object root;
  _ZEL_Environment env;
  _IIOP_Transport::GetObjectReference(str(host.c_str()), root, env);
  ASSERT_FALSE(root._is_nil());
  Device device = Device::_narrow(root, env);
  // A refused narrowing shows only as a nil reference, with no exception held, which is why open()
  // tests for both.
  EXPECT_TRUE(device._is_nil());
  EXPECT_EQ(held_kind(env), -1);
  // A nil device sends nothing and says so.
  Scan2 scan2;
  device.QueryInterface(Scan2::_repository_id(), scan2, env);
  EXPECT_EQ(held_kind(env), SE::InvalidObjRef);
  EXPECT_TRUE(scan2._is_nil());
}

// The page arrives on the connection the job announced, as frames in the device's byte order.
TEST_F(ScanSession, PagesInBothByteOrders) {
  struct Case {
    char const* scenario;
    unsigned pages;
    // Compared as a whole set: frames-mixed must show both orders, and the other rows must show no
    // order but their own.
    std::set<int> orders; // byte-order octets the frames must show
    bool several_frames;
    Vantrel::ULong inner_flag = 0; // endOfPage and endOfJob of frames that end nothing
  } const cases[] = {
      {"frames-le", 1, {1}, true},       {"frames-be", 1, {0}, true},
      {"frames-mixed", 1, {0, 1}, true}, {"frames-odd", 1, {1}, true},
      {"frames-large", 1, {1}, true},    {"adf-loaded", 3, {1}, true},
      {"small-page", 1, {1}, false},     {"empty-page", 1, {1}, false},
      {"frames-flag7", 1, {1}, true, 7}, // the flag keeps the device's 7: only 1 ends
  };
  unsigned n = 23;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::string const host = address(n++);
    vantrel_test::DevsimProcess sim(host, c.scenario);
    ASSERT_TRUE(sim.ready());
    Scanner s;
    _ZEL_Environment env;
    ASSERT_TRUE(open(host, s, env));
    ScanCapabilities2 caps;
    s.scan2.GetCapabilities(caps, env);
    IIOP_Transport::ListeningPoint* lp = connection_of(s.scan2);
    ASSERT_NE(lp, nullptr);
    ScanSettings2 settings = job_settings(*lp);
    Vantrel::ULong width = 0, height = 0, bpl = 0;
    s.scan2.GetBufferInfo(settings, width, height, bpl, env);
    Vantrel::ULong job = 0;
    ASSERT_EQ(s.scan2.SubmitJob(settings, job, env), 0u);
    // Gathered over all pages of the job and compared once after the last.
    std::set<int> orders;
    for (unsigned page = 0; page < c.pages; ++page) {
      s.scan2.StartPage(job, env);
      ASSERT_FALSE(env.check_exception());
      // The reply to StartPage has been dealt with by now, so what follows on the stream is
      // frames. The stream goes back to the connection after the page, before the next StartPage
      // or GetStatus.
      _Vantrel_Transport_InStream* in = lp->instream();
      ASSERT_NE(in, nullptr);
      unsigned long offset = 0;
      unsigned frames = 0;
      // Latches at the first bad octet, so a damaged page gives one failure instead of thousands.
      bool wrong = false;
      ScanPacket packet;
      for (;;) {
        Vantrel::Octet order = 0;
        ASSERT_TRUE(read_frame(*in, packet, &order)) << "page " << page << " frame " << frames;
        orders.insert(order);
        ++frames;
        _ZEL_Sequence<Vantrel::Octet> const& data = packet.buffer();
        for (Vantrel::ULong i = 0; i < data.length() && !wrong; ++i) {
          wrong = data[i] != page_octet(page, offset + i, bpl);
        }
        offset += data.length();
        // totalLines counts the complete lines of the page so far, not those of this frame: after
        // 2048 octets at 900 a line it is 2. The test for 0 avoids a division by zero when the
        // device reports no octets per line.
        EXPECT_EQ(packet.totalLines(), bpl != 0 ? offset / bpl : 0u);
        EXPECT_EQ(packet.jobCancelled(), 0);
        // Leaves before the checks below, which hold only for frames that do not end the page.
        if (packet.endOfPage() == 1) {
          break;
        }
        EXPECT_EQ(static_cast<Vantrel::ULong>(packet.endOfPage()), c.inner_flag);
        EXPECT_EQ(static_cast<Vantrel::ULong>(packet.endOfJob()), c.inner_flag);
        // Bounds the loop should the end of the page never be flagged.
        ASSERT_LT(frames, 20000u);
      }
      lp->instream(in);
      EXPECT_FALSE(wrong) << "page " << page;
      EXPECT_EQ(offset, static_cast<unsigned long>(height) * bpl);
      // packet still holds the last frame of the page. Only the final page may end the job: of
      // three pages, the one numbered 2.
      EXPECT_EQ(packet.endOfJob() == 1, page + 1 == c.pages);
      EXPECT_EQ(frames > 1, c.several_frames);
    }
    EXPECT_EQ(orders, c.orders);
    // The connection is ready for the next reply: nothing of the page is left on it.
    ScanStatus status;
    EXPECT_EQ(s.scan2.GetStatus(status, env), 0u);
    EXPECT_EQ(held_kind(env), -1);
    // The job is over once its last page has been read, whereas a job submitted but not yet
    // scanned is reported as current.
    EXPECT_EQ(status.currentJobId(), 0u);
  }
}

// Every device says so after a cancelled job: the frames on their way, then the jobCancelled
// frame, then the reply of the next call, in that order on the one connection.
TEST_F(ScanSession, CancelStopsThePageAndTheDeviceSaysSo) {
  std::string const host = address(35);
  vantrel_test::DevsimProcess sim(host, "frames-slow");
  ASSERT_TRUE(sim.ready());
  Scanner s;
  _ZEL_Environment env;
  ASSERT_TRUE(open(host, s, env));
  ScanCapabilities2 caps;
  s.scan2.GetCapabilities(caps, env);
  IIOP_Transport::ListeningPoint* lp = connection_of(s.scan2);
  ScanSettings2 settings = job_settings(*lp);
  Vantrel::ULong job = 0;
  ASSERT_EQ(s.scan2.SubmitJob(settings, job, env), 0u);
  s.scan2.StartPage(job, env);
  _Vantrel_Transport_InStream* in = lp->instream();
  ScanPacket packet;
  // Two frames are read first, so that the cancel falls in the middle of a page.
  ASSERT_TRUE(read_frame(*in, packet));
  ASSERT_TRUE(read_frame(*in, packet));
  // Sent while the stream is still held and frames are under way; the loop below must read them
  // off before GetStatus can find its reply.
  s.scan2.CancelJob(job, env);
  EXPECT_FALSE(env.check_exception());
  // Frames already on their way, then the one that says the job is cancelled.
  unsigned frames = 2;
  while (packet.jobCancelled() != 1) {
    ASSERT_TRUE(read_frame(*in, packet));
    ASSERT_LT(++frames, 88u); // a whole page is 88 frames of 1024 octets
  }
  lp->instream(in);
  // The cancelling frame carries no image data and sets both end flags, so a reader that waits
  // only for endOfPage stops here too.
  EXPECT_EQ(packet.buffer().length(), 0u);
  EXPECT_EQ(packet.endOfPage(), 1);
  EXPECT_EQ(packet.endOfJob(), 1);
  ScanStatus status;
  EXPECT_EQ(s.scan2.GetStatus(status, env), 0u);
  EXPECT_EQ(held_kind(env), -1);
  EXPECT_EQ(status.currentJobId(), 0u);
  EXPECT_NE(sim.log().find("job 1 cancelled"), std::string::npos);
}

// The plug-in's paging: each request carries the previous page back and continues at
// offset_read, until the table is complete.
TEST_F(ScanSession, RealignmentTableInPages) {
  std::string const host = address(36);
  vantrel_test::DevsimProcess sim(host, "realign");
  ASSERT_TRUE(sim.ready());
  Scanner s;
  _ZEL_Environment env;
  ASSERT_TRUE(open(host, s, env));
  RealignmentInfo info;
  info.cancel(0);
  EXPECT_EQ(s.scan2ex.GetRealignmentInfo(info, env), 0u);
  ASSERT_FALSE(env.check_exception());
  ASSERT_EQ(info.needsRealignment(), 1);
  EXPECT_EQ(info.lColumns(), 250u);
  EXPECT_EQ(info.lMaxOffset(), 40u);
  EXPECT_EQ(info.lChannels(), 3u);

  RealignmentData data;
  // The size asked for is the whole table, one offset per column, not the size of a page.
  data.offsets_size(info.lColumns());
  data.offset_read(0);
  data.cancel(0);
  std::vector<Vantrel::UShort> table;
  unsigned pages = 0;
  // With 250 columns offset_read goes 0, 100, 200, 250 and the loop ends after three pages, the
  // last holding 50 entries.
  while (data.offset_read() < data.offsets_size()) {
    ASSERT_EQ(s.scan2ex.GetRealignmentData(data, env), 0u) << "page " << pages;
    ASSERT_FALSE(env.check_exception());
    // An empty page would leave offset_read where it is and the loop would never end.
    ASSERT_GT(data.offsets().length(), 0u);
    ASSERT_LE(table.size() + data.offsets().length(), info.lColumns());
    for (Vantrel::ULong i = 0; i < data.offsets().length(); ++i) {
      table.push_back(data.offsets()[i]);
    }
    // Only the position changes; data is not reset, so the page just received travels back in the
    // next request. The log check at the end relies on this.
    data.offset_read(static_cast<Vantrel::ULong>(table.size()));
    ++pages;
  }
  EXPECT_EQ(pages, 3u);
  ASSERT_EQ(table.size(), 250u);
  for (std::size_t c = 0; c < table.size(); ++c) {
    // The expected pattern runs from 0 to 40, in keeping with lMaxOffset: column 8 holds 40, and
    // column 9 holds 45 % 41 = 4.
    EXPECT_EQ(table[c], (5 * c) % 41) << c;
  }
  ASSERT_EQ(data.channel_offsets().length(), 3u);
  EXPECT_EQ(data.channel_offsets()[1], 2u);
  EXPECT_EQ(data.channel_offsets()[2], 4u);
  std::string const log = sim.log();
  // The space after each number keeps 100 from matching a longer number such as 1000.
  for (char const* page : {"offset_read=0 ", "offset_read=100 ", "offset_read=200 "}) {
    EXPECT_NE(log.find(page), std::string::npos) << page;
  }
  EXPECT_EQ(log.find("previous page not carried back"), std::string::npos);
}

} // namespace
