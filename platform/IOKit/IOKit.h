// The IOKit USB calls that the USB device access makes, over a simulated bus: every device is a
// Unix stream socket served by a simulated device, announced by a descriptor file in the bus
// folder. The bus folder is the setting QKIOKitSetBusPath or, failing that, the environment
// variable VANTREL_USB_BUS.
//
// Wire of one device socket, both ways: frames of a 12-octet little-endian header {op octet,
// pipe octet, two zero octets, status (32 bits), length (32 bits)} and `length` octets. The host
// sends OPEN (pipe = interface index), WRITE (pipe = endpoint number; length 0 is a zero-length
// transfer), CLEAR_STALL, RESET_PIPE, RESET_DEVICE and CONTROL (8 setup octets, then the data
// out); the device sends DATA (one IN transfer, or a failure of one read when status is not 0)
// and CONTROL_DONE. A closed connection is a removed device.
//
// Descriptor file "<name>.dev", lines: "device VID PID SERIAL", "socket FILE" (relative to the
// bus folder), then per interface "interface CLASS SUBCLASS PROTOCOL" and its endpoints in
// order "endpoint DIRECTION TYPE MAXPACKET INTERVAL" (direction 1 in, 0 out; type 2 bulk, 3
// interrupt). Devices are matched in the order of their file names.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

#include <cstdint>

typedef int32_t IOReturn;
typedef int32_t kern_return_t;
typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef uint32_t mach_port_t;
typedef uint32_t io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_iterator_t;

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BC);
inline constexpr IOReturn kIOReturnNoMemory = static_cast<IOReturn>(0xE00002BD);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2);
inline constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xE00002C0);
inline constexpr IOReturn kIOReturnNotPrivileged = static_cast<IOReturn>(0xE00002C1);
inline constexpr IOReturn kIOReturnExclusiveAccess = static_cast<IOReturn>(0xE00002C5);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xE00002CD);
inline constexpr IOReturn kIOReturnNotResponding = static_cast<IOReturn>(0xE00002ED);
inline constexpr IOReturn kIOReturnAborted = static_cast<IOReturn>(0xE00002EB);
inline constexpr IOReturn kIOUSBPipeStalled = static_cast<IOReturn>(0xE000404F);
inline constexpr IOReturn kIOUSBTransactionTimeout = static_cast<IOReturn>(0xE0004051);
inline constexpr IOReturn kIOUSBBufferUnderrunErr = static_cast<IOReturn>(0xE000400D);
inline constexpr IOReturn kIOUSBBufferOverrunErr = static_cast<IOReturn>(0xE000400C);
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004);

inline constexpr mach_port_t MACH_PORT_NULL = 0;
inline constexpr mach_port_t bootstrap_port = 1;
inline constexpr UInt16 kIOUSBFindInterfaceDontCare = 0xFFFF;

enum : UInt8 { kUSBOut = 0, kUSBIn = 1 };
enum : UInt8 { kUSBControl = 0, kUSBIsoc = 1, kUSBBulk = 2, kUSBInterrupt = 3 };

struct IOUSBFindInterfaceRequest {
  UInt16 bInterfaceClass;
  UInt16 bInterfaceSubClass;
  UInt16 bInterfaceProtocol;
  UInt16 bAlternateSetting;
};

struct IOUSBDevRequest {
  UInt8 bmRequestType;
  UInt8 bRequest;
  UInt16 wValue;
  UInt16 wIndex;
  UInt16 wLength;
  void* pData;
  UInt32 wLenDone;
};

// The type and interface ids of the plug-ins (uniqued, immortal).
CFUUIDRef QKIOKitUSBDeviceUserClientTypeID();
CFUUIDRef QKIOKitUSBInterfaceUserClientTypeID();
CFUUIDRef QKIOKitCFPlugInInterfaceID();
CFUUIDRef QKIOKitUSBDeviceInterfaceID();
CFUUIDRef QKIOKitUSBInterfaceInterfaceID();
#define kIOUSBDeviceUserClientTypeID QKIOKitUSBDeviceUserClientTypeID()
#define kIOUSBInterfaceUserClientTypeID QKIOKitUSBInterfaceUserClientTypeID()
#define kIOCFPlugInInterfaceID QKIOKitCFPlugInInterfaceID()
#define kIOUSBDeviceInterfaceID QKIOKitUSBDeviceInterfaceID()
#define kIOUSBInterfaceInterfaceID QKIOKitUSBInterfaceInterfaceID()

// Counted objects; the release that reaches 0 deletes them and reports 0.
class IOCFPlugInInterface {
public:
  virtual ~IOCFPlugInInterface() = default;
  // S_OK with a new reference in *out, or E_NOINTERFACE with *out null.
  virtual HRESULT QueryInterface(CFUUIDBytes iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

class IOUSBDeviceInterface : public IOCFPlugInInterface {
public:
  virtual IOReturn USBDeviceClose() = 0;
  virtual IOReturn ResetDevice() = 0;
  // Interfaces matching the request (0xFFFF for any value), in descriptor order.
  virtual IOReturn CreateInterfaceIterator(IOUSBFindInterfaceRequest* request,
                                           io_iterator_t* iterator) = 0;
};

class IOUSBInterfaceInterface : public IOCFPlugInInterface {
public:
  // Connects to the device; kIOReturnExclusiveAccess while open, kIOReturnNoDevice when the
  // device is gone.
  virtual IOReturn USBInterfaceOpen() = 0;
  // kIOReturnNotOpen when not open. Reads, writes and control requests in progress on other
  // threads end with kIOReturnAborted.
  virtual IOReturn USBInterfaceClose() = 0;
  virtual IOReturn GetNumEndpoints(UInt8* count) = 0;
  // Pipe references 1..count, in endpoint order.
  virtual IOReturn GetPipeProperties(UInt8 pipeRef, UInt8* direction, UInt8* number,
                                     UInt8* transferType, UInt16* maxPacketSize,
                                     UInt8* interval) = 0;
  // Up to *size octets of the next IN transfer, received straight into the buffer; what is left
  // of a longer transfer stays for the next read. A zero-length transfer gives 0 octets. Waits
  // at most the pipe read time-out (kIOUSBTransactionTimeout); never reports 0 octets for "no
  // data".
  virtual IOReturn ReadPipe(UInt8 pipeRef, void* buffer, UInt32* size) = 0;
  // One OUT transfer of size octets; 0 is a zero-length transfer. kIOReturnNotResponding when
  // the device takes none of it in time.
  virtual IOReturn WritePipe(UInt8 pipeRef, void* buffer, UInt32 size) = 0;
  virtual IOReturn ClearPipeStall(UInt8 pipeRef) = 0;
  virtual IOReturn ResetPipe(UInt8 pipeRef) = 0;
  virtual IOReturn ControlRequest(UInt8 pipeRef, IOUSBDevRequest* request) = 0;
};

extern "C" {
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);
// A mutable dictionary {"IOProviderClass": name}; null on failure.
CFMutableDictionaryRef IOServiceMatching(const char* name);
// Consumes one reference on `matching`. "idVendor" and "idProduct" (numbers, low 16 bits
// compared) and "iSerialNumber" (a string) must all match when present.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* iterator);
// The next object (counted for the caller), or 0 at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType,
                                                IOCFPlugInInterface** plugin, SInt32* score);

// Settings of the simulated bus.
void QKIOKitSetBusPath(const char* path);
// Longest wait of one pipe read (default 120000 ms); also the longest wait for room to write
// and for a control request's answer.
void QKIOKitSetPipeReadTimeoutMs(UInt32 ms);
UInt32 QKIOKitPipeReadTimeoutMs();
// No pipe read, write, control request or interface opening of the calling thread waits past
// this CLOCK_MONOTONIC time in milliseconds (0: none beyond the pipe read time-out); a read
// that reaches it fails with kIOUSBTransactionTimeout, as a platform time-out does.
void QKIOKitSetThreadReadDeadline(UInt64 monotonic_ms);
UInt64 QKIOKitThreadReadDeadline();
}

// Test hooks of the simulated bus.
namespace QKIOKitTest {
enum Step : int {
  kMasterPort,
  kMatchingDictionary,
  kMatchingServices,
  kPlugIn,
  kQueryInterface,
  kInterfaceIterator,
  kPipeProperties,
  kStepCount
};
// The next call of that step fails.
void FailStep(Step step);
// The next `count` ReadPipe (or WritePipe) calls fail with `status` without touching the device.
void FailReads(int count, IOReturn status);
void FailWrites(int count, IOReturn status);

struct Call {
  char name[24];
  UInt8 pipe;
  UInt32 asked;
  UInt32 got;
  IOReturn status;
};
// Starts (and empties) or stops the record of pipe and control calls.
void Record(bool on);
// The calls recorded so far; count receives their number. Valid until the next call here.
Call const* Calls(int* count);
// Clears all injections and the record.
void Reset();
} // namespace QKIOKitTest
