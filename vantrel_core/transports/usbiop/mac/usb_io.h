#pragma once

#include "platform/IOKit/IOKit.h"

#include <semaphore.h>

#include <cstdint>

// Room of a context's read-ahead: the largest pipe read plus what a small read may leave.
inline constexpr UInt32 UDIReadAheadSize = 32768 + 1024;

// One opened USB device interface with its first bulk IN and bulk OUT pipes.
struct UDIContext {
  IOUSBDeviceInterface* device;
  IOUSBInterfaceInterface* interface;
  UInt32 deviceOpen;
  SInt32 openCount;
  UInt8 inPipe;
  UInt8 outPipe;
  sem_t* openSem;
  sem_t* readSem;
  sem_t* writeSem;
  UInt8 closing;
  // What the device sent beyond what was asked for, kept for the next read of this context.
  UInt8 readAhead[UDIReadAheadSize];
  UInt32 readCursor;
  UInt32 readBound;
};

// Finds the device by vendor, product and serial number and its first interface matching class,
// subclass and protocol (0xFFFF: any); a new closed context, or null after a usbio error line.
UDIContext* UDICreateContext(UInt16 vendor, UInt16 product, unsigned char* serial, UInt16 usbClass,
                             UInt16 usbSubclass, UInt16 usbProtocol);
IOReturn UDIOpen(UDIContext* context);
IOReturn UDIClose(UDIContext* context);
// *size: the octets wanted in, those delivered out (never more than wanted). A context that is
// not open fails with kIOReturnError. The whole read, retries and pauses included, ends within
// UDIReadTimeoutMs or by the calling thread's pipe deadline (QKIOKitSetThreadReadDeadline),
// whichever comes first; a read of 1024 octets or more is received straight into the buffer.
IOReturn UDIRead(UDIContext* context, void* buffer, UInt32* size);
// One bulk transfer of *size octets (0: a zero-length transfer); *size is left unchanged.
IOReturn UDIWrite(UDIContext* context, void* buffer, UInt32* size);
IOReturn UDIControl(UDIContext* context, unsigned char requestType, unsigned char request,
                    UInt16 value, UInt16 index, UInt16 length, void* data, UInt32* done);
// Closes and frees the context and nulls *context; the device's remaining reference count.
// Reads and writes in progress on other threads end first, with an error.
IOReturn UDIReleaseContext(UDIContext** context);
IOReturn UDIClearPipeStall(UDIContext* context, unsigned char pipe);
IOReturn UDIResetPipe(UDIContext* context, unsigned char pipe);
IOReturn UDIResetDevice(UDIContext* context);
IOReturn UDIUSBSafeRelease(void** object);

CFMutableDictionaryRef CreateDeviceMatchingDictionary(UInt16 vendor, UInt16 product,
                                                      unsigned char* serial);
IOReturn USBGetInterfaceBulkEndPoints(UDIContext* context);

// Splits "SCHEME//VENDOR/PRODUCT/SERIAL" (runs of "/" are one separator) into the three texts
// (room for 63, 63 and 255 characters and their NUL). False, with nothing copied past the
// room, for a null path, fewer than four pieces or a piece too long for its text.
bool GetVenderIDPIDFromDevicePath(char const* path, unsigned char* vendor, unsigned char* product,
                                  char* serial);

// Longest wait of one UDIRead: 120000 ms, the receive time-out of the TCP transport.
UInt32 UDIReadTimeoutMs();

// While it lives, the pipe calls of the calling thread (reads with their retries and pauses,
// writes, openings) end `ms` from now, or by the thread's own earlier deadline, which it then
// restores: one deadline for a whole exchange.
class UDIExchangeDeadline {
public:
  explicit UDIExchangeDeadline(UInt32 ms);
  ~UDIExchangeDeadline();
  UDIExchangeDeadline(UDIExchangeDeadline const&) = delete;
  UDIExchangeDeadline& operator=(UDIExchangeDeadline const&) = delete;
  // CLOCK_MONOTONIC milliseconds.
  UInt64 deadline() const { return pd_deadline; }

private:
  UInt64 pd_saved;
  UInt64 pd_deadline;
};

// Names of the three semaphores of every context. A context unlinks them as soon as it holds its
// semaphores, so no name outlives its creation.
char const* UDIOpenSemName();
char const* UDIReadSemName();
char const* UDIWriteSemName();

namespace usb_io_testing {
// Appends a suffix to the three semaphore names (empty: the names as they are), so that test
// processes running side by side can check their own names.
void set_semaphore_suffix(char const* suffix);
// The pause between read attempts (1000 ms) and between the release's waits (1000 ms).
void set_retry_pause_ms(UInt32 ms);
// The longest wait of one UDIRead (120000 ms).
void set_read_timeout_ms(UInt32 ms);
} // namespace usb_io_testing
