/*
 * Polls a condition against a steady-clock deadline; the condition is checked before the deadline
 * is, so even a timeoutMs of 0 succeeds when it already holds.
 */
#include "tests/support/Wait.h"

#include <chrono>
#include <thread>

namespace qlx::testsupport {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qlx::testsupport
