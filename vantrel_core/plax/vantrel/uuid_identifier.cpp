#include "oslayer/ms_uuid.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

_Vantrel_String MS_Uuid::as_identifier() const {
  // A null array (no memory) gives the null string.
  return _Vantrel_String(as_asciiz(), -1, Vantrel::adopt);
}
