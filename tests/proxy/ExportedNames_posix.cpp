/*
 * Collects the defined dynamic symbol names of a shared library by running nm and reading its
 * output lines; the set is empty when nm cannot be started.
 */
#include <cstdio>

#include "ExportedNames.h"

namespace qlx::proxytest {

// As `nm -D --defined-only` lists them.
std::set<std::string> ExportedNames(const std::string& library) {
  std::set<std::string> names;
  // The path is quoted so that one with spaces reaches nm whole.
  FILE* listing = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
  if (listing == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    char type = 0;
    char name[1024] = "";
    // "<address> <type> <name>"
    if (std::sscanf(line, "%*s %c %1023s", &type, name) == 2) names.insert(name);
  }
  pclose(listing);
  return names;
}

}  // namespace qlx::proxytest
