#include "plugin/imaging/xform.h"

extern "C" {

const XFORM_TABLE* const xformJumpTables[XFORM_ID_COUNT] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &realignTbl,
};

// Kept out of line and in a file of its own, so that every fatal answer passes through it.
__attribute__((noinline)) void fatalBreakPoint(void) {
  __asm__ volatile("");
}

} // extern "C"
