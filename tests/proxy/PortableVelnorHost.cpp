// A host for the Windows XP path tests on every system: loads Velnor.dll from
// VELNOR_PATH, asks it for the information of robots 0x10000 and 0x20000 (so
// that it starts one agent for each), writes the two results to the file
// named by HOST_OUT, then holds until it is ended.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/library.h"
#include "platform/process.h"
#include "vendor/PTRobotApi.h"

int main() {
  const char* velnor = std::getenv("VELNOR_PATH");
  const char* out = std::getenv("HOST_OUT");
  if (velnor == nullptr || out == nullptr) return 2;
  qlx::platform::LibraryHandle library = qlx::platform::LoadLibraryAt(velnor);
  auto getRobotInfo = reinterpret_cast<PFN_PTRobot_GetRobotInfo>(
      qlx::platform::FindExport(library, "PTRobot_GetRobotInfo"));
  if (getRobotInfo == nullptr) return 3;
  std::string results;
  for (int32_t robot : {0x10000, 0x20000}) {
    RobotInfo info{};
    results += std::to_string(getRobotInfo(robot, &info)) + "\n";
  }
  { std::ofstream(std::string(out) + ".tmp") << results; }
  std::rename((std::string(out) + ".tmp").c_str(), out);
  for (;;) qlx::platform::SleepMilliseconds(1000);
}
