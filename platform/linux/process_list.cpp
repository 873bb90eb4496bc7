#include "platform/process_list.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

namespace qlx::platform {
namespace {

std::string LinkTarget(const std::string& link) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

// A zombie has ended: only its entry waits to be reaped.
bool IsZombie(const std::string& procFolder) {
  std::ifstream in(procFolder + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// `path` with its links resolved, as /proc names executables; as given when
// it cannot be resolved.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Ids of the live processes whose executable satisfies `wanted`.
std::vector<uint32_t> LiveProcesses(const std::function<bool(const std::string&)>& wanted) {
  std::vector<uint32_t> found;
  DIR* proc = opendir("/proc");
  while (const dirent* entry = proc ? readdir(proc) : nullptr) {
    const long pid = std::strtol(entry->d_name, nullptr, 10);
    if (pid <= 0) continue;
    const std::string folder = "/proc/" + std::string(entry->d_name);
    if (wanted(LinkTarget(folder + "/exe")) && !IsZombie(folder))
      found.push_back(static_cast<uint32_t>(pid));
  }
  if (proc) closedir(proc);
  return found;
}

}  // namespace

std::vector<uint32_t> ProcessesRunning(const std::string& program) {
  const std::string file = Resolved(program);
  return LiveProcesses([&](const std::string& executable) { return executable == file; });
}

std::vector<uint32_t> ProcessesRunningFrom(const std::string& folder) {
  std::string prefix = Resolved(folder);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  return LiveProcesses(
      [&](const std::string& executable) { return executable.rfind(prefix, 0) == 0; });
}

// The pidfd names the process that had the id when it was opened: if that
// one ends and a new one takes the id before the check, the signal fails
// instead of reaching the newcomer.
bool KillProcessRunning(uint32_t pid, const std::string& program) {
  if (pid == 0 || pid > INT_MAX) return false;
  const int process = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (process < 0) return false;
  const std::string folder = "/proc/" + std::to_string(pid);
  const bool running = LinkTarget(folder + "/exe") == Resolved(program) && !IsZombie(folder);
  const bool ended = running && syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) == 0;
  close(process);
  return ended;
}

}  // namespace qlx::platform
