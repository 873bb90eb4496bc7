// The part of the logging tests' runner that needs POSIX: FIFOs.
#include <sys/stat.h>

#include <stdexcept>

#include "tests/logging/HostRunner.h"

namespace qlx::test {

void MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

}  // namespace qlx::test
