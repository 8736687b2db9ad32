#include "plugin/vantrel_scan_usb.h"

#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/system_exception.h"

// This build has no USB transport: no USB device can be opened, and no listening point is one.
namespace VantrelScanUsb {

void GetObjectReference(_Vantrel_String const&, _Vantrel_Object&, _ZEL_Environment& env) {
  env.set_exception(_Vantrel_SystemException(_Vantrel_SystemException::CommunicationFailure),
                    Vantrel::copy);
}

bool InterfaceOf(_Vantrel_Transport_ListeningPoint*, Vantrel::Octet&, Vantrel::Octet&,
                 Vantrel::Octet&) {
  return false;
}

} // namespace VantrelScanUsb
