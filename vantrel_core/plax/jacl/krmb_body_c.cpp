/*
 * Counts references under a mutex and deletes the body only after the lock is released.
 */
#include "vantrel_core/include/jacl/krmb_body_c.h"

KRMB_BodyC::~KRMB_BodyC() = default;

void KRMB_BodyC::reference() {
  MSD_Lock lock(pd_mutex);
  pd_count.inc();
}

void KRMB_BodyC::unreference() {
  bool last = false;
  {
    MSD_Lock lock(pd_mutex);
    last = pd_count.dec() == 1;
  }
  if (last) {
    delete this;
  }
}
