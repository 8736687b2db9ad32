#pragma once

// What the plug-in does with a network scanner, through the generated stubs: the bootstrap, the
// device's root object and its three interfaces, the job settings that announce the client's
// own connection, and the page read frame by frame from that connection.

#include "tests/support/devsim_process.h"
#include "vantrel_core/interfaces/device.h"
#include "vantrel_core/interfaces/mfg_scan.h"
#include "vantrel_core/interfaces/scan2.h"
#include "vantrel_core/interfaces/scan2_delivery.h"
#include "vantrel_core/interfaces/scan2_settings.h"
#include "vantrel_core/interfaces/scan2ex.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/iiop/iiop_bootstrap.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_stream.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {

typedef _Vantrel_SystemException SE;

inline _Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}
inline std::string text(_Vantrel_String const& s) {
  return s.is_null() ? std::string() : std::string(s.c_str(), s.length());
}

// The system exception kind held by the environment, -1 for none, -2 for another exception.
inline int held_kind(_ZEL_Environment const& env) {
  if (env.exception_value() == nullptr) {
    return -1;
  }
  SE const* e = SE::_cast(env.exception_value());
  return e != nullptr ? static_cast<int>(e->exception_kind()) : -2;
}

// The broker started as the plug-in starts it, with its published references in a folder of
// the test's own and short deadlines.
class BrokerTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    pd_dir = pattern;
    pd_define = "-DIOR_DIRECTORY=" + pd_dir;
    std::vector<char*> argv = {pd_prog, &pd_define[0], nullptr};
    int argc = 2;
    SOA::init(argc, argv.data());
    IIOP_Transport::testing::set_receive_timeout_ms(1500);
    IIOP_Transport::testing::set_bootstrap_timeout_ms(1500);
  }
  void TearDown() override { std::system(("rm -rf " + pd_dir).c_str()); }

private:
  char pd_prog[4] = "e2e";
  std::string pd_dir;
  std::string pd_define;
};

// The device's objects as the plug-in holds them.
struct Scanner {
  _Vantrel_Object root;
  Device device;
  Scan2 scan2;
  Scan2Ex scan2ex;
  MfgScan mfg;
};

// Bootstrap, narrowing and the three queries; the first exception ends it, left in env.
inline bool open(std::string const& host, Scanner& s, _ZEL_Environment& env) {
  _IIOP_Transport::GetObjectReference(str(host.c_str()), s.root, env);
  if (env.check_exception()) {
    return false;
  }
  s.device = Device::_narrow(s.root, env);
  if (env.check_exception() || s.device._is_nil()) {
    return false;
  }
  s.device.QueryInterface(Scan2::_repository_id(), s.scan2, env);
  if (env.check_exception()) {
    return false;
  }
  s.device.QueryInterface(Scan2Ex::_repository_id(), s.scan2ex, env);
  if (env.check_exception()) {
    return false;
  }
  s.device.QueryInterface(MfgScan::_repository_id(), s.mfg, env);
  return !env.check_exception();
}

// The connection a bound reference calls through.
inline IIOP_Transport::ListeningPoint* connection_of(_Vantrel_Object const& bound) {
  return static_cast<IIOP_Transport::ListeningPoint*>(bound.bound_listen_point());
}

// 24-bit colour, 300 dpi, one inch wide and a third high: 300 x 100 pixels, 900 octets a line.
// The frames are to come on `lp`, the client's own end of its connection.
inline ScanSettings2 job_settings(IIOP_Transport::ListeningPoint const& lp) {
  ScanSettings2 s;
  s.xResolution(300);
  s.yResolution(300);
  s.xExtent(1200);
  s.yExtent(400);
  s.colorMode(1);
  s.inputSource(3);
  s.bitDepth(24);
  s.compression(1);
  s.transportType(2);
  s.hostName(lp.host());
  s.port(lp.port());
  return s;
}

// One frame: four octets that mean nothing, the byte-order octet, the packet.
inline bool read_frame(_Vantrel_Transport_InStream& in, ScanPacket& packet,
                       Vantrel::Octet* order_seen = nullptr) {
  Vantrel::Octet ignored[4];
  _Vantrel_Boolean order;
  if (!in.demarshal_octets(ignored, 4) || !in.demarshal(order)) {
    return false;
  }
  static_cast<IIOP_Transport::InStream&>(in).byte_order(order);
  if (order_seen != nullptr) {
    *order_seen = order ? 1 : 0;
  }
  return packet._demarshal(in);
}

// The image octet at `offset` of page `page` (0 first).
inline Vantrel::Octet page_octet(unsigned page, unsigned long offset, unsigned long bpl) {
  return static_cast<Vantrel::Octet>((31 * page + 7 * (offset / bpl) + offset % bpl) % 256);
}

} // namespace e2e
