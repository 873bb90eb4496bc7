#pragma once
// The names a built library exports, for the tests that check that a
// deliverable exports exactly its entry points.
#include <string>
#include <vector>

namespace qlx::testsupport {

// Names the library at `path` exports: its export directory on Windows, the
// defined dynamic symbols (without version nodes) elsewhere. Empty when the
// library cannot be read.
std::vector<std::string> ExportedNames(const std::string& path);

}  // namespace qlx::testsupport
