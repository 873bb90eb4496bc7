#pragma once
// The system's processes seen from outside, by id: which of them run a given
// program file, and ending one that the caller does not hold a handle of.
// For tests and tools that watch programs another component started.
#include <cstdint>
#include <string>
#include <vector>

namespace qlx::platform {

// Ids of the processes that run the executable file `program` (a full path;
// on Windows compared regardless of case and separator) and have not ended.
// Processes the caller may not inspect are left out.
std::vector<uint32_t> ProcessesRunning(const std::string& program);

// Ends the process `pid` at once (SIGKILL; on Windows TerminateProcess with
// exit code 1), without waiting. False when it does not exist or may not be
// ended. The id may have been reused: only for processes known to run.
bool KillProcess(uint32_t pid);

}  // namespace qlx::platform
