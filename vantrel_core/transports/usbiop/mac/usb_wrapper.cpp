/*
 * Keeps one process-wide table of USB sockets and serves open, read, write, close and shutdown by
 * table index, passing the transfers on to the UDI calls. The table is filled by the bootstrap:
 * fetch_reference_text asks a device for its object reference and appends an entry for each
 * listening point in the answer, all sharing one device context. Only after that can MSD_usb_open
 * find an entry by its identifying values and hand out its index. A single mutex guards the table
 * and is released before any UDI call, so a slow device does not hold up the other sockets. An
 * entry is freed only when its device is released and no open holds it.
 */
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/mappings/zel_orb/zel_orb.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/transports/iiop/giop_headers.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

typedef _Vantrel_SystemException SE;
using Vantrel::Long;
using Vantrel::Octet;
using Vantrel::ULong;

namespace {

// Lives as long as the process: detached workers may still reach the table at exit.
MS_Seq<UsbSocket>& sockets() {
  // Placement new into static storage registers no destructor for exit, and the local static is
  // initialised once even if two threads arrive together.
  alignas(MS_Seq<UsbSocket>) static unsigned char storage[sizeof(MS_Seq<UsbSocket>)];
  static MS_Seq<UsbSocket>* const table = new (storage) MS_Seq<UsbSocket>();
  return *table;
}

// Built like the table, so a late worker can still lock it. Guards the table's length as well as
// its entries.
MSD_Mutex& table_mutex() {
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}

// The table's entry of the socket, or null; the caller holds the table mutex.
UsbSocket* entry_of(Long socket) {
  // The result may be used only while the mutex is held, since another thread's append or reclaim
  // changes the table. The -1 of a failed MSD_usb_open gives null here.
  if (socket < 0 || static_cast<ULong>(socket) >= sockets().length()) {
    return nullptr;
  }
  return &sockets()[static_cast<ULong>(socket)];
}

// Null both for an index outside the table and for an entry whose device was released. The mutex
// is free again on return, so the caller's transfer does not run under it.
UDIContext* context_of(Long socket) {
  MSD_Lock lock(table_mutex());
  UsbSocket const* entry = entry_of(socket);
  return entry != nullptr ? entry->device : nullptr;
}

// Milliseconds for one whole bootstrap exchange. Atomic because it is read and set without the
// table mutex.
std::atomic<ULong> bootstrap_ms{120000};

// Frees the entries whose device is released and that no open holds; the table ends at its
// last entry still in use. The caller holds the table mutex.
void reclaim_entries() {
  MS_Seq<UsbSocket>& table = sockets();
  for (ULong i = 0; i < table.length(); ++i) {
    UsbSocket& entry = table[i];
    if (entry.device == nullptr && entry.opens <= 0) {
      // The entry owns its output buffer, so it goes before the assignment drops the pointer.
      MSD_array_delete(entry.output_buffer);
      entry = UsbSocket();
    }
  }
  // Only the tail is cut, because an index is a caller's handle and must not shift. With entry 1
  // in use and 0 and 2 free, the length becomes 2 and place 0 stays as a blank.
  ULong used = table.length();
  while (used > 0 && table[used - 1].device == nullptr && table[used - 1].opens <= 0) {
    --used;
  }
  if (used < table.length()) {
    table.length(used);
  }
}

// Leading decimal digits, low 16 bits kept.
UInt16 decimal(char const* text) {
  unsigned long value = 0;
  for (char const* c = text; *c >= '0' && *c <= '9'; ++c) {
    // Keeping 24 bits at each step prevents overflow on long digit runs and leaves the low 16 bits
    // exact. "65537" gives 1, "12ab" gives 12 and a text without leading digits gives 0.
    value = (value * 10u + static_cast<unsigned long>(*c - '0')) & 0xFFFFFFu;
  }
  return static_cast<UInt16>(value & 0xFFFFu);
}

// Exactly `count` octets; a run of empty transfers longer than this is no answer.
constexpr int max_empty_reads = 16;

bool read_exactly(UDIContext* context, Octet* into, ULong count) {
  ULong got = 0;
  int empty = 0;
  while (got < count) {
    // Goes in as the octets still missing and comes back as those delivered, never more, so got
    // cannot pass count.
    UInt32 part = count - got;
    if (UDIRead(context, into + got, &part) != kIOReturnSuccess) {
      return false;
    }
    // Sixteen empty reads are tolerated over the whole call; the seventeenth fails it.
    if (part == 0 && ++empty > max_empty_reads) {
      return false;
    }
    got += part;
  }
  return true;
}

} // namespace

Long MSD_usb_init() {
  return 1;
}

// An upper bound for indexes, not a number of usable devices: blank places inside the table count
// too.
ULong MSD_usb_socket_count() {
  MSD_Lock lock(table_mutex());
  return sockets().length();
}

// The copy is made under the mutex, so its fields belong together. A blank place also returns
// true, with a null device; on false, copy is untouched.
bool MSD_usb_socket(Long socket, UsbSocket& copy) {
  MSD_Lock lock(table_mutex());
  UsbSocket const* entry = entry_of(socket);
  if (entry == nullptr) {
    return false;
  }
  copy = *entry;
  return true;
}

Long MSD_usb_open(_Vantrel_String const& vendor, _Vantrel_String const& product,
                  _Vantrel_String const& serial, Octet usbClass, Octet usbSubclass,
                  Octet usbProtocol) {
  // The first matching socket whose device opens. A device removed and attached again keeps
  // its old socket in the table, which no longer opens; the socket of the later bootstrap does.
  UDIContext* failed = nullptr;
  // Each turn picks one candidate under the mutex and opens it with the mutex released. The start
  // moves past every failed try, so the loop ends: if the matches at 0 and 3 both fail, the scans
  // start at 0, 1 and 4, and the last returns -1.
  for (ULong next = 0;;) {
    Long found = -1;
    UDIContext* context = nullptr;
    {
      MSD_Lock lock(table_mutex());
      MS_Seq<UsbSocket>& table = sockets();
      for (ULong i = next; i < table.length(); ++i) {
        UsbSocket& socket = table[i];
        // A socket whose device was released (a freed place among them) opens no more, nor
        // does one whose device failed to open just now.
        if (socket.device == nullptr || socket.device == failed) {
          continue;
        }
        if (socket.vendor_id == vendor && socket.product_id == product &&
            socket.serial_number == serial && socket.usb_class == usbClass &&
            socket.usb_subclass == usbSubclass && socket.usb_protocol == usbProtocol) {
          VANTREL_ASSERT(socket.device_path != "");
          found = static_cast<Long>(i);
          context = socket.device;
          // Held while it opens: the entry stays in the table.
          ++socket.opens;
          break;
        }
      }
    }
    if (found < 0) {
      return -1;
    }
    // On success the count taken above stays with the caller until MSD_usb_close gives it back.
    if (UDIOpen(context) == kIOReturnSuccess) {
      return found;
    }
    {
      MSD_Lock lock(table_mutex());
      // The index is still good after locking again, because the count kept reclaim_entries away
      // from the entry. If a shutdown released the device meanwhile, this may be the last hold,
      // hence the reclaim.
      --sockets()[static_cast<ULong>(found)].opens;
      reclaim_entries();
    }
    failed = context;
    next = static_cast<ULong>(found) + 1;
  }
}

Long MSD_usb_close(Long index) {
  UDIContext* context = nullptr;
  {
    MSD_Lock lock(table_mutex());
    ULong const socket = static_cast<ULong>(index);
    ULong const length = sockets().length();
    VANTREL_ASSERT(socket < length);
    UsbSocket& entry = sockets()[socket];
    context = entry.device;
    if (entry.opens > 0) {
      --entry.opens;
    }
    // A shutdown released the device while the socket was open. Nothing is left to close, but the
    // place can now be freed if this was its last hold.
    if (context == nullptr) {
      reclaim_entries();
      return 0;
    }
  }
  return UDIClose(context) == kIOReturnSuccess ? 1 : 0;
}

Long MSD_usb_read(Long socket, Octet* buffer, ULong length, ULong* done) {
  UDIContext* context = context_of(socket);
  if (context == nullptr || done == nullptr) {
    return 0;
  }
  UInt32 size = length;
  // A successful read may deliver fewer octets than length, so callers must go by *done.
  IOReturn const status = UDIRead(context, buffer, &size);
  *done = size;
  return status == kIOReturnSuccess ? 1 : 0;
}

Long MSD_usb_write(Long socket, Octet* buffer, ULong length, ULong* done) {
  UDIContext* context = context_of(socket);
  if (context == nullptr || done == nullptr) {
    return 0;
  }
  UInt32 size = length;
  // All or nothing for the caller: *done is the full length or 0. A length of 0 sends a
  // zero-length transfer.
  if (UDIWrite(context, buffer, &size) != kIOReturnSuccess) {
    *done = 0;
    return 0;
  }
  *done = length;
  return 1;
}

// Allocates the buffer at the first request and returns the same one afterwards. It stays the
// entry's property, so the caller must not free it. Every path returns 0; what was obtained shows
// in *buffer and *size.
Long MSD_usb_get_output_buffer(Long socket, Octet** buffer, ULong* size) {
  if (buffer == nullptr) {
    return 0;
  }
  MSD_Lock lock(table_mutex());
  UsbSocket* entry = entry_of(socket);
  if (entry == nullptr) {
    *buffer = nullptr;
    if (size != nullptr) {
      *size = 0;
    }
    return 0;
  }
  if (entry->output_buffer == nullptr) {
    entry->output_buffer = static_cast<Octet*>(MSD_array_new(usb_output_buffer_size));
    // A failed allocation leaves null and size 0 together, and the next request tries again.
    entry->output_buffer_size = entry->output_buffer != nullptr ? usb_output_buffer_size : 0;
  }
  *buffer = entry->output_buffer;
  if (size != nullptr) {
    *size = entry->output_buffer_size;
  }
  return 0;
}

Long MSD_usb_read_select(fd_set*, timeval) {
  return 0;
}

Long MSD_usb_get_device(_Vantrel_String& vendor, _Vantrel_String& product,
                        _Vantrel_String& serial) {
  vendor = _Vantrel_String("host", -1, Vantrel::copy);
  product = _Vantrel_String("host", -1, Vantrel::copy);
  serial = _Vantrel_String("host", -1, Vantrel::copy);
  return 1;
}

Long MSD_usb_shutdown() {
  for (ULong i = 0;; ++i) {
    UDIContext* context = nullptr;
    {
      MSD_Lock lock(table_mutex());
      MS_Seq<UsbSocket>& table = sockets();
      if (i >= table.length()) {
        break;
      }
      context = table[i].device;
      if (context == nullptr) {
        continue;
      }
      // Entries from one bootstrap share a context, so all are cleared before the release;
      // otherwise a later turn would release it again. With entries 0 to 2 on one context, turn 0
      // clears all three and turns 1 and 2 skip.
      for (ULong j = 0; j < table.length(); ++j) {
        if (table[j].device == context) {
          table[j].device = nullptr;
        }
      }
    }
    // A reference count above zero, or an error, ends the walk. Entries with other devices keep
    // them, and a later call takes those up.
    if (UDIReleaseContext(&context) != 0) {
      MSD_Lock lock(table_mutex());
      reclaim_entries();
      return 0;
    }
  }
  MSD_Lock lock(table_mutex());
  // Entries still held by an open survive this and are freed by their MSD_usb_close.
  reclaim_entries();
  return 1;
}

ULong usb_bootstrap_timeout_ms() {
  return bootstrap_ms.load();
}

// Takes effect from the next bootstrap; one under way has already fixed its deadline.
void usb_wrapper_testing::set_bootstrap_timeout_ms(ULong ms) {
  bootstrap_ms.store(ms);
}

// Leaves the answer's text in buffer and registers its sockets. It also returns 1 when the text
// yields no socket; failure matters only when it returns 0. The context belongs to this method,
// and every exit releases it, until an entry is appended and the table takes it over.
_Vantrel_Boolean _UsbIOP_Transport::fetch_reference_text(char const* path, unsigned char* buffer,
                                                         ULong size,
                                                         SE::_ENUM_EXCEPTIONKind& failure) {
  failure = SE::CommunicationFailure;
  // The three sizes match the room GetVenderIDPIDFromDevicePath counts on: 63, 63 and 255
  // characters, each with a NUL.
  unsigned char vendor_text[64];
  unsigned char product_text[64];
  char serial_text[256];
  if (buffer == nullptr || size == 0 ||
      !GetVenderIDPIDFromDevicePath(path, vendor_text, product_text, serial_text)) {
    return 0;
  }
  UInt16 const vendor = decimal(reinterpret_cast<char*>(vendor_text));
  UInt16 const product = decimal(reinterpret_cast<char*>(product_text));
  UDIContext* context = UDICreateContext(
      vendor, product, reinterpret_cast<unsigned char*>(serial_text), 0xFFFF, 0xFFFF, 0xFFFF);
  if (context == nullptr) {
    return 0;
  }
  // One deadline from the opening to the answer's last octet, retries included.
  UDIExchangeDeadline const exchange(bootstrap_ms.load());
  if (UDIOpen(context) != kIOReturnSuccess) {
    UDIReleaseContext(&context);
    return 0;
  }
  // The zeros supply the answer's NUL: length stays below size, so at least one octet after the
  // text is never written. GetObjectReference relies on it.
  std::memset(buffer, 0, size);
  _IOP_SequenceOutStream request(256);
  bool ok =
      IIOP::MessageHeader(CDR::host_byte_order, IIOP::ObjectReferenceRequest).marshal(request) &&
      request.marshal(static_cast<ULong>(0));
  ULong length = 0;
  if (ok) {
    _IOP_OctetSeq const octets = request.octet_sequence<_IOP_OctetSeq>();
    UInt32 count = octets.length();
    Octet length_octets[4] = {};
    ok = UDIWrite(context, octets.as_octets(), &count) == kIOReturnSuccess &&
         read_exactly(context, length_octets, sizeof length_octets);
    if (ok) {
      _IOP_SequenceInStream reader(sizeof length_octets, length_octets);
      // The length prefix is big-endian whatever the host's order: octets 0, 0, 1, 44 give 300.
      reader.byte_order(0);
      ok = reader.demarshal(length);
    }
    // An answer that would not fit with its NUL is refused before a single octet of it is read.
    if (ok && (length > usb_bootstrap_max_answer || length >= size)) {
      failure = SE::Marshaling;
      ok = false;
    }
    if (ok && length > 0) {
      ok = read_exactly(context, buffer, length);
    }
  }
  if (!ok) {
    UDIReleaseContext(&context);
    return 0;
  }
  ULong added = 0;
  _IOP_IOR* ior = nullptr;
  _Vantrel_String const text(reinterpret_cast<char*>(buffer), static_cast<Long>(length),
                             Vantrel::copy);
  if (length > 0 && _IOP_IOR::unstringify(text, ior) && ior != nullptr) {
    for (_IOP_ProfileIter it = ior->profiles(TAG_INTERNET_USBIOP);; it.next()) {
      _IOP_Profile profile;
      if (!it.current(profile)) {
        break;
      }
      // A profile that does not narrow is passed over; the first that does is the only one used.
      _UsbIOP_Profile* usb = _UsbIOP_Profile::narrow(profile);
      if (usb == nullptr) {
        continue;
      }
      MS_Seq<UsbIOP::ListeningPoint> const points = usb->listening_points();
      for (ULong i = 0; i < points.length(); ++i) {
        UsbSocket socket;
        socket.vendor_id = usb->vendor_id();
        socket.product_id = usb->product_id();
        socket.serial_number = usb->serial_number();
        socket.usb_class = points[i].usb_class();
        socket.usb_subclass = points[i].usb_subclass();
        socket.usb_protocol = points[i].usb_protocol();
        socket.device_path = _Vantrel_String(path, -1, Vantrel::copy);
        socket.device = context;
        {
          MSD_Lock lock(table_mutex());
          sockets().append(socket);
        }
        ++added;
        UDIClose(context);
      }
      break;
    }
    ior->unreference();
  }
  if (added == 0) {
    // Nothing refers to the context: it would hold the interface until the process ends.
    UDIReleaseContext(&context);
  }
  return 1;
}

Long MSD_usb_get_ior(char const* path, unsigned char* buffer, ULong size) {
  SE::_ENUM_EXCEPTIONKind failure = SE::CommunicationFailure;
  return _UsbIOP_Transport::fetch_reference_text(path, buffer, size, failure) ? 1 : 0;
}

void _UsbIOP_Transport::GetObjectReference(_Vantrel_String const& path, _Vantrel_Object& object,
                                           _ZEL_Environment& env) {
  auto* buffer = static_cast<unsigned char*>(MSD_array_new(usb_bootstrap_buffer_size));
  if (buffer == nullptr) {
    env.set_exception(SE(SE::MemoryAllocation), Vantrel::copy);
    return;
  }
  // This value stands when the path is null or empty, as the fetch is then not run.
  SE::_ENUM_EXCEPTIONKind failure = SE::CommunicationFailure;
  char const* text = path.c_str();
  if (text == nullptr || *text == '\0' ||
      !fetch_reference_text(text, buffer, usb_bootstrap_buffer_size, failure)) {
    env.set_exception(SE(failure), Vantrel::copy);
  } else {
    _Vantrel_String const answer(reinterpret_cast<char*>(buffer), -1, Vantrel::copy);
    // Errors in the text itself are reported through env by this call.
    _ZEL_Object found = _ZEL_ORB::string_to_object(answer, env);
    object = found;
  }
  MSD_array_delete(buffer);
}
