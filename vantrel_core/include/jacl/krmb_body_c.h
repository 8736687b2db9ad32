#pragma once

#include "oslayer/msd_mutex.h"
#include "vantrel_core/include/jacl/krmb_body.h"

// A counted body whose count is guarded by a mutex of its own, for bodies shared between threads.
class KRMB_BodyC : public KRMB_Body {
public:
  KRMB_BodyC() = default;
  ~KRMB_BodyC() override;

  void reference() override;
  // The mutex is released before the body destroys itself.
  void unreference() override;

private:
  MSD_Mutex pd_mutex;
};
