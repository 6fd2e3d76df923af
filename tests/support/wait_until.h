// Waiting in tests for something that another thread or process brings about.
#ifndef RNR_TESTS_WAIT_UNTIL_H
#define RNR_TESTS_WAIT_UNTIL_H

#include <chrono>
#include <thread>

namespace rnr::test {

// Checks `done` every 10 ms until it holds (true) or `timeout` has passed (false). For
// conditions with no event to wait on (log lines, rows in a file, counters of callbacks).
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace rnr::test

#endif
