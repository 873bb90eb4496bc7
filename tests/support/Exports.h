#pragma once
// The names a built library exports, read from the file itself, for the tests
// that check that a deliverable exports exactly its entry points.
#include <set>
#include <string>

namespace qlx::testsupport {

// The names of a Windows (PE) library's export directory, or the defined
// global symbols of an ELF library's dynamic symbol table. Empty when the
// file cannot be read or is of neither kind.
std::set<std::string> ExportedNames(const std::string& path);

}  // namespace qlx::testsupport
