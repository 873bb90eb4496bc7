// A station's state shared by the processes that name the same state file:
// discs, disc numbers and the arm's turns; refused files; state of a
// process's own.
#include <filesystem>
#include <set>

#include "SimTestSupport.h"
#include "gtest/gtest.h"
#include "sim/robot/SimJournal.h"
#include "sim/robot/SimRobot.h"
#include "tests/support/Files.h"
#include "tests/support/Wait.h"
#include "vendor/PTRobotApi.h"

namespace {

namespace fs = std::filesystem;
using namespace qlx::sim;
using simtest::ErrorText;
using simtest::RunChild;
using simtest::Status;

const int32_t kRobot = RobotHandle(0);
const int32_t kDrive0 = DriveHandle(0, 0, 2);
const int32_t kDrive1 = DriveHandle(0, 1, 2);

// Waits (bounded) until `done` holds; false when it never did.
bool WaitFor(const std::function<bool()>& done) { return qlx::testsupport::WaitUntil(done, 30000); }

bool Exists(const std::string& path) { return fs::exists(fs::u8path(path)); }

std::vector<std::string> MoveTexts(const std::string& journal) {
  std::vector<std::string> moves;
  for (const DiscEvent& move : DiscEvents(journal, "move")) {
    moves.push_back(std::to_string(move.disc) + " " + move.from + ">" + move.to);
  }
  return moves;
}

TEST(SimState, ProcessesWithOneStateFileShareTheDiscs) {
  simtest::TempJournal folder;
  const simtest::Settings shared = {{"QLX_SIM_STATE", folder.Folder() + "/station"},
                                    {"QLX_SIM_INPUT_DISCS", "5"}};
  const auto loader = RunChild(shared, folder.Path(), [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    ASSERT_EQ(PTRobot_LoadDrive(kRobot, kDrive0, kLocationInputBin, 0), 0u);
    ASSERT_EQ(PTRobot_LoadPrinterFromDrive(kRobot, kDrive0), 0u);
  });
  ASSERT_EQ(loader.exitCode, 0);
  const auto next = RunChild(shared, folder.Path(), [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    const RobotStatus2 status = Status();
    EXPECT_EQ(status.BinsA[0], 4);
    EXPECT_EQ(status.Flags[0], 'P');
    EXPECT_EQ(PTRobot_LoadDrive(kRobot, kDrive0, kLocationInputBin, 0), 0u);
    EXPECT_EQ(PTRobot_UnLoadPrinter(kRobot, kLocationOutputBin), 0u);
  });
  ASSERT_EQ(next.exitCode, 0);
  const std::string drive = "drive:" + std::to_string(kDrive0);
  // The second process's blank is disc 2: numbers are the station's.
  EXPECT_EQ(MoveTexts(folder.Path()),
            (std::vector<std::string>{"1 input>" + drive, "1 " + drive + ">printer",
                                      "2 input>" + drive, "1 printer>output"}));
  // State of a process's own (the empty setting) starts afresh each time.
  const auto own = RunChild({{"QLX_SIM_INPUT_DISCS", "5"}}, "", [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    EXPECT_EQ(Status().BinsA[0], 5);
    EXPECT_EQ(Status().BinsA[1], 0);
  });
  EXPECT_EQ(own.exitCode, 0);
}

// Two processes drive one robot's arm: one move at a time, whoever asks.
TEST(SimState, OneArmForEveryProcess) {
  simtest::TempJournal folder;
  const simtest::Settings shared = {{"QLX_SIM_STATE", folder.Folder() + "/station"},
                                    {"QLX_SIM_MOVE_MS", "15"}};
  const auto shuttle = [](int32_t drive) {
    return [drive] {
      ASSERT_EQ(PTRobot_Initialize(), 0u);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(PTRobot_LoadDrive(kRobot, drive, kLocationInputBin, 0), 0u);
        EXPECT_EQ(PTRobot_UnLoadDrive(kRobot, drive, kLocationOutputBin), 0u);
      }
    };
  };
  simtest::Child first(shared, folder.Path(), shuttle(kDrive0));
  simtest::Child second(shared, folder.Path(), shuttle(kDrive1));
  EXPECT_EQ(first.Wait().exitCode, 0);
  EXPECT_EQ(second.Wait().exitCode, 0);
  const auto moves = DiscEvents(folder.Path(), "move");
  ASSERT_EQ(moves.size(), 16u);
  std::set<int> pids;
  std::set<int> discs;
  for (size_t i = 0; i < moves.size(); ++i) {
    pids.insert(moves[i].pid);
    discs.insert(moves[i].disc);
    for (size_t j = i + 1; j < moves.size(); ++j) {
      EXPECT_FALSE(moves[i].startUs < moves[j].endUs && moves[j].startUs < moves[i].endUs)
          << "moves of disc " << moves[i].disc << " and disc " << moves[j].disc << " overlap";
    }
  }
  EXPECT_EQ(pids.size(), 2u);
  EXPECT_EQ(discs.size(), 8u);
}

// A process killed while its arm carries a disc: the next user of the arm
// first puts the disc back where it came from.
TEST(SimState, ADiscLeftInTheArmGoesBack) {
  simtest::TempJournal folder;
  const std::string state = folder.Folder() + "/station";
  const std::string carrying = folder.Folder() + "/carrying";
  const std::string killed = folder.Folder() + "/killed";
  simtest::Child carrier({{"QLX_SIM_STATE", state}, {"QLX_SIM_MOVE_MS", "60000"}}, folder.Path(),
                         [] {
                           ASSERT_EQ(PTRobot_Initialize(), 0u);
                           PTRobot_LoadDrive(kRobot, kDrive0, kLocationInputBin, 0);
                         });
  simtest::Child next({{"QLX_SIM_STATE", state}}, folder.Path(), [&] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    ASSERT_TRUE(WaitFor([] { return Status().Flags[1] == 'A'; }));
    qlx::testsupport::WriteFile(carrying, "");
    ASSERT_TRUE(WaitFor([&] { return Exists(killed); }));
    // Waits for the arm, which the killed process can no longer hold.
    ASSERT_EQ(PTRobot_LoadDrive(kRobot, kDrive1, kLocationInputBin, 0), 0u);
    const RobotStatus2 status = Status();
    EXPECT_EQ(status.Flags[1], 0);
    EXPECT_EQ(status.BinsA[0], 99);
  });
  ASSERT_TRUE(WaitFor([&] { return Exists(carrying); }));
  carrier.Kill();
  qlx::testsupport::WriteFile(killed, "");
  EXPECT_EQ(next.Wait().exitCode, 0);
  const std::string drive = "drive:" + std::to_string(kDrive1);
  EXPECT_EQ(MoveTexts(folder.Path()),
            (std::vector<std::string>{"1 input>input", "1 input>" + drive}));
}

// A file made for other robots is set up afresh, unless a process still uses it.
TEST(SimState, AFileOfAnotherStationIsRemadeOnceUnused) {
  simtest::TempJournal folder;
  const std::string state = folder.Folder() + "/station";
  const std::string ready = folder.Folder() + "/ready";
  const std::string release = folder.Folder() + "/release";
  simtest::Child user({{"QLX_SIM_STATE", state}}, "", [&] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    ASSERT_EQ(PTRobot_LoadDrive(kRobot, kDrive0, kLocationInputBin, 0), 0u);
    qlx::testsupport::WriteFile(ready, "");
    EXPECT_TRUE(WaitFor([&] { return Exists(release); }));
  });
  ASSERT_TRUE(WaitFor([&] { return Exists(ready); }));
  const simtest::Settings other = {{"QLX_SIM_STATE", state}, {"QLX_SIM_ROBOTS", "2"}};
  const auto refused = RunChild(other, "", [&] {
    EXPECT_EQ(PTRobot_Initialize(), kErrSetup);
    EXPECT_NE(ErrorText(kErrSetup).find(state + " is in use"), std::string::npos)
        << ErrorText(kErrSetup);
  });
  EXPECT_EQ(refused.exitCode, 0);
  qlx::testsupport::WriteFile(release, "");
  EXPECT_EQ(user.Wait().exitCode, 0);
  const auto remade = RunChild(other, "", [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    EXPECT_EQ(Status().BinsA[0], 100);
    EXPECT_EQ(Status(RobotHandle(1)).BinsA[0], 100);
  });
  EXPECT_EQ(remade.exitCode, 0);
}

// A state file someone else could have put there is never used: here, a
// folder in its place (links and files of others: SimStatePosixTest.cpp).
TEST(SimState, PlantedFilesAreRefused) {
  simtest::TempJournal folder;
  const std::string path = folder.Folder() + "/folder";
  fs::create_directory(fs::u8path(path));
  simtest::ExpectStateFileRefused(path, "is not a regular file");
}

}  // namespace
