#include "platform/debug_output_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace qlx::platform {

struct DebugOutputMonitor::State {
  std::string path;  // empty when the file could not be made
};

// A file of its own, never one found there: the first free name of a few.
DebugOutputMonitor::DebugOutputMonitor(const std::string& folder)
    : state_(std::make_unique<State>()) {
  for (int number = 1; number <= 100 && state_->path.empty(); ++number) {
    const std::string path = folder + "/debug-output-" + std::to_string(number) + ".txt";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return;
    close(fd);
    state_->path = path;
  }
}

DebugOutputMonitor::~DebugOutputMonitor() = default;

bool DebugOutputMonitor::Active() const { return !state_->path.empty(); }

std::vector<std::pair<std::string, std::string>> DebugOutputMonitor::Variables() const {
  if (!Active()) return {};
  return {{"QLX_DEBUG_OUTPUT", state_->path}};
}

// Each text arrives with a single write, so the file is complete at any time.
std::string DebugOutputMonitor::TextOf(uint32_t) {
  std::ifstream file(state_->path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace qlx::platform
