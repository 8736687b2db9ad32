#include "vantrel_core/include/jacl/krmb_body_c.h"

KRMB_BodyC::~KRMB_BodyC() = default;

void KRMB_BodyC::reference() {
  MSD_Lock lock(pd_mutex);
  ++pd_count;
}

void KRMB_BodyC::unreference() {
  bool last = false;
  {
    MSD_Lock lock(pd_mutex);
    last = --pd_count == 0;
  }
  if (last) {
    delete this;
  }
}
