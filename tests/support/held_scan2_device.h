#pragma once

// A Scan2 servant that answers with values derived from what it is given. Its GetStatus can be
// held: it then waits until it is let go (at most 10 s, so that no test can hang on it), and the
// calls running at once are counted.

#include "vantrel_core/interfaces/scan2_skel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel_test {

class HeldScan2Device : public _BOA_Scan2 {
  typedef Vantrel::ULong UL;

public:
  std::atomic<int> calls{0};
  std::atomic<int> held{0};
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};

  void hold() {
    std::lock_guard<std::mutex> lock(pd_mutex);
    pd_holding = true;
  }
  void let_go() {
    std::lock_guard<std::mutex> lock(pd_mutex);
    pd_holding = false;
    pd_condition.notify_all();
  }

  _Vantrel_Boolean _allow_bypass() override { return 0; }
  UL Reserve(UL& id, UL timeout, _ZEL_Environment&) override { return id = timeout, 0; }
  UL Unreserve(UL, _ZEL_Environment&) override { return 0; }
  UL SubmitJob(ScanSettings2&, UL& job, _ZEL_Environment&) override { return job = 1, 0; }
  UL GetCapabilities(ScanCapabilities2&, _ZEL_Environment&) override { return 0; }
  UL GetBufferInfo(ScanSettings2&, UL&, UL&, UL&, _ZEL_Environment&) override { return 0; }
  UL GetStatus(ScanStatus& status, _ZEL_Environment&) override {
    int const now = ++running;
    most_at_once = std::max(most_at_once.load(), now);
    {
      std::unique_lock<std::mutex> lock(pd_mutex);
      if (pd_holding) {
        ++held;
        pd_condition.wait_for(lock, std::chrono::seconds(10), [this] { return !pd_holding; });
      }
    }
    --running;
    ++calls;
    status.adfState(2);
    status.currentJobId(7);
    return 0;
  }
  void CancelJob(UL, _ZEL_Environment&) override {}
  void StartPage(UL, _ZEL_Environment&) override {}
  UL GetSpfFile(_Vantrel_String&, UL&, _ZEL_Environment&) override { return 0; }
  UL QueryTMAOrientation(UL reservation, Vantrel::Long& orientation, _ZEL_Environment&) override {
    ++calls;
    orientation = -static_cast<Vantrel::Long>(reservation);
    return 3;
  }
  UL userReadyToScan(_ZEL_Environment&) override { return 1; }
  void userReadyToScan(UL, _ZEL_Environment&) override {}

private:
  std::mutex pd_mutex;
  std::condition_variable pd_condition;
  bool pd_holding = false;
};

// `threads` threads each call QueryTMAOrientation `each` times through `remote`, reservation
// t * 100 + i on thread t; the calls answered with `result` and the orientation that
// `orientation_for` gives for the reservation.
template <class Remote, class OrientationFor>
int calls_answered_right(Remote& remote, int threads, int each, Vantrel::ULong result,
                         OrientationFor orientation_for) {
  std::atomic<int> right{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        _ZEL_Environment env;
        Vantrel::Long orientation = 0;
        Vantrel::ULong const reservation = static_cast<Vantrel::ULong>(t * 100 + i);
        Vantrel::ULong const got = remote.QueryTMAOrientation(reservation, orientation, env);
        if (!env.check_exception() && got == result &&
            orientation == orientation_for(reservation)) {
          ++right;
        }
      }
    });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  return right.load();
}

} // namespace vantrel_test
