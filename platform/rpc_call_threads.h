#pragma once
// The call threads of the local RPC run time's server, the same for every
// transport: one per call that may run at once and a few spare ones, started
// when listening begins and let go when it ends. Internal to the run time.
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace qlx::platform::rpc_internal {

// Starts max(minThreads, maxCalls) threads running `body`, plus two beyond
// the call limit so that a "too busy" fault can always be sent. False when
// none started; with some, the server serves with those.
bool StartCallThreads(std::vector<std::thread>& threads, uint32_t minThreads, uint32_t maxCalls,
                      const std::function<void()>& body);

// Lets the threads go once listening has ended: calls under way end on their
// own, and nothing waits for a call that never returns.
void ReleaseCallThreads(std::vector<std::thread>& threads);

}  // namespace qlx::platform::rpc_internal
