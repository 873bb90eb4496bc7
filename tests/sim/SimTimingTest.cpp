// Robot timing: each robot has one arm and one printer, used by one caller
// at a time; robots work side by side. Checked on the journal's disc events.
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "gtest/gtest.h"
#include "sim/robot/SimJournal.h"
#include "sim/robot/SimRobot.h"
#include "vendor/PTRobotApi.h"

namespace {

using namespace qlx::sim;
using simtest::RunChild;

bool Overlap(const DiscEvent& a, const DiscEvent& b) {
  return a.startUs < b.endUs && b.startUs < a.endUs;
}

// Events of one robot that overlap in time; none when its arm (or printer)
// does one thing at a time.
std::vector<std::string> OverlapsWithinRobots(const std::vector<DiscEvent>& events) {
  std::vector<std::string> found;
  for (size_t i = 0; i < events.size(); ++i) {
    for (size_t j = i + 1; j < events.size(); ++j) {
      if (events[i].robot == events[j].robot && Overlap(events[i], events[j])) {
        found.push_back("disc " + std::to_string(events[i].disc) + " and disc " +
                        std::to_string(events[j].disc) + " on robot " +
                        std::to_string(events[i].robot));
      }
    }
  }
  return found;
}

bool RobotsOverlap(const std::vector<DiscEvent>& events) {
  for (const DiscEvent& a : events) {
    for (const DiscEvent& b : events) {
      if (a.robot != b.robot && Overlap(a, b)) return true;
    }
  }
  return false;
}

// Each disc's moves in time order: every move starts where the last one put
// it, after that one ended. Returns what breaks the rule.
std::vector<std::string> DiscsInTwoPlaces(std::vector<DiscEvent> moves) {
  std::sort(moves.begin(), moves.end(),
            [](const DiscEvent& a, const DiscEvent& b) { return a.startUs < b.startUs; });
  std::map<int, DiscEvent> last;
  std::vector<std::string> found;
  for (const DiscEvent& move : moves) {
    const auto previous = last.find(move.disc);
    if (previous != last.end() &&
        (previous->second.to != move.from || previous->second.endUs > move.startUs)) {
      found.push_back("disc " + std::to_string(move.disc) + ": " + previous->second.from + ">" +
                      previous->second.to + " then " + move.from + ">" + move.to);
    }
    last[move.disc] = move;
  }
  return found;
}

// Every drive's thread publishes discs through the robot's one arm and printer;
// the threads take turns at the printer, which holds one disc, but not at the
// arm, whose turns the simulator keeps.
void PublishOnEveryDrive(int rounds) {
  ASSERT_EQ(PTRobot_Initialize(), 0u);
  int32_t robots[10] = {};
  int32_t count = 10;
  ASSERT_EQ(PTRobot_EnumRobots(robots, &count), 0u);
  std::vector<std::thread> threads;
  std::vector<std::mutex> printerTurns(static_cast<size_t>(count));
  for (int32_t r = 0; r < count; ++r) {
    int32_t drives[10] = {};
    int32_t driveCount = 10;
    ASSERT_EQ(PTRobot_EnumDrives(robots[r], drives, &driveCount), 0u);
    for (int32_t d = 0; d < driveCount; ++d) {
      std::mutex& printerTurn = printerTurns[static_cast<size_t>(r)];
      threads.emplace_back([robot = robots[r], drive = drives[d], rounds, &printerTurn] {
        for (int i = 0; i < rounds; ++i) {
          EXPECT_EQ(PTRobot_LoadDrive(robot, drive, kLocationInputBin, 0), 0u);
          const std::lock_guard<std::mutex> turn(printerTurn);
          EXPECT_EQ(PTRobot_LoadPrinterFromDrive(robot, drive), 0u);
          EXPECT_EQ(PTRobot_PrintFile(robot, u"label.std", 0), 0u);
          EXPECT_EQ(PTRobot_UnLoadPrinter(robot, kLocationOutputBin), 0u);
        }
      });
    }
  }
  for (auto& thread : threads) thread.join();
}

TEST(SimTiming, OneArmAndOnePrinterPerRobotRobotsSideBySide) {
  simtest::TempJournal journal;
  const auto result = RunChild({{"QLX_SIM_ROBOTS", "2"},
                                {"QLX_SIM_DRIVES", "3"},
                                {"QLX_SIM_MOVE_MS", "20"},
                                {"QLX_SIM_PRINT_MS", "20"}},
                               journal.Path(), [] { PublishOnEveryDrive(3); });
  ASSERT_EQ(result.exitCode, 0);
  const auto moves = DiscEvents(journal.Path(), "move");
  const auto prints = DiscEvents(journal.Path(), "print");
  ASSERT_EQ(moves.size(), 2u * 3 * 3 * 3);
  ASSERT_EQ(prints.size(), 2u * 3 * 3);
  for (const DiscEvent& event : moves) EXPECT_GE(event.endUs - event.startUs, 20000);
  for (const DiscEvent& event : prints) EXPECT_GE(event.endUs - event.startUs, 20000);
  EXPECT_EQ(OverlapsWithinRobots(moves), std::vector<std::string>{});
  EXPECT_EQ(OverlapsWithinRobots(prints), std::vector<std::string>{});
  EXPECT_TRUE(RobotsOverlap(moves));
  EXPECT_EQ(DiscsInTwoPlaces(moves), std::vector<std::string>{});
  // Each disc went input > drive > printer > output, and was printed once.
  std::map<int, std::string> routes;
  for (const DiscEvent& move : moves) {
    std::string& route = routes[move.disc];
    route += (route.empty() ? move.from : "") + ">" +
             (move.to.rfind("drive:", 0) == 0 ? "drive" : move.to);
  }
  for (const auto& route : routes) EXPECT_EQ(route.second, "input>drive>printer>output");
  for (const DiscEvent& print : prints) EXPECT_EQ(print.label, "\"label.std\"");
}

// A drive that is cleared on loading costs two moves: its disc to the reject
// bin, then the new one in.
TEST(SimTiming, ClearingADriveIsAMoveOfItsOwn) {
  simtest::TempJournal journal;
  const auto result = RunChild({{"QLX_SIM_MOVE_MS", "1"}}, journal.Path(), [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    const int32_t robot = RobotHandle(0);
    const int32_t drive = DriveHandle(0, 0, 2);
    ASSERT_EQ(PTRobot_LoadDrive(robot, drive, kLocationInputBin, 0), 0u);
    ASSERT_EQ(PTRobot_LoadDrive(robot, drive, kLocationInputBin, 1), 0u);
    RobotStatus2 status{};
    ASSERT_EQ(PTRobot_GetRobotStatus2(robot, &status), 0u);
    EXPECT_EQ(status.BinsA[2], 1);
    EXPECT_EQ(status.Flags[1], 0);  // no disc left in the arm
  });
  ASSERT_EQ(result.exitCode, 0);
  std::vector<std::string> moves;
  for (const DiscEvent& move : DiscEvents(journal.Path(), "move")) {
    moves.push_back(std::to_string(move.disc) + " " + move.from + ">" + move.to);
  }
  const std::string drive = "drive:" + std::to_string(DriveHandle(0, 0, 2));
  EXPECT_EQ(moves, (std::vector<std::string>{"1 input>" + drive, "1 " + drive + ">reject",
                                             "2 input>" + drive}));
  EXPECT_EQ(DiscsInTwoPlaces(DiscEvents(journal.Path(), "move")), std::vector<std::string>{});
}

// The printer and the arm are separate: the arm carries discs while a label
// prints, but two prints on one robot take turns.
TEST(SimTiming, TheArmMovesWhileThePrinterPrints) {
  simtest::TempJournal journal;
  const auto result =
      RunChild({{"QLX_SIM_MOVE_MS", "50"}, {"QLX_SIM_PRINT_MS", "300"}}, journal.Path(), [] {
        ASSERT_EQ(PTRobot_Initialize(), 0u);
        const int32_t robot = RobotHandle(0);
        ASSERT_EQ(PTRobot_LoadPrinter(robot, kLocationInputBin), 0u);
        std::vector<std::thread> threads;
        for (const char16_t* label : {u"one.std", u"two.std"}) {
          threads.emplace_back([=] { EXPECT_EQ(PTRobot_PrintFile(robot, label, 0), 0u); });
        }
        threads.emplace_back([=] {
          EXPECT_EQ(PTRobot_LoadDrive(robot, DriveHandle(0, 0, 2), kLocationInputBin, 0), 0u);
        });
        for (auto& thread : threads) thread.join();
      });
  ASSERT_EQ(result.exitCode, 0);
  const auto prints = DiscEvents(journal.Path(), "print");
  const auto moves = DiscEvents(journal.Path(), "move");
  ASSERT_EQ(prints.size(), 2u);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_FALSE(Overlap(prints[0], prints[1]));
  EXPECT_TRUE(Overlap(moves[1], prints[0]) || Overlap(moves[1], prints[1]));
}

}  // namespace
