#pragma once
// The system's processes seen from outside, by id and executable file: which
// of them run a given program or run from a given folder, and ending one the
// caller holds no handle of. For tests and tools that watch programs another
// component started.
#include <cstdint>
#include <string>
#include <vector>

namespace qlx::platform {

// Ids of the live processes that run the executable file `program` (a full
// path, UTF-8; on Windows compared regardless of case and separator).
// Processes the caller may not inspect are left out.
std::vector<uint32_t> ProcessesRunning(const std::string& program);

// Ids of the live processes whose executable file lies in `folder` (a full
// path, UTF-8) or below it, compared as ProcessesRunning compares.
std::vector<uint32_t> ProcessesRunningFrom(const std::string& folder);

// Ends the process `pid` at once (SIGKILL; on Windows TerminateProcess with
// exit code 1), without waiting, if it still runs the executable file
// `program` (compared as ProcessesRunning compares). The check and the kill
// go through one handle of the process, so an id that a new process took
// over in the meantime (Windows reuses ids at once) is never killed. False
// when no such process runs or it may not be ended.
bool KillProcessRunning(uint32_t pid, const std::string& program);

}  // namespace qlx::platform
