// The parts of the logging tests' runner that need POSIX: FIFOs and
// nanosecond file times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

#include "tests/logging/HostRunner.h"

namespace qlx::test {

void SetModifiedPrecisely(const std::string& path, long long seconds, long nanoseconds) {
  const timespec time{static_cast<time_t>(seconds), nanoseconds};
  const timespec times[2] = {time, time};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

}  // namespace qlx::test
