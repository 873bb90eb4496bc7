// The Windows XP path: Velnor.dll runs each robot's calls in an agent
// process of its own, called by several threads of the host at once. The
// arm of each robot still does one move at a time, the robots work side by
// side, and the agents act on the station the host sees.
#include <set>
#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "gtest/gtest.h"
#include "platform/library.h"
#include "sim/robot/SimJournal.h"
#include "sim/robot/SimRobot.h"
#include "tests/support/Files.h"
#include "tests/support/HostFolder.h"
#include "vendor/PTRobotApi.h"

namespace {

using namespace qlx::sim;
namespace ts = qlx::testsupport;

bool Overlap(const DiscEvent& a, const DiscEvent& b) {
  return a.startUs < b.endUs && b.startUs < a.endUs;
}

TEST(SimAgentPath, EachRobotsAgentKeepsItsArmToOneMoveAtATime) {
  // A private folder: the agents' program folder, and their run-time folder
  // where the system has one.
  simtest::TempJournal folder;
  if (!simtest::InChild()) {
    for (const char* file : {"Velnor.dll", "Kestrane.exe", "PTRobot.dll"})
      ts::CopyFile(ts::BinFile(file), folder.Folder() + "/" + file);
  }
  constexpr int kRounds = 3;
  const simtest::Settings settings = {{"QLX_SIM_ROBOTS", "2"},
                                      {"QLX_SIM_DRIVES", "2"},
                                      {"QLX_SIM_MOVE_MS", "20"},
                                      {"QLX_SIM_STATE", folder.Folder() + "/station"},
                                      {"XDG_RUNTIME_DIR", folder.Folder()}};
  const auto result = simtest::RunChild(settings, folder.Path(), [&] {
    const auto velnor = qlx::platform::LoadLibraryAt(folder.Folder() + "/Velnor.dll");
    ASSERT_NE(velnor, nullptr);
    const auto load = reinterpret_cast<decltype(&PTRobot_LoadDrive)>(
        qlx::platform::FindExport(velnor, "PTRobot_LoadDrive"));
    const auto unload = reinterpret_cast<decltype(&PTRobot_UnLoadDrive)>(
        qlx::platform::FindExport(velnor, "PTRobot_UnLoadDrive"));
    const auto status = reinterpret_cast<decltype(&PTRobot_GetRobotStatus)>(
        qlx::platform::FindExport(velnor, "PTRobot_GetRobotStatus"));
    ASSERT_TRUE(load != nullptr && unload != nullptr && status != nullptr);
    // Both agents run before the threads start, so the robots start together.
    for (int r = 0; r < 2; ++r) {
      RobotStatus before{};
      ASSERT_EQ(status(RobotHandle(r), &before), 0u);
    }
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r) {
      for (int d = 0; d < 2; ++d) {
        threads.emplace_back([=] {
          for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(load(RobotHandle(r), DriveHandle(r, d, 2), kLocationInputBin, 0), 0u);
            EXPECT_EQ(unload(RobotHandle(r), DriveHandle(r, d, 2), kLocationOutputBin), 0u);
          }
        });
      }
    }
    for (auto& thread : threads) thread.join();
    // This process's own simulator, on the same state file, sees the agents' work.
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    for (int r = 0; r < 2; ++r) {
      RobotStatus2 status{};
      ASSERT_EQ(PTRobot_GetRobotStatus2(RobotHandle(r), &status), 0u);
      EXPECT_EQ(status.BinsA[1], 2 * kRounds) << "robot " << r;
    }
  });
  ASSERT_EQ(result.exitCode, 0);
  const auto moves = DiscEvents(folder.Path(), "move");
  ASSERT_EQ(moves.size(), 2u * 2 * kRounds * 2);
  std::set<int> agents;
  bool robotsSideBySide = false;
  for (size_t i = 0; i < moves.size(); ++i) {
    agents.insert(moves[i].pid);
    for (size_t j = i + 1; j < moves.size(); ++j) {
      if (moves[i].robot == moves[j].robot) {
        EXPECT_FALSE(Overlap(moves[i], moves[j]))
            << "discs " << moves[i].disc << " and " << moves[j].disc << " on one arm";
      } else {
        robotsSideBySide = robotsSideBySide || Overlap(moves[i], moves[j]);
      }
    }
  }
  EXPECT_EQ(agents.size(), 2u);  // one agent per robot made every move
  EXPECT_TRUE(robotsSideBySide);
}

}  // namespace
