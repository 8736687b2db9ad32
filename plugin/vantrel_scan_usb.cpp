#include "plugin/vantrel_scan_usb.h"

#include "oslayer/msd_mutex.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"

namespace VantrelScanUsb {

void GetObjectReference(_Vantrel_String const& address, _Vantrel_Object& object,
                        _ZEL_Environment& env) {
  _UsbIOP_Transport::GetObjectReference(address, object, env);
}

UsbIOP_Transport::ListeningPoint* UsbConnection(_Vantrel_Transport_ListeningPoint* lp) {
  if (lp == nullptr) {
    return nullptr;
  }
  // Only the transport's own list says what a listening point is; it is counted under the
  // list's lock, so that it cannot go between the look-up and the count.
  MSD_Lock lock(UsbIOP_Transport::Info::list_mutex());
  MS_Seq<UsbIOP_Transport::ListeningPoint*>* list = UsbIOP_Transport::Info::listening_points();
  if (list == nullptr) {
    return nullptr;
  }
  for (Vantrel::ULong i = 0; i < list->length(); ++i) {
    UsbIOP_Transport::ListeningPoint* const usb = (*list)[i];
    if (static_cast<_Vantrel_Transport_ListeningPoint*>(usb) == lp) {
      usb->_add_ref();
      return usb;
    }
  }
  return nullptr;
}

} // namespace VantrelScanUsb
