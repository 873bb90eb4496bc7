// The robot control plug-in on the Windows XP path on every system (on
// Windows under Wine, with Wine's version for the host set to Windows XP):
// from a program folder holding the host, Dravent.dll, Velnor.dll,
// Kestrane.exe and the simulator, the controller's calls reach the robot
// through an agent process, not in the host.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WineVersion.h"

namespace {

namespace fs = std::filesystem;
namespace pf = qlx::platform;

TEST(DraventXpPortable, CallsReachTheRobotThroughAnAgent) {
  const qlx::testsupport::TempFolder temp("qlx-dravent-xp-");
  const fs::path folder = fs::u8path(temp.Path());
  const fs::path bin = fs::u8path(QLX_BIN_DIR);
  for (const char* file : {"Dravent.dll", "Velnor.dll", "Kestrane.exe", "PTRobot.dll"})
    fs::copy_file(bin / file, folder / file);
  const fs::path host = fs::u8path(QLX_DRAVENT_XP_HOST);
  fs::copy_file(host, folder / host.filename());
  ASSERT_EQ(qlx::testsupport::SetWineVersion(host.filename().u8string(), "winxp"), "");

  const std::string out = (folder / "results").u8string();
  const std::string journal = (folder / "journal").u8string();
  auto child = pf::ChildProcess::Launch((folder / host.filename()).u8string(),
                                        {"HOST_OUT=" + out, "QLX_SIM_JOURNAL=" + journal,
                                         "QLX_SIM_ROBOTS=1", "QLX_WINDOWS_VERSION=5.1"});
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(child->WaitForExit(60000));
  uint32_t hostPid = 0, initResult = 1, infoResult = 1;
  std::ifstream(fs::u8path(out)) >> hostPid >> initResult >> infoResult;
  EXPECT_EQ(initResult, 0u);
  EXPECT_EQ(infoResult, 0u);

  bool throughAgent = false;
  std::ifstream lines(fs::u8path(journal));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    uint32_t pid = 0;
    std::string call;
    if (fields >> pid >> call && call.rfind("PTRobot_GetRobotInfo(", 0) == 0) {
      EXPECT_NE(pid, hostPid) << "called in the host: the direct path";
      throughAgent = pid != hostPid;
    }
  }
  EXPECT_TRUE(throughAgent) << "no GetRobotInfo call reached the simulator";
  child.reset();  // before the folder goes
}

}  // namespace
