#include "platform/process_usage.h"

#include <dirent.h>
#include <time.h>

namespace qlx::platform {
namespace {

// Entries of a /proc folder, "." and ".." left out.
uint32_t EntriesOf(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return 0;
  uint32_t count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

}  // namespace

double ProcessCpuSeconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

uint32_t ProcessThreadCount() { return EntriesOf("/proc/self/task"); }

// The folder's own descriptor, open while it is read, is counted too.
uint32_t ProcessHandleCount() { return EntriesOf("/proc/self/fd"); }

}  // namespace qlx::platform
