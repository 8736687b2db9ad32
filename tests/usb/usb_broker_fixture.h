#pragma once

// A fixture of the broker against the simulated scanner: start() brings up the device on a bus
// folder of the test's own and the broker with an IOR directory of its own (what it printed while
// registering its transports kept), with short retry and reply deadlines; device() resolves the
// device's object.

#include "tests/support/ior_directory_init.h"
#include "tests/usb/usb_test_util.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace usb_test {

class BrokerOverUsb : public ::testing::Test {
protected:
  void start(char const* scenario) {
    sim = new UsbSim(scenario);
    ASSERT_TRUE(sim->ready());
    ::testing::internal::CaptureStdout();
    dir = ior.start("/tmp/vantrel-usb-ior-XXXXXX", "usbtest");
    registration = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(dir.empty());
    usb_io_testing::set_retry_pause_ms(20);
    QKIOKitSetPipeReadTimeoutMs(3000);
    UsbIOP_Transport::testing::set_reply_timeout_ms(4000);
  }
  void TearDown() override {
    delete sim;
    if (!dir.empty()) {
      std::system(("rm -rf " + dir).c_str());
    }
  }

  // The device's object; the kind of the system exception its lookup raised in `kind` (-1 for
  // none).
  _Vantrel_Object device(int* kind = nullptr) {
    _Vantrel_Object object;
    _ZEL_Environment env;
    _UsbIOP_Transport::GetObjectReference(
        _Vantrel_String("USB://1234/5678/ABC123", -1, Vantrel::copy), object, env);
    _Vantrel_SystemException const* e = _Vantrel_SystemException::_cast(env.exception_value());
    if (kind != nullptr) {
      *kind = e != nullptr ? static_cast<int>(e->exception_kind()) : -1;
    }
    return object;
  }

  UsbSim* sim = nullptr;
  std::string dir;
  vantrel_test::IorDirectoryInit ior;
  std::string registration;
};

} // namespace usb_test
