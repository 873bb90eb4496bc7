#pragma once
// The names a shared library file exports, read from the file itself.
#include <set>
#include <string>

namespace qlx::proxytest {

// ELF: the defined names of the dynamic symbol table. PE: the names of the
// export directory. Empty when the file cannot be read.
std::set<std::string> ExportedNames(const std::string& library);

}  // namespace qlx::proxytest
