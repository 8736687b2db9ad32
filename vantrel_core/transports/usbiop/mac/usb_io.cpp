/*
 * Finds a USB device by vendor, product and serial through IOKit and moves octets over the bulk
 * pipes of one of its interfaces. UDICreateContext builds the context without opening the
 * interface; UDIOpen opens it and finds the pipes, and reads and writes fail until then. Three
 * semaphores in the context serialise opening and closing, reading, and writing separately, so a
 * read and a write can run together. UDIReleaseContext sets the closing flag, closes the interface
 * to end transfers in progress, and frees the context once it holds both transfer semaphores.
 */
#include "vantrel_core/transports/usbiop/mac/usb_io.h"

#include "oslayer/msd_alloc.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#define UDI_ERROR(text)                                                                            \
  std::fprintf(stderr, "VANTRel usbio error: %s in file = %s, line =%d\n", text, __FILE__, __LINE__)

namespace {

// A read of fewer octets than this goes through the context's read-ahead, and this is also how
// much each refill asks for. A read of this size or more receives straight into the caller's
// buffer.
constexpr UInt32 small_read = 1024;
constexpr UInt32 medium_pipe_read = 16384;
// A long read (a page frame received straight into its destination) takes up to a whole 64 KiB
// transfer in one pipe read; the caller's buffer holds it, since a read never delivers more than
// it wants.
constexpr UInt32 large_pipe_read = 65536;
constexpr int read_attempts = 3;
// How many pauses UDIReleaseContext grants other openers to close: with the default pause of 1000
// ms, about 10 s.
constexpr int release_waits = 10;
constexpr int create_attempts = 8;

// The index is the same wherever names are used: 0 open, 1 read, 2 write. UDICreateContext lists
// the context's semaphores in this order too.
char const* const base_names[3] = {"VANTRelOpenSem", "VANTRelReadSem", "VANTRelWriteSem"};
std::mutex names_mutex;
std::string names[3] = {base_names[0], base_names[1], base_names[2]};
std::atomic<UInt32> pause_ms{1000};
std::atomic<UInt32> read_timeout_ms{120000};

// Returns a copy made under the lock, because set_semaphore_suffix may rewrite the string at any
// time.
std::string name_of(int which) {
  std::lock_guard<std::mutex> lock(names_mutex);
  return names[which];
}

// The name, kept for the calling thread until its next call.
char const* thread_name_of(int which) {
  // One string for each index, so asking for the read name leaves a pointer to the open name
  // valid.
  static thread_local std::string name[3];
  name[which] = name_of(which);
  return name[which].c_str();
}

// Milliseconds of the monotonic clock, which setting the time of day does not move; every deadline
// here is a value of it. For example, 12 s and 345678901 ns give 12345.
std::uint64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u +
         static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

// Sleeps the pause between attempts, never past the deadline.
void pause_until(std::uint64_t deadline) {
  std::uint64_t const now = now_ms();
  std::uint64_t ms = pause_ms.load();
  // A deadline of 0 means none, and the full pause is slept. Otherwise the pause is cut to what is
  // left: 1000 ms with 300 ms to go becomes 300, and a deadline already passed gives 0.
  if (deadline != 0) {
    ms = now >= deadline ? 0 : std::min<std::uint64_t>(ms, deadline - now);
  }
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // After a signal nanosleep has written the unslept rest into t, so the loop sleeps only that.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// A signal can end sem_wait without the semaphore being taken. Without the loop SemHold would go
// on without holding it, and its later post would let in one user too many.
void wait_sem(sem_t* sem) {
  while (sem_wait(sem) != 0 && errno == EINTR) {
  }
}

// True when the semaphore was taken before the CLOCK_MONOTONIC deadline.
bool wait_sem_until(sem_t* sem, std::uint64_t deadline) {
  for (;;) {
    // The semaphore is tried before the clock is looked at, so a free one is taken even when the
    // deadline has already passed.
    if (sem_trywait(sem) == 0) {
      return true;
    }
    if (errno != EAGAIN && errno != EINTR) {
      return false;
    }
    if (now_ms() >= deadline) {
      return false;
    }
    // macOS has no sem_timedwait, so the wait is a try every millisecond.
    timespec t{0, 1000000L};
    nanosleep(&t, nullptr);
  }
}

// Holds a semaphore for a scope: every path posts it.
class SemHold {
public:
  explicit SemHold(sem_t* sem) : pd_sem(sem) { wait_sem(pd_sem); }
  ~SemHold() { sem_post(pd_sem); }
  SemHold(SemHold const&) = delete;
  SemHold& operator=(SemHold const&) = delete;

private:
  sem_t* pd_sem;
};

// A fresh semaphore of that name, never one another context or process already holds. The name
// is unlinked as soon as the context holds the semaphore: it serialises only the users of this
// context, which reach it through the context, and nothing is left in the file system when the
// process ends, however it ends.
sem_t* fresh_semaphore(std::string const& name) {
  for (int attempt = 0; attempt < create_attempts; ++attempt) {
    sem_unlink(name.c_str());
    // The starting count of 1 makes it a lock. O_EXCL fails with EEXIST when someone else created
    // the name after the unlink above; only that failure is tried again, up to create_attempts
    // times.
    sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0644, 1);
    if (sem != SEM_FAILED) {
      sem_unlink(name.c_str());
      return sem;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return nullptr;
}

// The open count and the closing flag are read by readers and writers that do not hold the
// open semaphore.
SInt32 open_count(UDIContext const* context) {
  return __atomic_load_n(&context->openCount, __ATOMIC_ACQUIRE);
}

// The release store pairs with the acquire load in open_count: a thread that sees the raised count
// also sees the pipe numbers UDIOpen stored before it.
void set_open_count(UDIContext* context, SInt32 count) {
  __atomic_store_n(&context->openCount, count, __ATOMIC_RELEASE);
}

bool closing(UDIContext const* context) {
  return __atomic_load_n(&context->closing, __ATOMIC_ACQUIRE) != 0;
}

// These failures are worth another attempt after the pipe was cleared or reset; any other status
// ends read_pipe at once.
bool recoverable(IOReturn status) {
  return status == kIOUSBPipeStalled || status == kIOUSBTransactionTimeout ||
         status == kIOUSBBufferUnderrunErr || status == kIOUSBBufferOverrunErr;
}

// One pipe read of `asked` octets into `into`, with the retries of the recoverable failures: a
// stall clear after the first, a pipe reset after each later one, a pause between attempts. No
// attempt and no pause reaches past the deadline.
IOReturn read_pipe(UDIContext* context, UInt8* into, UInt32 asked, UInt32* got,
                   std::uint64_t deadline) {
  IOReturn status = kIOReturnSuccess;
  for (int failures = 0;;) {
    *got = asked;
    // ReadPipe takes the room in got and writes back the count received, so got is set again
    // before each attempt. The call has no deadline argument; UDIRead passes the same deadline on
    // through the thread's read deadline.
    status = context->interface->ReadPipe(context->inPipe, into, got);
    if (status == kIOReturnSuccess || !recoverable(status)) {
      break;
    }
    ++failures;
    if (failures == 1) {
      context->interface->ClearPipeStall(context->inPipe);
    } else {
      context->interface->ResetPipe(context->inPipe);
    }
    // The pipe is cleared or reset before this test, so the last failure also leaves it treated
    // for the next read. With 3 attempts: fail, clear, pause; fail, reset, pause; fail, reset,
    // return the third status.
    if (failures >= read_attempts || closing(context) || now_ms() >= deadline) {
      break;
    }
    pause_until(deadline);
    // The pause may have used up the time that was left; the status of the last failure is then
    // returned.
    if (now_ms() >= deadline) {
      break;
    }
  }
  if (status != kIOReturnSuccess) {
    *got = 0;
  }
  return status;
}

// The read-ahead, emptied, filled anew by one pipe read of `asked` octets (none on failure).
IOReturn refill(UDIContext* context, UInt32 asked, std::uint64_t deadline) {
  // Stays 0 when the pipe read fails, which leaves cursor and bound both 0, an empty read-ahead.
  // The old contents are given up in any case, so callers drain them with take_ahead first.
  UInt32 got = 0;
  IOReturn const status = read_pipe(context, context->readAhead, asked, &got, deadline);
  context->readCursor = 0;
  context->readBound = got;
  return status;
}

// Hands out the octets between readCursor and readBound, at most `most` of them, and returns the
// count, 0 when nothing is kept. The cursor never passes the bound, so the subtraction cannot
// wrap. The caller holds the read semaphore.
UInt32 take_ahead(UDIContext* context, UInt8* into, UInt32 most) {
  UInt32 const kept = context->readBound - context->readCursor;
  UInt32 const n = kept < most ? kept : most;
  if (n > 0) {
    std::memcpy(into, context->readAhead + context->readCursor, n);
    context->readCursor += n;
  }
  return n;
}

void release_object(IOCFPlugInInterface* object) {
  if (object != nullptr) {
    object->Release();
  }
}

} // namespace

char const* UDIOpenSemName() {
  return thread_name_of(0);
}

char const* UDIReadSemName() {
  return thread_name_of(1);
}

char const* UDIWriteSemName() {
  return thread_name_of(2);
}

// Each name is built from its base name again, so a second suffix replaces the first instead of
// adding to it; null restores the plain names. Contexts that exist already keep the semaphores
// they hold.
void usb_io_testing::set_semaphore_suffix(char const* suffix) {
  std::lock_guard<std::mutex> lock(names_mutex);
  std::string const tail = suffix != nullptr ? suffix : "";
  for (int i = 0; i < 3; ++i) {
    names[i] = base_names[i] + tail;
  }
}

void usb_io_testing::set_retry_pause_ms(UInt32 ms) {
  pause_ms.store(ms);
}

void usb_io_testing::set_read_timeout_ms(UInt32 ms) {
  read_timeout_ms.store(ms);
}

UInt32 UDIReadTimeoutMs() {
  return read_timeout_ms.load();
}

// Sets the calling thread's read deadline to ms from now, but only ever shortens one already in
// force, so exchanges can nest. With 5000 in force at time 2000, a bound of 120000 ms leaves it at
// 5000; a saved 0 means none was set. The destructor puts the saved value back, so objects must
// end in reverse order on the thread that made them.
UDIExchangeDeadline::UDIExchangeDeadline(UInt32 ms) : pd_saved(QKIOKitThreadReadDeadline()) {
  pd_deadline = now_ms() + ms;
  if (pd_saved != 0 && pd_saved < pd_deadline) {
    pd_deadline = pd_saved;
  }
  QKIOKitSetThreadReadDeadline(pd_deadline);
}

UDIExchangeDeadline::~UDIExchangeDeadline() {
  QKIOKitSetThreadReadDeadline(pd_saved);
}

// Builds the IOKit matching dictionary for one device; the caller owns the result. The serial is
// required: a null one leaves text null and the whole call fails.
CFMutableDictionaryRef CreateDeviceMatchingDictionary(UInt16 vendor, UInt16 product,
                                                      unsigned char* serial) {
  CFMutableDictionaryRef dict = IOServiceMatching("IOUSBDevice");
  if (dict == nullptr) {
    UDI_ERROR("Could not create a matching dictionary");
    return nullptr;
  }
  // The ids are stored as signed 16-bit numbers with their bits unchanged, so a vendor of 0x8001
  // is matched as -32767.
  SInt16 const ids[2] = {static_cast<SInt16>(vendor), static_cast<SInt16>(product)};
  char const* const keys[2] = {"idVendor", "idProduct"};
  for (int i = 0; i < 2; ++i) {
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt16Type, &ids[i]);
    if (number == nullptr) {
      UDI_ERROR("Could not create CFNumber");
      CFRelease(dict);
      return nullptr;
    }
    CFDictionarySetValue(dict, QKCFConstantString(keys[i]), number);
    // The dictionary retains what is put into it, so the reference from the create call is given
    // back here.
    CFRelease(number);
  }
  CFStringRef text = serial != nullptr ? CFStringCreateWithCString(kCFAllocatorDefault,
                                                                   reinterpret_cast<char*>(serial),
                                                                   kCFStringEncodingASCII)
                                       : nullptr;
  if (text == nullptr) {
    UDI_ERROR("Could not create CFString");
    CFRelease(dict);
    return nullptr;
  }
  CFDictionarySetValue(dict, CFSTR("iSerialNumber"), text);
  CFRelease(text);
  return dict;
}

// Goes from the matching service to its plug-in, device interface, interface service and interface
// plug-in, and ends with a context that owns one reference to the device and one to the interface.
// Returns null on failure. The interface is not opened here; the first UDIOpen does that.
UDIContext* UDICreateContext(UInt16 vendor, UInt16 product, unsigned char* serial, UInt16 usbClass,
                             UInt16 usbSubclass, UInt16 usbProtocol) {
  mach_port_t master = MACH_PORT_NULL;
  if (IOMasterPort(bootstrap_port, &master) != kIOReturnSuccess) {
    UDI_ERROR("Coule not create a mach port");
    return nullptr;
  }
  CFMutableDictionaryRef matching = CreateDeviceMatchingDictionary(vendor, product, serial);
  if (matching == nullptr) {
    return nullptr;
  }
  io_iterator_t services = 0;
  // This call consumes the reference to the dictionary even when it fails, so no path below
  // releases it.
  if (IOServiceGetMatchingServices(master, matching, &services) != kIOReturnSuccess) {
    UDI_ERROR("Could not get matching service");
    return nullptr;
  }
  // Only the first match is used. It is 0 when no device matched, which is why its release below
  // is conditional.
  io_service_t const service = IOIteratorNext(services);
  IOObjectRelease(services);

  IOCFPlugInInterface* plugin = nullptr;
  SInt32 score = 0;
  kern_return_t status = IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID,
                                                           kIOCFPlugInInterfaceID, &plugin, &score);
  if (service != 0) {
    IOObjectRelease(service);
  }
  if (status != kIOReturnSuccess || plugin == nullptr) {
    UDI_ERROR("Could not get the plugin interface");
    return nullptr;
  }
  IOUSBDeviceInterface* device = nullptr;
  HRESULT result = plugin->QueryInterface(CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID),
                                          reinterpret_cast<void**>(&device));
  // The plug-in only serves to obtain the device interface, which holds a reference of its own, so
  // it can go before the result is checked.
  plugin->Release();
  if (result != S_OK || device == nullptr) {
    UDI_ERROR("Could not get the device interface");
    return nullptr;
  }

  IOUSBFindInterfaceRequest request{usbClass, usbSubclass, usbProtocol,
                                    kIOUSBFindInterfaceDontCare};
  io_iterator_t interfaces = 0;
  if (device->CreateInterfaceIterator(&request, &interfaces) != kIOReturnSuccess) {
    UDI_ERROR("Couldn't create a interface iterator");
    device->USBDeviceClose();
    device->Release();
    return nullptr;
  }
  io_service_t const found = IOIteratorNext(interfaces);
  IOObjectRelease(interfaces);
  if (found == 0) {
    UDI_ERROR("Could not find the interface");
    device->Release();
    return nullptr;
  }
  plugin = nullptr;
  status = IOCreatePlugInInterfaceForService(found, kIOUSBInterfaceUserClientTypeID,
                                             kIOCFPlugInInterfaceID, &plugin, &score);
  IOObjectRelease(found);
  if (status != kIOReturnSuccess || plugin == nullptr) {
    UDI_ERROR("Could not get the plugin interface");
    device->Release();
    return nullptr;
  }
  IOUSBInterfaceInterface* interface = nullptr;
  result = plugin->QueryInterface(CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID),
                                  reinterpret_cast<void**>(&interface));
  plugin->Release();
  if (result != S_OK || interface == nullptr) {
    UDI_ERROR("Could not get the device interface");
    device->Release();
    return nullptr;
  }

  void* block = MSD_new(sizeof(UDIContext));
  if (block == nullptr) {
    UDI_ERROR("Could not allocate the context");
    interface->Release();
    device->Release();
    return nullptr;
  }
  // No constructor runs on this block; the zeros are the starting state of every field. A member
  // that needs construction would not work here.
  std::memset(block, 0, sizeof(UDIContext));
  auto* context = static_cast<UDIContext*>(block);
  context->device = device;
  context->interface = interface;
  sem_t** const sems[3] = {&context->openSem, &context->readSem, &context->writeSem};
  for (int i = 0; i < 3; ++i) {
    *sems[i] = fresh_semaphore(name_of(i));
    if (*sems[i] == nullptr) {
      UDI_ERROR("Could not create a semaphore");
      // Closing is enough for the semaphores made so far, since fresh_semaphore has already
      // unlinked their names.
      for (int j = 0; j < i; ++j) {
        sem_close(*sems[j]);
      }
      interface->Release();
      device->Release();
      MSD_delete(context);
      return nullptr;
    }
  }
  context->openCount = 0;
  context->deviceOpen = 0;
  context->closing = 0;
  context->readCursor = 0;
  context->readBound = 0;
  return context;
}

// Stores the first bulk pipe of each direction and succeeds only when both exist. With pipes 1
// interrupt in, 2 bulk in and 3 bulk out, inPipe becomes 2 and outPipe 3. A pipe number of 0 means
// not found, which UDIRead and UDIWrite check.
IOReturn USBGetInterfaceBulkEndPoints(UDIContext* context) {
  context->inPipe = 0;
  context->outPipe = 0;
  UInt8 count = 0;
  IOReturn status = context->interface->GetNumEndpoints(&count);
  if (status != kIOReturnSuccess) {
    return status;
  }
  // Pipes are numbered from 1, as 0 is the control pipe. The test for 0 ends the loop if the 8-bit
  // counter wraps after 255.
  for (UInt8 pipe = 1; pipe <= count && pipe != 0; ++pipe) {
    UInt8 direction = 0, number = 0, type = 0, interval = 0;
    UInt16 max_packet = 0;
    status = context->interface->GetPipeProperties(pipe, &direction, &number, &type, &max_packet,
                                                   &interval);
    if (status != kIOReturnSuccess) {
      UDI_ERROR("Could not get pipe Properties");
      return status;
    }
    if (type == kUSBBulk && direction == kUSBIn && context->inPipe == 0) {
      context->inPipe = pipe;
    } else if (type == kUSBBulk && direction == kUSBOut && context->outPipe == 0) {
      context->outPipe = pipe;
    }
  }
  return context->inPipe != 0 && context->outPipe != 0 ? kIOReturnSuccess : kIOReturnError;
}

// Counts openings: only the first opens the interface, and later ones just raise the count, so
// each successful call needs its own UDIClose. If the pipes cannot be found the interface is
// closed again and the count stays 0.
IOReturn UDIOpen(UDIContext* context) {
  if (context == nullptr || context->interface == nullptr) {
    return kIOReturnError;
  }
  SemHold hold(context->openSem);
  if (open_count(context) == 0 && !closing(context)) {
    IOReturn status = context->interface->USBInterfaceOpen();
    if (status == kIOReturnSuccess) {
      status = USBGetInterfaceBulkEndPoints(context);
      if (status != kIOReturnSuccess) {
        context->interface->USBInterfaceClose();
      }
    }
    if (status != kIOReturnSuccess) {
      return status;
    }
    // A new opening starts with nothing read ahead.
    context->readCursor = 0;
    context->readBound = 0;
  }
  // The count is raised last, because readers and writers check it without the open semaphore and
  // may use the pipes as soon as it is above 0.
  set_open_count(context, open_count(context) + 1);
  return kIOReturnSuccess;
}

// Lowers the count and closes the interface only for the last opening; with a count of 0 it does
// nothing and succeeds. It does not take the read or write semaphore, since a blocked transfer
// holds one of them until this close ends it.
IOReturn UDIClose(UDIContext* context) {
  if (context == nullptr || context->interface == nullptr) {
    return kIOReturnError;
  }
  SemHold hold(context->openSem);
  SInt32 const count = open_count(context);
  if (count == 1) {
    // A read or write in progress on another thread ends here with an error.
    IOReturn const status = context->interface->USBInterfaceClose() & 0xFFF;
    // Only the low 12 bits of the status are compared, and 0x2CD passes like 0. Any other value
    // returns with the count still 1, so the close can be tried again.
    if (status != 0 && status != 0x2CD) {
      return status;
    }
  }
  if (count > 0) {
    set_open_count(context, count - 1);
  }
  return kIOReturnSuccess;
}

// Sends the whole buffer in one WritePipe call under the write semaphore, so the octets of two
// writers do not mix. There is no retry here, and size is not changed.
IOReturn UDIWrite(UDIContext* context, void* buffer, UInt32* size) {
  if (context == nullptr || size == nullptr) {
    return kIOReturnError;
  }
  SemHold hold(context->writeSem);
  // Checked after the semaphore is taken, because the context may have been closed during the
  // wait.
  if (context->interface == nullptr || open_count(context) <= 0 || context->outPipe == 0 ||
      closing(context)) {
    return kIOReturnError;
  }
  return context->interface->WritePipe(context->outPipe, buffer, *size);
}

// Takes the wanted count in size and puts the delivered count there. A read below small_read
// succeeds only with all it wants; a longer one makes one successful pipe read at most and may
// succeed with less, so its caller must look at size.
IOReturn UDIRead(UDIContext* context, void* buffer, UInt32* size) {
  if (context == nullptr || size == nullptr) {
    return kIOReturnError;
  }
  SemHold hold(context->readSem);
  UInt32 const wanted = *size;
  *size = 0;
  if (closing(context) || context->interface == nullptr || open_count(context) <= 0 ||
      context->inPipe == 0 || context->outPipe == 0) {
    return kIOReturnError;
  }
  auto* into = static_cast<UInt8*>(buffer);
  // Octets read ahead came first on the pipe, so they are delivered before anything new, for long
  // reads too.
  UInt32 delivered = take_ahead(context, into, wanted);
  if (delivered == wanted) {
    // What was read ahead serves it (the fields of a frame, mostly): nothing waits, so no
    // deadline is taken.
    *size = delivered;
    return kIOReturnSuccess;
  }
  // One deadline for the whole read, its retries and pauses included, within the caller's own.
  UDIExchangeDeadline const bound(read_timeout_ms.load());
  std::uint64_t const deadline = bound.deadline();
  if (wanted < small_read) {
    while (delivered < wanted) {
      if (closing(context)) {
        return kIOReturnError;
      }
      IOReturn const status = refill(context, small_read, deadline);
      if (status != kIOReturnSuccess) {
        return status;
      }
      // For example, 12 octets are wanted and 4 were kept: a refill that brings 100 gives the
      // missing 8, and 92 stay for the next read.
      delivered += take_ahead(context, into + delivered, wanted - delivered);
    }
    *size = delivered;
    return kIOReturnSuccess;
  }
  if (delivered < wanted) {
    // Straight into the caller's buffer, never past what it wants: the pipe keeps the rest of a
    // longer transfer for the next read.
    UInt32 const most = wanted > medium_pipe_read ? large_pipe_read : medium_pipe_read;
    // With 24 octets delivered of 20000 wanted, the pipe is asked for 19976; with none delivered
    // of 100000, for 65536.
    UInt32 const room = wanted - delivered;
    UInt32 got = 0;
    IOReturn const status =
        read_pipe(context, into + delivered, room < most ? room : most, &got, deadline);
    if (status != kIOReturnSuccess) {
      *size = delivered;
      return status;
    }
    delivered += got;
  }
  *size = delivered;
  return kIOReturnSuccess;
}

// Sends a request on the control pipe 0. It needs neither an open count nor a semaphore, so it can
// run beside reads and writes. done receives the transferred length even when the request fails,
// and the status keeps only its low 12 bits, unlike that of UDIRead.
IOReturn UDIControl(UDIContext* context, unsigned char requestType, unsigned char request,
                    UInt16 value, UInt16 index, UInt16 length, void* data, UInt32* done) {
  if (context == nullptr || context->interface == nullptr || closing(context)) {
    return kIOReturnError;
  }
  IOUSBDevRequest setup{
      requestType, request, value, index, length, data, done != nullptr ? *done : 0};
  IOReturn const status = context->interface->ControlRequest(0, &setup);
  if (done != nullptr) {
    *done = setup.wLenDone;
  }
  return status & 0xFFF;
}

// Takes no semaphore, so it does not wait for a read or write in progress on another thread.
IOReturn UDIClearPipeStall(UDIContext* context, unsigned char pipe) {
  if (context == nullptr || context->interface == nullptr) {
    return kIOReturnError;
  }
  return context->interface->ClearPipeStall(pipe);
}

IOReturn UDIResetPipe(UDIContext* context, unsigned char pipe) {
  if (context == nullptr || context->interface == nullptr) {
    return kIOReturnError;
  }
  return context->interface->ResetPipe(pipe);
}

IOReturn UDIResetDevice(UDIContext* context) {
  if (context == nullptr || context->device == nullptr) {
    return kIOReturnError;
  }
  return context->device->ResetDevice();
}

// Gives back one reference and reports success whatever Release returns. The caller's pointer
// keeps its value, so it must not be used for that reference again.
IOReturn UDIUSBSafeRelease(void** object) {
  if (object == nullptr || *object == nullptr) {
    return kIOReturnSuccess;
  }
  static_cast<IOCFPlugInInterface*>(*object)->Release();
  return kIOReturnSuccess;
}

// Closes and frees the context. The pointer becomes null only when the context was freed; the
// result is then the device's remaining reference count, or the unused pauses if there is no
// device. When a transfer does not leave in time, the unused pauses are returned and the context
// stays, with its closing flag set.
IOReturn UDIReleaseContext(UDIContext** pointer) {
  if (pointer == nullptr || *pointer == nullptr) {
    return kIOReturnSuccess;
  }
  UDIContext* context = *pointer;
  // Set before the waits, so that transfers and control requests that start from now on are
  // refused and retries in read_pipe stop.
  __atomic_store_n(&context->closing, 1, __ATOMIC_RELEASE);
  int waits = release_waits;
  // Waits until at most one opening is left, taken to be the caller's own; the loop below then
  // closes whatever remains.
  while (open_count(context) > 1 && waits > 0) {
    pause_until(0);
    --waits;
  }
  while (open_count(context) > 0) {
    if (UDIClose(context) != kIOReturnSuccess) {
      break;
    }
  }
  // The close ended the reads and writes in progress; the context goes only once they have
  // left it. One that stays past the deadline keeps the context, which is then never freed.
  std::uint64_t const deadline = now_ms() + read_timeout_ms.load();
  if (!wait_sem_until(context->readSem, deadline)) {
    return waits;
  }
  if (!wait_sem_until(context->writeSem, deadline)) {
    // Posted back so that readers waiting for it can go on, see the closing flag and return.
    sem_post(context->readSem);
    return waits;
  }
  if (context->deviceOpen) {
    context->device->USBDeviceClose();
    context->deviceOpen = 0;
  }
  IOReturn left = waits;
  release_object(context->interface);
  if (context->device != nullptr) {
    left = static_cast<IOReturn>(context->device->Release());
  }
  // The read and write semaphores are closed while still held, so nothing may wait on them or use
  // the context from here on.
  sem_close(context->openSem);
  sem_close(context->readSem);
  sem_close(context->writeSem);
  for (int i = 0; i < 3; ++i) {
    sem_unlink(name_of(i).c_str());
  }
  MSD_delete(context);
  *pointer = nullptr;
  return left;
}

// Splits the path at its slashes, skips the first piece and copies the next three as text.
// "usb/1234/abcd/XYZ" gives "1234", "abcd" and "XYZ". Runs of slashes count as one and pieces
// after the fourth are ignored. With fewer than four pieces the result is false, though the texts
// found so far are filled in.
bool GetVenderIDPIDFromDevicePath(char const* path, unsigned char* vendor, unsigned char* product,
                                  char* serial) {
  if (path == nullptr || vendor == nullptr || product == nullptr || serial == nullptr) {
    return false;
  }
  char* const texts[3] = {reinterpret_cast<char*>(vendor), reinterpret_cast<char*>(product),
                          serial};
  // Longest text without its terminator: vendor and product must have room for 64 characters,
  // serial for 256. A longer piece fails the call and is not cut.
  std::size_t const rooms[3] = {63, 63, 255};
  for (int i = 0; i < 3; ++i) {
    texts[i][0] = '\0';
  }
  int piece = 0;
  char const* at = path;
  while (*at != '\0' && piece < 4) {
    while (*at == '/') {
      ++at;
    }
    if (*at == '\0') {
      break;
    }
    char const* end = at;
    while (*end != '\0' && *end != '/') {
      ++end;
    }
    std::size_t const length = static_cast<std::size_t>(end - at);
    if (piece > 0) {
      if (length > rooms[piece - 1]) {
        return false;
      }
      std::memcpy(texts[piece - 1], at, length);
      texts[piece - 1][length] = '\0';
    }
    ++piece;
    at = end;
  }
  return piece == 4;
}
