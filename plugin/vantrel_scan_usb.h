#pragma once

// What the scan session needs of the USB transport: the bootstrap of a device's reference over
// USB and the USB connection a reference is bound to, announced in the job settings. Kept in one
// place so that the session does not depend on how that transport is built.

#include "vantrel_core/plax/vantrel/vantrel_string.h"

class _Vantrel_Object;
class _Vantrel_Transport_ListeningPoint;
class _ZEL_Environment;

namespace UsbIOP_Transport {
class ListeningPoint;
} // namespace UsbIOP_Transport

namespace VantrelScanUsb {

// The device named by "USB://vendor/product/serial": its reference assigned to `object`, or the
// failure stored in `env` (CommunicationFailure when the device cannot be opened, InvalidObjRef
// for an answer that is no reference).
void GetObjectReference(_Vantrel_String const& address, _Vantrel_Object& object,
                        _ZEL_Environment& env);

// `lp` as a USB listening point, counted once for the caller, when the USB transport lists it as
// one of its own; null for any other listening point and for null.
UsbIOP_Transport::ListeningPoint* UsbConnection(_Vantrel_Transport_ListeningPoint* lp);

} // namespace VantrelScanUsb
