// A host program for the proxy tests: loads the Velnor.dll named by
// VELNOR_PATH, starts HOST_CALLS calls for the simulator's first robot on
// threads of their own, waits until the simulator's journal (QLX_SIM_JOURNAL)
// shows every one of them inside the vendor library, then ends the process
// with the calls still in flight. Exit code 0 unless it could not get there.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/library.h"
#include "platform/process.h"
#include "vendor/PTRobotApi.h"

namespace {

// Lines of the journal that record a call of PTRobot_GetRobotInfo.
int CallsInside(const std::string& journal) {
  std::ifstream in(std::filesystem::u8path(journal));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int calls = 0;
  for (size_t at = text.find(" PTRobot_GetRobotInfo("); at != std::string::npos;
       at = text.find(" PTRobot_GetRobotInfo(", at + 1))
    ++calls;
  return calls;
}

}  // namespace

int main() {
  const char* library = std::getenv("VELNOR_PATH");
  const char* journal = std::getenv("QLX_SIM_JOURNAL");
  const char* count = std::getenv("HOST_CALLS");
  if (library == nullptr || journal == nullptr || count == nullptr) return 2;
  auto getRobotInfo = reinterpret_cast<PFN_PTRobot_GetRobotInfo>(
      qlx::platform::FindExport(qlx::platform::LoadLibraryAt(library), "PTRobot_GetRobotInfo"));
  if (getRobotInfo == nullptr) return 3;
  const int calls = std::atoi(count);
  for (int i = 0; i < calls; ++i) {
    std::thread([getRobotInfo] {
      RobotInfo info{};
      getRobotInfo(1 << 16, &info);
    }).detach();
  }
  for (int waited = 0; CallsInside(journal) < calls; waited += 10) {
    if (waited > 60000) return 4;
    qlx::platform::SleepMilliseconds(10);
  }
  // No destructor of this function runs: the threads stay inside their calls.
  std::exit(0);
}
