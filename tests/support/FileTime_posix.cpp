// SetModifiedTime on POSIX systems: utimes, utimensat.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "tests/support/Files.h"

namespace qlx::testsupport {

bool SetModifiedTime(const std::string& path, int64_t seconds) {
  // utimes takes the access time, then the modification time; both get the whole seconds.
  const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  return utimes(path.c_str(), times) == 0;
}

bool SetModifiedTime(const std::string& path, int64_t seconds, int32_t nanoseconds) {
  const timespec time{static_cast<time_t>(seconds), nanoseconds};
  const timespec times[2] = {time, time};
  // AT_FDCWD resolves a relative path against the current directory, and flag 0 follows symbolic
  // links.
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace qlx::testsupport
