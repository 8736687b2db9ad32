#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_counter.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// Reference-counted body shared by KRMB_Handle copies. The count starts at 0: the handle that
// creates a body references it. Handles on one body may live on different threads: the count is
// atomic. What the body holds is the handles' own affair.
class KRMB_Body {
public:
  MSD_ALLOCATION_OPERATORS

  KRMB_Body() noexcept : pd_count(0) {}
  virtual ~KRMB_Body();

  // A copied body would inherit a count that no handle holds.
  KRMB_Body(KRMB_Body const&) = delete;
  KRMB_Body& operator=(KRMB_Body const&) = delete;

  virtual void reference();
  // Destroys the body when the last reference goes.
  virtual void unreference();

protected:
  MSD_RefCount pd_count;
};
