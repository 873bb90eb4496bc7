#pragma once
// The names a library file exports, read from the file itself: the export
// table of a Windows (PE) library, the defined global symbols of an ELF
// library's dynamic symbol table.
#include <set>
#include <string>

namespace simtest {

// Empty when the file cannot be read or is of neither kind.
std::set<std::string> ExportedNames(const std::string& path);

}  // namespace simtest
