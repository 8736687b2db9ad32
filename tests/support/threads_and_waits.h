#pragma once

// The threads of this process, counted from /proc, and a wait for a condition with a deadline.

#include <dirent.h>

#include <chrono>
#include <thread>

namespace vantrel_test {

// The threads of this process now.
inline int thread_count() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(tasks);
  }
  return count;
}

// The same, to compare with later: a sanitizer's runtime starts a thread of its own with the first
// thread of the process, so the count is taken after one has come and gone.
inline int settled_thread_count() {
  std::thread([] {}).join();
  return thread_count();
}

// Waits up to `ms` for the condition; whether it came.
template <class Condition> bool within(int ms, Condition&& condition) {
  auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

} // namespace vantrel_test
