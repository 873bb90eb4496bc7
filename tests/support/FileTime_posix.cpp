// SetModifiedTime on POSIX systems: utimes.
#include <sys/time.h>

#include "tests/support/Files.h"

namespace qlx::testsupport {

bool SetModifiedTime(const std::string& path, int64_t seconds) {
  const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  return utimes(path.c_str(), times) == 0;
}

}  // namespace qlx::testsupport
