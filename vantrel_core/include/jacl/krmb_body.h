#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// Reference-counted body shared by KRMB_Handle copies. The count starts at 0: the handle that
// creates a body references it. Unlocked: a body belongs to the thread that uses its handles.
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
  Vantrel::ULong pd_count;
};
