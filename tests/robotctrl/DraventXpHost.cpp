// A stand-in for the disc-burning service on every system: loads Dravent.dll
// from its own folder, creates a controller, calls Init (slot 1) and
// GetRobotInfo (slot 3) for robot 0x10000, and writes both results and its
// process id to the file named by HOST_OUT.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "robotctrl/IDravent.h"

int main() {
  const char* out = std::getenv("HOST_OUT");
  if (out == nullptr) return 2;
  const std::string self = qlx::platform::ExecutablePath();
  const std::string folder = self.substr(0, self.rfind(qlx::platform::kPathSeparator) + 1);
  qlx::platform::LibraryHandle plugin = qlx::platform::LoadLibraryAt(folder + "Dravent.dll");
  auto create =
      reinterpret_cast<PFN_CreateDraventObj>(qlx::platform::FindExport(plugin, "CreateDraventObj"));
  IDravent* controller = create != nullptr ? create() : nullptr;
  if (controller == nullptr) return 3;
  // By slot, as the service calls it (on the 64-bit and Linux builds that run
  // the tests, the object is the first argument of a member function).
  void** slots = *reinterpret_cast<void***>(controller);
  auto init = reinterpret_cast<uint32_t (*)(IDravent*)>(slots[1]);
  auto getRobotInfo = reinterpret_cast<uint32_t (*)(IDravent*, int32_t, RobotInfo*)>(slots[3]);
  const uint32_t initResult = init(controller);
  RobotInfo info{};
  const uint32_t infoResult = getRobotInfo(controller, 0x10000, &info);
  {
    std::ofstream(std::string(out) + ".tmp")
        << qlx::platform::CurrentProcessId() << " " << initResult << " " << infoResult << "\n";
  }
  std::rename((std::string(out) + ".tmp").c_str(), out);
  return 0;
}
