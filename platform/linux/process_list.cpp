#include "platform/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace qlx::platform {
namespace {

// The executable of process `pid`, read from /proc; empty when unknown.
std::string ExecutableOf(const char* pid) {
  char target[4096];
  const std::string link = std::string("/proc/") + pid + "/exe";
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return std::string();
  return std::string(target, static_cast<size_t>(length));
}

// `folder` with its links resolved, as /proc names executables; as given
// when it cannot be resolved.
std::string RealFolder(const std::string& folder) {
  char real[PATH_MAX];
  return realpath(folder.c_str(), real) != nullptr ? std::string(real) : folder;
}

}  // namespace

std::vector<uint32_t> ProcessesRunningFrom(const std::string& folder) {
  std::string prefix = RealFolder(folder);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  std::vector<uint32_t> running;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return running;
  while (const dirent* entry = readdir(proc)) {
    const long pid = std::strtol(entry->d_name, nullptr, 10);
    if (pid > 0 && ExecutableOf(entry->d_name).rfind(prefix, 0) == 0) {
      running.push_back(static_cast<uint32_t>(pid));
    }
  }
  closedir(proc);
  return running;
}

}  // namespace qlx::platform
