#pragma once

// Internal consistency checks. They stay on in every build: a failed one prints
// "<file>:<line>: failed assertion `<expr>'" on standard error and aborts. Outside input must
// never reach one.
[[noreturn]] void Vantrel_assertion_failed(const char* file, unsigned line,
                                           const char* expression) noexcept;

#define VANTREL_ASSERT(expr)                                                                       \
  (static_cast<bool>(expr) ? static_cast<void>(0)                                                  \
                           : Vantrel_assertion_failed(__FILE__, __LINE__, #expr))
