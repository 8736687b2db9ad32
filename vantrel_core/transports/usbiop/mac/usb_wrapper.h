#pragma once

#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"
#include "vantrel_core/transports/usbiop/mac/usb_io.h"

#include <sys/select.h>
#include <sys/time.h>

class _Vantrel_CallInfo;
class _Vantrel_Object;
class _ZEL_Environment;

// One entry of the process-wide socket table: a device interface at which the device's object
// server listens, and the context its octets travel through.
struct UsbSocket {
  MSD_ALLOCATION_OPERATORS

  _Vantrel_String vendor_id;
  _Vantrel_String product_id;
  _Vantrel_String serial_number;
  Vantrel::Octet usb_class = 0;
  Vantrel::Octet usb_subclass = 0;
  Vantrel::Octet usb_protocol = 0;
  _Vantrel_String device_path;
  UDIContext* device = nullptr;
  Vantrel::Octet* output_buffer = nullptr;
  Vantrel::ULong output_buffer_size = 0;
  // Opens of the socket not yet closed: an entry whose device is released leaves the table (with
  // its output buffer) once the last of them is closed.
  Vantrel::Long opens = 0;
};

inline constexpr Vantrel::ULong usb_output_buffer_size = 65536;
// Room of the bootstrap's buffer, and the longest answer it accepts (the buffer minus its NUL).
inline constexpr Vantrel::ULong usb_bootstrap_buffer_size = 4096;
inline constexpr Vantrel::ULong usb_bootstrap_max_answer = 4095;

Vantrel::Long MSD_usb_init();
// The first socket of that device and interface, its context opened; -1 when none matches or
// the open fails.
Vantrel::Long MSD_usb_open(_Vantrel_String const& vendor, _Vantrel_String const& product,
                           _Vantrel_String const& serial, Vantrel::Octet usbClass,
                           Vantrel::Octet usbSubclass, Vantrel::Octet usbProtocol);
// Closes one open of the socket; an entry whose device was released goes with its last open.
Vantrel::Long MSD_usb_close(Vantrel::Long socket);
// 1 with *done the octets delivered (at most length), 0 on failure.
Vantrel::Long MSD_usb_read(Vantrel::Long socket, Vantrel::Octet* buffer, Vantrel::ULong length,
                           Vantrel::ULong* done);
Vantrel::Long MSD_usb_write(Vantrel::Long socket, Vantrel::Octet* buffer, Vantrel::ULong length,
                            Vantrel::ULong* done);
// The socket's 65536-octet output buffer, made on first use; a null buffer for an index outside
// the table or when memory is short. Always 0.
Vantrel::Long MSD_usb_get_output_buffer(Vantrel::Long socket, Vantrel::Octet** buffer,
                                        Vantrel::ULong* size);
// No readiness test exists for USB sockets: 0 at once, nothing changed.
Vantrel::Long MSD_usb_read_select(fd_set* sockets, timeval timeout);
Vantrel::Long MSD_usb_get_device(_Vantrel_String& vendor, _Vantrel_String& product,
                                 _Vantrel_String& serial);
// Releases every device; the entries that no open holds leave the table with their buffers, so
// that the next start's sockets take the freed places.
Vantrel::Long MSD_usb_shutdown();
// The bootstrap: 1 when the exchange completed (buffer then holds the NUL-terminated answer).
// The whole exchange, from the opening to the last octet of the answer, ends within
// usb_bootstrap_timeout_ms.
Vantrel::Long MSD_usb_get_ior(char const* path, unsigned char* buffer, Vantrel::ULong size);
// Number of sockets in the table.
Vantrel::ULong MSD_usb_socket_count();
// A copy of a socket's entry; false outside the table.
bool MSD_usb_socket(Vantrel::Long socket, UsbSocket& copy);

// Longest whole bootstrap exchange: 120000 ms, as over TCP.
Vantrel::ULong usb_bootstrap_timeout_ms();

namespace usb_wrapper_testing {
void set_bootstrap_timeout_ms(Vantrel::ULong ms);
} // namespace usb_wrapper_testing

class _UsbIOP_Transport {
public:
  // The bootstrap with the reason of a failure: CommunicationFailure for a path that does not
  // split, a device that cannot be found or opened and a failed exchange; Marshaling for an
  // answer longer than the buffer allows (refused before it is read).
  static _Vantrel_Boolean
  fetch_reference_text(char const* path, unsigned char* buffer, Vantrel::ULong size,
                       _Vantrel_SystemException::_ENUM_EXCEPTIONKind& failure);
  // Stores the device's reference in `object`. When the bootstrap fails, `object` is unchanged
  // and the failure is in `env`; an answer that is no reference gives nil and the conversion's
  // InvalidObjRef.
  static void GetObjectReference(_Vantrel_String const& path, _Vantrel_Object& object,
                                 _ZEL_Environment& env);
};
