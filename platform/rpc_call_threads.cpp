/*
 * Starts the server's call threads, the larger of minThreads and maxCalls plus two spare, each
 * running the same body, and releases them by detaching rather than joining. For example
 * minThreads 1 and maxCalls 4 start 6 threads.
 */
#include "platform/rpc_call_threads.h"

#include <algorithm>

namespace qlx::platform::rpc_internal {

namespace {

constexpr uint32_t kSpareThreads = 2;

}  // namespace

bool StartCallThreads(std::vector<std::thread>& threads, uint32_t minThreads, uint32_t maxCalls,
                      const std::function<void()>& body) {
  const uint32_t count = std::max(minThreads, maxCalls) + kSpareThreads;
  try {
    // A thread that cannot be created throws and ends the loop; threads already started are kept.
    for (uint32_t i = 0; i < count; ++i) threads.emplace_back(body);
  } catch (...) {
    // Too few threads: serve with those that started.
  }
  return !threads.empty();
}

void ReleaseCallThreads(std::vector<std::thread>& threads) {
  for (auto& thread : threads) thread.detach();
  // Cleared so that a later StartCallThreads appends to an empty vector.
  threads.clear();
}

}  // namespace qlx::platform::rpc_internal
