// A host program for the proxy tests: loads the Velnor.dll named by
// VELNOR_PATH, makes one call for the simulator's first robot (which starts an
// agent), writes the result to the file named by HOST_READY, then waits to be
// killed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/library.h"
#include "platform/process.h"
#include "vendor/PTRobotApi.h"

int main() {
  const char* library = std::getenv("VELNOR_PATH");
  const char* ready = std::getenv("HOST_READY");
  if (library == nullptr || ready == nullptr) return 2;
  auto getRobotInfo = reinterpret_cast<PFN_PTRobot_GetRobotInfo>(
      qlx::platform::FindExport(qlx::platform::LoadLibraryAt(library), "PTRobot_GetRobotInfo"));
  if (getRobotInfo == nullptr) return 3;
  RobotInfo info{};
  const uint32_t result = getRobotInfo(1 << 16, &info);
  // Written whole under another name first, so that the reader never sees half.
  const std::string partial = std::string(ready) + ".tmp";
  { std::ofstream(partial, std::ios::binary) << result << "\n"; }
  std::rename(partial.c_str(), ready);
  for (;;) qlx::platform::SleepMilliseconds(1000);
}
