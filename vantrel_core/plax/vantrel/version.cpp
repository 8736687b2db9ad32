/*
 * Fills four caller variables with constants compiled in, overwriting whatever they held.
 */
#include "vantrel_core/plax/vantrel/version.h"

void Vantrel::version(ULong& major, ULong& minor, ULong& patch, _Vantrel_String& date) {
  major = 2;
  minor = 0;
  patch = 0;
  date = _Vantrel_String("Mon Nov 20 13:43:05 PST 1995");
}
