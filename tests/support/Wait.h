#pragma once
// Waiting for something another process or thread does, within a generous bound.
#include <functional>

namespace qlx::testsupport {

// Polls `done` every 10 ms until it holds or `timeoutMs` passes; true when it held.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace qlx::testsupport
