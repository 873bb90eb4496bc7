// A host program for the proxy tests: loads the Velnor.dll named by
// VELNOR_PATH, starts HOST_CALLS calls for the simulator's first robot on
// threads of their own, waits until the file named by HOST_WATCH holds
// HOST_WATCH_COUNT lines that contain HOST_WATCH_TEXT (the simulator's
// journal: the calls are inside the vendor library; a stand-in agent's list
// of launches: the calls wait for their agent), then ends the process with the
// calls still in flight. Exit code 0 unless it could not get there.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/library.h"
#include "platform/process.h"
#include "vendor/PTRobotApi.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Lines of `file` that contain `text`.
int LinesHolding(const std::string& file, const std::string& text) {
  std::ifstream in(std::filesystem::u8path(file));
  int lines = 0;
  for (std::string line; std::getline(in, line);) lines += line.find(text) != std::string::npos;
  return lines;
}

}  // namespace

int main() {
  const std::string watch = Env("HOST_WATCH");
  const std::string text = Env("HOST_WATCH_TEXT");
  const int wanted = std::atoi(Env("HOST_WATCH_COUNT").c_str());
  const int calls = std::atoi(Env("HOST_CALLS").c_str());
  if (watch.empty() || wanted <= 0 || calls <= 0) return 2;
  auto getRobotInfo = reinterpret_cast<PFN_PTRobot_GetRobotInfo>(qlx::platform::FindExport(
      qlx::platform::LoadLibraryAt(Env("VELNOR_PATH")), "PTRobot_GetRobotInfo"));
  if (getRobotInfo == nullptr) return 3;
  for (int i = 0; i < calls; ++i) {
    std::thread([getRobotInfo] {
      RobotInfo info{};
      getRobotInfo(1 << 16, &info);
    }).detach();
  }
  for (int waited = 0; LinesHolding(watch, text) < wanted; waited += 10) {
    if (waited > 60000) return 4;
    qlx::platform::SleepMilliseconds(10);
  }
  // No destructor of this function runs: the threads stay inside their calls.
  std::exit(0);
}
