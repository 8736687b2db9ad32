/*
 * Notes the first ending signal in an atomic and writes a byte into a pipe, so that an ordinary
 * thread can do the orderly shutdown. A later signal removes the registered partial file and exits
 * from within the handler. Install creates the pipe before the handlers that write to it.
 */
#include "host/scan_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace scan_signals {

namespace {

// Installation, the handler's mask and the thread masks all use this list.
int const handled[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_signal{0};
int g_wake[2] = {-1, -1};

// Two slots, so that a new path is complete before the handler can see it.
char g_partial[2][4096];
std::atomic<int> g_partial_slot{-1};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads atomics");

void write_all(int fd, char const* text, size_t length) {
  // write may take only part of the text; an error, such as a full non-blocking pipe, ends the
  // attempt.
  while (length > 0) {
    ssize_t const n = write(fd, text, length);
    if (n <= 0) {
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// Only async-signal-safe calls here.
extern "C" void on_signal(int number) {
  // The interrupted code may be about to read errno, so it is restored on return.
  int const saved = errno;
  int expected = 0;
  if (!g_signal.compare_exchange_strong(expected, number)) {
    int const slot = g_partial_slot.load();
    if (slot >= 0) {
      unlink(g_partial[slot]);
    }
    static char const text[] =
        "\nvantrel-scan: ended at once; the page in progress is not written\n";
    write_all(2, text, sizeof text - 1);
    // _exit skips exit handlers and stdio flushing, which are unsafe in a signal handler. SIGINT
    // (2) gives status 130.
    _exit(128 + number);
  }
  char const byte = static_cast<char>(number);
  write_all(g_wake[1], &byte, 1);
  errno = saved;
}

void change_mask(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int number : handled) {
    sigaddset(&set, number);
  }
  pthread_sigmask(how, &set, nullptr);
}

} // namespace

bool Install() {
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return false;
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Blocking all three during the handler keeps them from nesting in one thread.
  for (int number : handled) {
    sigaddset(&action.sa_mask, number);
  }
  for (int number : handled) {
    if (sigaction(number, &action, nullptr) != 0) {
      return false;
    }
  }
  return true;
}

int Received() {
  return g_signal.load();
}

int WakeDescriptor() {
  return g_wake[0];
}

void BlockInThisThread() {
  change_mask(SIG_BLOCK);
}

void UnblockInThisThread() {
  change_mask(SIG_UNBLOCK);
}

void SetPartialFile(char const* path) {
  if (path == nullptr) {
    g_partial_slot.store(-1);
    return;
  }
  // Writes the slot not in use: 1 while 0 is current, otherwise 0.
  int const slot = g_partial_slot.load() == 0 ? 1 : 0;
  size_t length = std::strlen(path);
  length = length < sizeof g_partial[slot] - 1 ? length : sizeof g_partial[slot] - 1;
  std::memcpy(g_partial[slot], path, length);
  g_partial[slot][length] = '\0';
  g_partial_slot.store(slot);
}

} // namespace scan_signals
