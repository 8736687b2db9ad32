#pragma once

#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <atomic>

namespace Vantrel {
// What a stage callback is asked to do: start its module, stop it, or print its option help.
enum Stage : ULong { stage_startup = 0, stage_shutdown = 1, stage_usage = 2 };

typedef void (*StageCallback)(Stage);

// Appends the callback to the process-wide table; returns 0. The broker's own callbacks are
// registered from one ordered list, so their order never depends on the order in which static
// initialisers of different files run.
int installCallback(StageCallback callback);
// Stage 1 runs the callbacks from the last registered to the first; every other stage from the
// first to the last, each callback receiving the stage given.
void runCallbacks(Stage stage);
} // namespace Vantrel

// A fixed table of stage callbacks in registration order. Entries are never removed. It is
// constant-initialised, so a registration made from any static initialiser finds it ready.
// Registrations are serialised and publish the entry before the count, so a stage run on
// another thread at the same time sees each entry whole.
class _Vantrel_StageTable {
public:
  constexpr _Vantrel_StageTable() noexcept : funcs{}, fcount(0) {}
  _Vantrel_StageTable(_Vantrel_StageTable const&) = delete;
  _Vantrel_StageTable& operator=(_Vantrel_StageTable const&) = delete;

  // Appends; a registration beyond the last slot is a programming error and stops the process.
  int install(Vantrel::StageCallback callback);
  void run(Vantrel::Stage stage) const;

  Vantrel::ULong count() const { return fcount.load(std::memory_order_acquire); }
  Vantrel::StageCallback at(Vantrel::ULong index) const {
    return index < count() ? funcs[index].load(std::memory_order_relaxed) : nullptr;
  }

private:
  std::atomic<Vantrel::StageCallback> funcs[40];
  std::atomic<Vantrel::ULong> fcount;
};

namespace Vantrel {
// The process-wide table, holding the broker's registrations in their fixed order.
_Vantrel_StageTable& stage_table();
} // namespace Vantrel
