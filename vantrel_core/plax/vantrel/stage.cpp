/*
 * Runs module callbacks in registration order, or in reverse for shutdown. Registrations go
 * through one mutex, while a run takes no lock and relies on the atomic count to tell it which
 * slots are filled.
 */
#include "vantrel_core/plax/vantrel/stage.h"

#include "oslayer/msd_mutex.h"
#include "oslayer/vantrel_assert.h"

#include <new>

namespace {
// Never destroyed: tables of any life share it, and registrations may come from static
// initialisers of any file.
MSD_Mutex& install_mutex() {
  // Placement new into static storage means no destructor is run for the mutex at exit.
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}
} // namespace

int _Vantrel_StageTable::install(Vantrel::StageCallback callback) {
  MSD_Lock lock(install_mutex());
  VANTREL_ASSERT(fcount < sizeof(funcs) / sizeof(funcs[0]));
  Vantrel::ULong const slot = fcount.load(std::memory_order_relaxed);
  funcs[slot].store(callback, std::memory_order_relaxed);
  // The release store pairs with the acquire load in count(): a reader that sees slot + 1 also
  // sees the callback stored in that slot.
  fcount.store(slot + 1, std::memory_order_release);
  return 0;
}

void _Vantrel_StageTable::run(Vantrel::Stage stage) const {
  // The count is read once, so a callback registered during this run waits for a later one.
  Vantrel::ULong const count = this->count();
  if (stage == Vantrel::stage_shutdown) {
    // Counting from count down to 1 keeps the unsigned index from wrapping: with 3 entries, slots
    // 2, 1 and 0 run.
    for (Vantrel::ULong i = count; i > 0; --i) {
      funcs[i - 1].load(std::memory_order_relaxed)(Vantrel::stage_shutdown);
    }
    return;
  }
  for (Vantrel::ULong i = 0; i < count; ++i) {
    funcs[i].load(std::memory_order_relaxed)(stage);
  }
}

int Vantrel::installCallback(StageCallback callback) {
  return stage_table().install(callback);
}

void Vantrel::runCallbacks(Stage stage) {
  stage_table().run(stage);
}
