#pragma once

#include "oslayer/qk_net.h"

#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>

// A wait handle: a read set and a write set of sockets on which qkBlock waits.
constexpr std::uint32_t QK_HANDLE_TAG = 0x48414E44u; // "HAND"
constexpr std::uint32_t QK_HANDLE_READ = 1;
constexpr std::uint32_t QK_HANDLE_WRITE = 2;

struct qk_wait_handle_t {
  std::uint32_t tag;
  win32_resource_t* resources[16]; // never filled
  fd_set read_set;
  fd_set write_set;
};

extern "C" {

// Allocates a zero-filled handle into *h; 0x80000004, with a message, when memory is exhausted.
std::uint32_t qkHandleCreate(qk_wait_handle_t** h);

// Adds or removes the socket in the set of the mode (1 read, 2 write). An unknown mode changes
// nothing (adding prints a line). A descriptor that an fd_set cannot hold (negative, or
// FD_SETSIZE and above) is refused with 0x90160008 when adding and ignored when removing.
std::uint32_t qkHandleAddResourceMode(qk_wait_handle_t* h, win32_resource_t* rec,
                                      std::uint32_t mode);
std::uint32_t qkHandleClearResourceMode(qk_wait_handle_t* h, win32_resource_t* rec,
                                        std::uint32_t mode);
std::uint32_t qkHandleClearAllResources(qk_wait_handle_t* h);

// Nonzero when the socket is in the set of the mode; an unknown mode prints a line and gives 0.
std::uint32_t qkHandleQueryResource(qk_wait_handle_t* h, win32_resource_t* rec, std::uint32_t mode);

// Empties and frees the handle; *h is left as it was.
std::uint32_t qkHandleDestroy(qk_wait_handle_t** h);

// Waits until a socket of the handle is ready or the time-out (none: no limit) passes, then
// leaves in the two sets only the ready sockets. 0 when something is ready, 0x80160000 on the
// time-out (both sets then empty), 0x90160008 for a closed descriptor or an invalid time-out.
std::uint32_t qkBlock(qk_wait_handle_t* h, const timeval* timeout);

// Not supported: prints a line on standard error and returns 0.
std::uint32_t qkUnblock(void);
}
