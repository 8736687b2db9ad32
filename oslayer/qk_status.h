#pragma once

#include <cstdint>

// Status words of the C layer: 0 for success, the high bit set for a failure, 0x9xxx0008 for a
// missing argument. Functions that move bytes return the count instead, so every failure code
// is negative when read as a signed 32-bit number.
constexpr std::uint32_t QK_STATUS_SUCCESS = 0x00000000u;
constexpr std::uint32_t QK_STATUS_FAILURE = 0x80000000u;          // semaphore call, peer name
constexpr std::uint32_t QK_STATUS_IO_FAILURE = 0x80000001u;       // close, getsockname, recv
constexpr std::uint32_t QK_STATUS_RESOURCE_FAILURE = 0x80000004u; // allocation, socket calls, send
constexpr std::uint32_t QK_STATUS_TIMED_OUT = 0x80160000u;
constexpr std::uint32_t QK_STATUS_NO_SEMAPHORE = 0x90000000u;
constexpr std::uint32_t QK_STATUS_NO_BUFFER = 0x90050008u;
constexpr std::uint32_t QK_STATUS_NO_WAIT_HANDLE = 0x900b0008u;
constexpr std::uint32_t QK_STATUS_NO_LENGTH = 0x900c0008u;
constexpr std::uint32_t QK_STATUS_NO_SOCKET = 0x90110008u;
constexpr std::uint32_t QK_STATUS_NO_ADDRESS = 0x90130008u;
constexpr std::uint32_t QK_STATUS_WAIT_REFUSED = 0x90160008u;
