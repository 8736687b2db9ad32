#pragma once

// What the scan session needs of the USB transport: the bootstrap of a device's reference over
// USB and the interface of a USB connection, announced in the job settings. Kept in one place so
// that the session does not depend on how that transport is built.

#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_Object;
class _Vantrel_Transport_ListeningPoint;
class _ZEL_Environment;

namespace VantrelScanUsb {

// The device named by "USB://vendor/product/serial": its reference assigned to `object`, or the
// failure stored in `env` (CommunicationFailure when the device cannot be opened, InvalidObjRef
// for an answer that is no reference).
void GetObjectReference(_Vantrel_String const& address, _Vantrel_Object& object,
                        _ZEL_Environment& env);

// The class, subclass and protocol of the USB interface `lp` runs through; false when `lp` is no
// USB listening point.
bool InterfaceOf(_Vantrel_Transport_ListeningPoint* lp, Vantrel::Octet& usb_class,
                 Vantrel::Octet& usb_subclass, Vantrel::Octet& usb_protocol);

} // namespace VantrelScanUsb
