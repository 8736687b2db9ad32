#pragma once

#include <cstddef>
#include <cstdint>

// The C library's allocator as the C layer offers it, and the hooks that the object adapter
// calls when the broker starts and when it has shut down.
extern "C" {
void* qkOSMalloc(std::size_t size);
void qkOSFree(void* block);
void* qkOSRealloc(void* block, std::size_t size);
void* qkOSCalloc(std::size_t count, std::size_t size);

std::uint32_t qkSandStart(void);
void qkSandEnd(void);
}
