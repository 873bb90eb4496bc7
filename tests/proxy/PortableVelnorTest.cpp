// The Windows XP path through Velnor.dll on every system (on Windows under
// Wine): the library is loaded from the program folder by path, as the robot
// controller loads it, and every call for a robot runs in that robot's own
// Kestrane.exe agent, which ends with the process that loaded the library.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/library.h"
#include "platform/process.h"
#include "proxy/ProxyResults.h"
#include "tests/support/TempFolder.h"
#include "vendor/PTRobotApi.h"

namespace {

namespace fs = std::filesystem;
namespace pf = qlx::platform;

const std::string kVelnor = (fs::u8path(QLX_BIN_DIR) / "Velnor.dll").u8string();

bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class PortableVelnorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Agents inherit the simulator's settings from the process that starts them.
    ASSERT_TRUE(pf::SetEnvironmentVariable("QLX_SIM_ROBOTS", "2"));
    ASSERT_TRUE(pf::SetEnvironmentVariable("QLX_SIM_JOURNAL", Journal()));
  }
  std::string Journal() const { return (folder_ / "journal").u8string(); }
  std::string File(const std::string& name) const { return (folder_ / name).u8string(); }

  // Ids of the processes that made `function` calls, from the journal's
  // "<pid> <Function>(<arguments>)" lines.
  std::set<uint32_t> CallersOf(const std::string& function) const {
    std::set<uint32_t> callers;
    std::ifstream in(fs::u8path(Journal()));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      uint32_t pid = 0;
      std::string call;
      if (fields >> pid >> call && call.rfind(function + "(", 0) == 0) callers.insert(pid);
    }
    return callers;
  }

  qlx::testsupport::TempFolder temp_{"qlx-velnor-"};
  fs::path folder_ = fs::u8path(temp_.Path());
};

TEST_F(PortableVelnorTest, EachRobotsCallsRunInAnAgentOfItsOwn) {
  pf::LibraryHandle library = pf::LoadLibraryAt(kVelnor);
  ASSERT_NE(library, nullptr);
  auto getRobotInfo =
      reinterpret_cast<PFN_PTRobot_GetRobotInfo>(pf::FindExport(library, "PTRobot_GetRobotInfo"));
  ASSERT_NE(getRobotInfo, nullptr);

  for (int32_t robot : {0x10000, 0x20000, 0x10000}) {
    RobotInfo info{};
    EXPECT_EQ(getRobotInfo(robot, &info), 0u) << robot;
    EXPECT_EQ(info.hRobot, robot);
    EXPECT_NE(info.Model[0], u'\0') << "the record came back filled";
  }
  const std::set<uint32_t> agents = CallersOf("PTRobot_GetRobotInfo");
  EXPECT_EQ(agents.size(), 2u) << "one agent per robot, the first one reused";
  EXPECT_EQ(agents.count(pf::CurrentProcessId()), 0u) << "no call ran in the host";
  for (uint32_t agent : agents) EXPECT_TRUE(pf::IsProcessAlive(agent)) << agent;
}

TEST_F(PortableVelnorTest, AnAgentThatEndsMidCallFailsTheCall) {
  ASSERT_TRUE(pf::SetEnvironmentVariable("QLX_SIM_EXIT_FUNCTION", "PTRobot_GetRobotInfo"));
  pf::LibraryHandle library = pf::LoadLibraryAt(kVelnor);
  ASSERT_NE(library, nullptr);
  auto getRobotInfo =
      reinterpret_cast<PFN_PTRobot_GetRobotInfo>(pf::FindExport(library, "PTRobot_GetRobotInfo"));
  ASSERT_NE(getRobotInfo, nullptr);
  RobotInfo info{};
  EXPECT_EQ(getRobotInfo(0x10000, &info), qlx::proxy::PROXY_CALL_FAILED);
  const std::set<uint32_t> agents = CallersOf("PTRobot_GetRobotInfo");
  ASSERT_EQ(agents.size(), 1u) << "the call reached an agent";
  EXPECT_TRUE(WaitUntil([&] { return !pf::IsProcessAlive(*agents.begin()); }));
}

TEST_F(PortableVelnorTest, AgentsEndWithTheHostThatLoadedTheLibrary) {
  auto host = pf::ChildProcess::Launch(QLX_PORTABLE_VELNOR_HOST,
                                       {"VELNOR_PATH=" + kVelnor, "HOST_OUT=" + File("results")});
  ASSERT_NE(host, nullptr);
  // The results appear by a rename; on Windows the renaming handle may keep
  // readers out for a moment after the name shows: read until they open.
  std::string first, second;
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream results(fs::u8path(File("results")));
    return static_cast<bool>(results >> first >> second);
  }));
  EXPECT_EQ(first, "0");
  EXPECT_EQ(second, "0");
  const std::set<uint32_t> agents = CallersOf("PTRobot_GetRobotInfo");
  ASSERT_EQ(agents.size(), 2u);
  for (uint32_t agent : agents) EXPECT_TRUE(pf::IsProcessAlive(agent)) << agent;

  EXPECT_TRUE(host->Terminate());
  EXPECT_TRUE(host->WaitForExit(20000));
  for (uint32_t agent : agents) {
    EXPECT_TRUE(WaitUntil([&] { return !pf::IsProcessAlive(agent); })) << agent;
  }
}

}  // namespace
