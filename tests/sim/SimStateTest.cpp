// A station's state shared by the processes that name the same state file:
// discs, disc numbers and the arm's turns; refused files; state of a
// process's own.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "SimTestSupport.h"
#include "gtest/gtest.h"
#include "sim/robot/SimJournal.h"
#include "sim/robot/SimRobot.h"
#include "vendor/PTRobotApi.h"

namespace {

using namespace qlx::sim;
using simtest::RunChild;

const int32_t kRobot = RobotHandle(0);
const int32_t kDrive0 = DriveHandle(0, 0, 2);
const int32_t kDrive1 = DriveHandle(0, 1, 2);

RobotStatus2 Status(int32_t robot = kRobot) {
  RobotStatus2 status{};
  EXPECT_EQ(PTRobot_GetRobotStatus2(robot, &status), 0u);
  return status;
}

std::string ErrorText(uint32_t code) {
  char16_t text[400] = {};
  EXPECT_EQ(PTRobot_GetErrorString(0, static_cast<int32_t>(code), text, 400, 0), 0u);
  std::string narrow;
  for (const char16_t* c = text; *c; ++c) narrow += static_cast<char>(*c);
  return narrow;
}

// Waits (bounded) until `done` holds; false when it never did.
template <typename Done>
bool WaitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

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

TEST(SimState, TheDefaultFileIsInTheUsersRunTimeFolder) {
  simtest::TempJournal runtime;  // a private folder, as a run-time folder is
  const auto body = [&](int expectedInput) {
    return [&, expectedInput] {
      unsetenv("QLX_SIM_STATE");
      setenv("XDG_RUNTIME_DIR", runtime.Folder().c_str(), 1);
      ASSERT_EQ(PTRobot_Initialize(), 0u);
      EXPECT_EQ(Status().BinsA[0], expectedInput);
      ASSERT_EQ(PTRobot_LoadDrive(kRobot, kDrive0, kLocationInputBin, 1), 0u);
    };
  };
  EXPECT_EQ(RunChild({}, "", body(100)).exitCode, 0);
  EXPECT_EQ(RunChild({}, "", body(99)).exitCode, 0);
  struct stat st {};
  ASSERT_EQ(lstat((runtime.Folder() + "/qlx-sim/station.state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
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
  const int first = simtest::StartChild(shared, folder.Path(), shuttle(kDrive0));
  const int second = simtest::StartChild(shared, folder.Path(), shuttle(kDrive1));
  EXPECT_EQ(simtest::WaitChild(first).exitCode, 0);
  EXPECT_EQ(simtest::WaitChild(second).exitCode, 0);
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
  const simtest::Settings slow = {{"QLX_SIM_STATE", folder.Folder() + "/station"},
                                  {"QLX_SIM_MOVE_MS", "60000"}};
  const int carrier = simtest::StartChild(slow, folder.Path(), [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    PTRobot_LoadDrive(kRobot, kDrive0, kLocationInputBin, 0);
  });
  const simtest::Settings quick = {{"QLX_SIM_STATE", folder.Folder() + "/station"}};
  const auto next = RunChild(quick, folder.Path(), [carrier] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    ASSERT_TRUE(WaitFor([] { return Status().Flags[1] == 'A'; }));
    kill(carrier, SIGKILL);
    // Waits for the arm, which the killed process can no longer hold.
    ASSERT_EQ(PTRobot_LoadDrive(kRobot, kDrive1, kLocationInputBin, 0), 0u);
    const RobotStatus2 status = Status();
    EXPECT_EQ(status.Flags[1], 0);
    EXPECT_EQ(status.BinsA[0], 99);
  });
  EXPECT_EQ(next.exitCode, 0);
  simtest::WaitChild(carrier);
  const std::string drive = "drive:" + std::to_string(kDrive1);
  EXPECT_EQ(MoveTexts(folder.Path()),
            (std::vector<std::string>{"1 input>input", "1 input>" + drive}));
}

// A file made for other robots is set up afresh, unless a process still uses it.
TEST(SimState, AFileOfAnotherStationIsRemadeOnceUnused) {
  simtest::TempJournal folder;
  const std::string state = folder.Folder() + "/station";
  const std::string release = folder.Folder() + "/release";
  const int user = simtest::StartChild({{"QLX_SIM_STATE", state}}, "", [&] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    ASSERT_EQ(PTRobot_LoadDrive(kRobot, kDrive0, kLocationInputBin, 0), 0u);
    std::ofstream(folder.Folder() + "/ready");
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(release); }));
  });
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(folder.Folder() + "/ready"); }));
  const simtest::Settings other = {{"QLX_SIM_STATE", state}, {"QLX_SIM_ROBOTS", "2"}};
  const auto refused = RunChild(other, "", [&] {
    EXPECT_EQ(PTRobot_Initialize(), kErrSetup);
    EXPECT_NE(ErrorText(kErrSetup).find(state + " is in use"), std::string::npos)
        << ErrorText(kErrSetup);
  });
  EXPECT_EQ(refused.exitCode, 0);
  std::ofstream(release).flush();
  EXPECT_EQ(simtest::WaitChild(user).exitCode, 0);
  const auto remade = RunChild(other, "", [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    EXPECT_EQ(Status().BinsA[0], 100);
    EXPECT_EQ(Status(RobotHandle(1)).BinsA[0], 100);
  });
  EXPECT_EQ(remade.exitCode, 0);
}

// A state file someone else could have put there is never used.
TEST(SimState, PlantedFilesAreRefused) {
  simtest::TempJournal folder;
  const std::string target = folder.Folder() + "/target";
  std::ofstream(target).flush();
  struct Case {
    std::string name;
    std::function<void(const std::string&)> plant;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"link",
       [&](const std::string& path) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); },
       "is a symbolic link"},
      {"writable",
       [](const std::string& path) {
         std::ofstream(path).flush();
         ASSERT_EQ(chmod(path.c_str(), 0666), 0);
       },
       "may be written by other users"},
      {"folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
       "is not a regular file"},
  };
  for (const Case& entry : cases) {
    const std::string path = folder.Folder() + "/" + entry.name;
    entry.plant(path);
    const auto result = RunChild({{"QLX_SIM_STATE", path}}, "", [&] {
      EXPECT_EQ(PTRobot_Initialize(), kErrSetup);
      int32_t robots[10];
      int32_t count = 10;
      EXPECT_EQ(PTRobot_EnumRobots(robots, &count), kErrSetup);
      EXPECT_NE(ErrorText(kErrSetup).find(path + " " + entry.why), std::string::npos)
          << ErrorText(kErrSetup);
    });
    EXPECT_EQ(result.exitCode, 0) << entry.name;
  }
  if (geteuid() == 0) {  // only root can give a file to another user
    const std::string path = folder.Folder() + "/foreign";
    std::ofstream(path).flush();
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    const auto result = RunChild({{"QLX_SIM_STATE", path}}, "", [&] {
      EXPECT_EQ(PTRobot_Initialize(), kErrSetup);
      EXPECT_NE(ErrorText(kErrSetup).find("belongs to another user"), std::string::npos);
    });
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
