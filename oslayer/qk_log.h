#pragma once

#include <cstdint>

// The error log of the C layer: modules register a name once and then print error lines
// "ERROR - Module <name>, SubID <sub>, <cause text>: <text>" on standard output, where the
// caller's text is a printf format for the arguments that follow it.
// Module id of a registration that found the table full.
constexpr std::uint32_t QK_LOG_NO_MODULE = 0xFFFFFFFFu;

extern "C" {

// Appends {name, level} to the module table and stores its index in *id; with the table full
// (512 modules) stores QK_LOG_NO_MODULE and changes nothing. The name is kept, not copied.
void qkLogModuleRegister(std::uint32_t* id, const char* name, std::uint32_t level);

// Prints one error line; returns what printf returned. An id that no registration returned
// prints the module name "?".
int qkLogError(std::uint32_t id, std::int32_t subId, std::int32_t cause, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Prints like qkLogError, with "ASSERT ERROR - " in front, when condition is 0; never stops the
// process.
void qkLogErrorAssert(std::uint8_t condition, std::uint32_t id, std::int32_t subId,
                      std::int32_t cause, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Text of a cause code; "Unknown Error" for a code outside the table.
const char* causeStr(int cause);

// Debug logging is compiled out: these accept whatever a call site passes and return at once.
void qkLogdError(...);
void qkLogdErrorAssert(...);
void qkLogdInfo(...);
void qkLogdModTest(...);
}
