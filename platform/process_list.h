#pragma once
// Looking through the system's running processes by their executable file:
// for tests that make sure no program is left running from a folder.
#include <cstdint>
#include <string>
#include <vector>

namespace qlx::platform {

// Ids of the running processes whose executable file lies in `folder` (a
// full path, UTF-8) or below it; processes the caller may not examine are
// left out.
std::vector<uint32_t> ProcessesRunningFrom(const std::string& folder);

}  // namespace qlx::platform
