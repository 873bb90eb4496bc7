#pragma once
// Watching what other processes send to the debugger output (DebugOutput in
// debug_output.h), as a debug-output viewer does: for tools and tests that
// check what a program reported there.
//
// Windows: the system's monitor channel. While a monitor runs, the debug-string
// service hands each text, with the writer's process id, to the one monitor of
// the session (named shared buffer and events "DBWIN_..."); a writer waits
// at most 10 s for a monitor that does not take its text.
//
// POSIX: the file that QLX_DEBUG_OUTPUT names. The monitor makes that file in
// a folder of the caller's; programs started with Variables() append to it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qlx::platform {

class DebugOutputMonitor {
 public:
  // `folder`: a folder of the caller's own that may hold the monitor's file.
  // Windows: waits up to a minute for another monitor of the session to let
  // the channel go.
  explicit DebugOutputMonitor(const std::string& folder);
  ~DebugOutputMonitor();
  DebugOutputMonitor(const DebugOutputMonitor&) = delete;
  DebugOutputMonitor& operator=(const DebugOutputMonitor&) = delete;

  // False when the channel could not be set up, or another monitor holds it.
  bool Active() const;

  // Environment variables a program needs for its text to reach the monitor
  // (none on Windows).
  std::vector<std::pair<std::string, std::string>> Variables() const;

  // The text that process `processId` sent since the monitor started, in
  // order, once every text sent before the call has been taken in (POSIX:
  // the text of every program started with Variables()).
  std::string TextOf(uint32_t processId);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qlx::platform
