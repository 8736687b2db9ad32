/*
 * Reports a failed check, flushes standard error before aborting, and never returns.
 */
#include "oslayer/vantrel_assert.h"

#include <cstdio>
#include <cstdlib>

void Vantrel_assertion_failed(const char* file, unsigned line, const char* expression) noexcept {
  std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, expression);
  std::fflush(stderr);
  std::abort();
}
