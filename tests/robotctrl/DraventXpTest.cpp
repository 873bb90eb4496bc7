// The controller on the Windows XP path: Dravent.dll binds Velnor.dll from
// the host's folder, which runs the simulator in one Kestrane.exe agent per
// robot. The journal's process ids tell where each vendor call ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HostFolder.h"
#include "platform/process_list.h"
#include "sim/robot/SimRobot.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/HostFolder.h"
#include "tests/support/Wait.h"

namespace {

// The host reads these with strtoll in base 0, so the 0x prefix gives hexadecimal.
const std::string kDriveE = "0x65";
const std::string kDriveF = "0x46";

// The check for agents left behind sees a program running from the folder,
// and no longer once it has ended.
TEST(AgentsLeftBehind, AProgramRunningFromTheFolderIsSeenUntilItEnds) {
  qlx::testsupport::HostFolder folder("dravent-left-");
  const std::string probe = std::string("support_probe") + QLX_EXE_SUFFIX;
  // The probe is copied into the folder so that its process runs from the folder's path.
  folder.Add(qlx::testsupport::TestBinFile(probe), probe);
  qlx::testsupport::BackgroundStreams streams;
  streams.input = true;
  streams.output = true;
  qlx::testsupport::BackgroundProgram program(folder.Prepare(probe, {"echo"}), streams);
  ASSERT_TRUE(program.Started());
  // Waiting for the echoed line ensures the probe is running before the process list is read.
  ASSERT_TRUE(program.Send("ready\n"));
  bool found = false;
  program.ReadUntil("ready", 60000, &found);
  ASSERT_TRUE(found);
  const std::vector<uint32_t> running = qlx::platform::ProcessesRunningFrom(folder.Path());
  EXPECT_NE(std::find(running.begin(), running.end(), static_cast<uint32_t>(program.Pid())),
            running.end());
  // After its input closes, the probe is expected to end; the wait below checks that it does.
  program.CloseInput();
  ASSERT_TRUE(program.WaitForExit(60000).exited);
  // The check must stop reporting a process once it ends, because TearDown relies on it to find
  // agents left behind.
  EXPECT_TRUE(qlx::platform::ProcessesRunningFrom(folder.Path()).empty());
}

class XpPath : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Velnor.dll", "Kestrane.exe", "PTRobot.dll"}) folder.AddBin(name);
    // A list gives robots with handles 1 and 2.
    folder.SetEnv("QLX_SIM_ROBOTS", "1,2");
    // Robot 1 gets drives 101 and 70, the values EnumDrives returns in the publishing test.
    folder.SetEnv("QLX_SIM_DRIVES", "1:101,70");
    const std::string runtime = folder.Path() + "/run";
    std::filesystem::create_directories(runtime);
    // XDG_RUNTIME_DIR points at a folder inside the host folder, so runtime files stay within it
    // and are removed with it.
    folder.SetEnv("XDG_RUNTIME_DIR", runtime);
  }

  void TearDown() override {
    // A skipped test started no agents, so there is nothing to check.
    if (IsSkipped()) return;
    // The proxy ends its agents when the host ends; give the system a moment.
    for (int i = 0; i < 50 && !qlx::platform::ProcessesRunningFrom(folder.Path()).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(qlx::platform::ProcessesRunningFrom(folder.Path()).empty()) << "agents left behind";
  }

  HostRun RunXp(const std::vector<SlotCall>& calls) {
    HostRun run = RunHost(folder, calls);
    // EXPECT rather than ASSERT, so each test still reaches its own ASSERT and prints the run.
    EXPECT_EQ(run.calls.size(), calls.size()) << run.output;
    // Kept so that tests can compare it with the process ids recorded in the journal.
    hostPid = run.pid;
    return run;
  }

  // The process ids that served `function`.
  std::vector<int> Servers(const std::string& function) const {
    // Journal entries come in call order, so back() is the latest process to serve `function`.
    std::vector<int> pids;
    for (const JournalEntry& entry : folder.Journal(function)) pids.push_back(entry.pid);
    return pids;
  }

  HostFolder folder{HostSystem::WindowsXp};
  int hostPid = 0;
};

TEST_F(XpPath, InitBindsTheProxyWhichAnswersItself) {
  const HostRun run = RunXp({{"1"}, {"30", "cb"}, {"29", "s:dbg.txt", "4", "s:trace.txt"}});
  ASSERT_EQ(run.calls.size(), 3u);
  EXPECT_EQ(run.calls[0].result, 0u);
  EXPECT_EQ(run.calls[1].result, 2000u);  // not offered through the proxy
  EXPECT_EQ(run.calls[2].result, 0u);
  // Init, SetOpenCloseFunction and SetupDebugging reached no simulator function in any process.
  EXPECT_TRUE(folder.Journal().empty()) << "no agent needed so far";
}

TEST_F(XpPath, InitFailsWithoutTheProxyEvenNextToTheVendorLibrary) {
  // PTRobot.dll stays in the folder, yet on this path Init does not fall back to it.
  std::filesystem::remove(folder.Path() + "/Velnor.dll");
  const HostRun run = RunXp({{"1"}});
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_EQ(run.calls[0].result, 500u);
}

TEST_F(XpPath, EnumRobotsFindsTheProxysCountOfTenUnchanged) {
  // 40 bytes hold 10 int32s with count 10, 48 bytes hold 12 with count 12, and 12 bytes hold 3
  // with count 3.
  const HostRun run = RunXp({{"1"},
                             {"2", "buf:40:ff", "int:10"},
                             {"2", "buf:48:ff", "int:12"},
                             {"2", "buf:12:ff", "int:3"}});
  ASSERT_EQ(run.calls.size(), 4u);
  EXPECT_EQ(run.calls[1].result, 0u);
  // All ten slots come back 0 with a count of 10, though the simulator has robots 1 and 2.
  EXPECT_EQ(Int32s(run.calls[1].buffers[0]), std::vector<int32_t>(10, 0));
  EXPECT_EQ(Int32s(run.calls[1].buffers[1]), std::vector<int32_t>{10});
  EXPECT_EQ(run.calls[2].result, 0u);
  // A count of 12 comes back as 10.
  EXPECT_EQ(Int32s(run.calls[2].buffers[1]), std::vector<int32_t>{10});
  // A count of 3 gives 601 and leaves the buffer and the count as they were.
  EXPECT_EQ(run.calls[3].result, 601u);
  EXPECT_EQ(run.calls[3].buffers[0], Repeat("ff", 12));
  EXPECT_EQ(Int32s(run.calls[3].buffers[1]), std::vector<int32_t>{3});
}

TEST_F(XpPath, DrivesAreReachableAfterTheirRobotsDrivesWereEnumerated) {
  const HostRun run = RunXp({{"1"},
                             {"6", kDriveE, "buf:532:cd"},
                             {"7", kDriveE, "1"},
                             {"4", "1", "buf:40", "int:10"},
                             {"6", kDriveE, "buf:532:cd"},
                             {"7", kDriveE, "1"}});
  ASSERT_EQ(run.calls.size(), 6u);
  // Before EnumDrives for robot 1, drive calls fail with 1000 and leave the cd fill untouched.
  EXPECT_EQ(run.calls[1].result, 1000u);
  EXPECT_EQ(run.calls[1].buffers[0], Repeat("cd", 532));
  EXPECT_EQ(run.calls[2].result, 1000u);
  ASSERT_EQ(run.calls[3].result, 0u);
  EXPECT_EQ(Int32s(run.calls[3].buffers[1]), std::vector<int32_t>{2});
  EXPECT_EQ(run.calls[4].result, 0u);
  // The first 8 bytes are 45 00, two untouched cd fill bytes, then 65 00 00 00, which is 0x65 as a
  // little-endian int32.
  EXPECT_EQ(run.calls[4].buffers[0].substr(0, 16), "4500cdcd65000000");
  EXPECT_EQ(run.calls[5].result, 0u);
  const auto servers = Servers("PTRobot_GetDriveInfo");
  ASSERT_FALSE(servers.empty());
  EXPECT_NE(servers.back(), hostPid);
  // Only the OpenCloseDrive made after enumeration reached the simulator.
  EXPECT_EQ(Servers("PTRobot_OpenCloseDrive").size(), 1u);
}

TEST_F(XpPath, BadHandlesGiveErrorCodesAndCrashNothing) {
  const HostRun run = RunXp({{"1"},
                             {"3", "0", "buf:320:ab"},
                             {"3", "99", "buf:320:ab"},
                             {"11", "1", "77", "78"},
                             {"25", "1", "buf:24"}});
  ASSERT_EQ(run.calls.size(), 5u);
  // 661 and 663 only require a nonzero result, and 662 requires the record buffer to be left
  // untouched.
  EXPECT_EQ(run.calls[1].result, 1000u);  // robot handle 0: no agent
  EXPECT_NE(run.calls[2].result, 0u);
  EXPECT_EQ(run.calls[2].buffers[0], Repeat("ab", 320));
  EXPECT_NE(run.calls[3].result, 0u);
  // A 0 here shows robot 1's agent still answers after the bad calls.
  EXPECT_EQ(run.calls[4].result, 0u) << "robot 1's agent survived the bad calls";
}

TEST_F(XpPath, MoveDiscBetweenDrivesRunsMoveBDInTheHostOrTheMovesInTheAgent) {
  for (bool withPTBD : {true, false}) {
    SCOPED_TRACE(withPTBD ? "with PTBD.dll" : "without PTBD.dll");
    // Each pass builds its own folder, so PTBD.dll from the first pass cannot reach the second.
    HostFolder moves(HostSystem::WindowsXp);
    for (const char* name : {"Velnor.dll", "Kestrane.exe", "PTRobot.dll"}) moves.AddBin(name);
    if (withPTBD) moves.AddBin("PTBD.dll");
    moves.SetEnv("QLX_SIM_ROBOTS", "1,2");  // a list: "1" alone would be a count
    moves.SetEnv("QLX_SIM_DRIVES", "1:101,70");
    std::filesystem::create_directories(moves.Path() + "/run");
    moves.SetEnv("XDG_RUNTIME_DIR", moves.Path() + "/run");
    // Init, EnumDrives for robot 1, LoadDrive of drive 0x65 from location 1, then a move from 0x65
    // to 0x46.
    const HostRun run = RunHost(moves, {{"1"},
                                        {"4", "1", "buf:40", "int:10"},
                                        {"9", "1", kDriveE, "1", "0"},
                                        {"31", "1", kDriveE, kDriveF}});
    ASSERT_EQ(run.calls.size(), 4u) << run.output;
    for (const SlotResult& call : run.calls) EXPECT_EQ(call.result, 0u);
    const auto moveBD = moves.Journal("MoveBD");
    const auto unloads = moves.Journal("PTRobot_UnLoadDrive");
    if (withPTBD) {
      ASSERT_EQ(moveBD.size(), 1u);
      // With PTBD.dll present, MoveBD runs in the host process and no unload reaches the
      // simulator.
      EXPECT_EQ(moveBD[0].pid, run.pid);
      EXPECT_EQ(moveBD[0].args, "\"E:\"");
      EXPECT_TRUE(unloads.empty());
    } else {
      EXPECT_TRUE(moveBD.empty());
      ASSERT_EQ(unloads.size(), 1u);
      EXPECT_NE(unloads[0].pid, run.pid);
      // 0x46 is 70 in decimal, robot 1's second configured drive, so the disc is loaded into drive
      // 70 from location 1.
      EXPECT_EQ(moves.Journal("PTRobot_LoadDrive").back().Args(),
                (std::vector<std::string>{"1", "70", "1", "0"}));
    }
  }
}

// The agents start from a program folder whatever characters its name holds.
// Robot 1's record comes from its agent: without one, the proxy fails the call.
TEST(XpPathFolder, ANonAsciiProgramFolderRunsItsAgents) {
  HostFolder folder(HostSystem::WindowsXp, "dravent-xp-\xe5\x85\x89\xe7\x9b\x98-");
  for (const char* name : {"Velnor.dll", "Kestrane.exe", "PTRobot.dll"}) folder.AddBin(name);
  folder.SetEnv("QLX_SIM_ROBOTS", "1,2");
  // u8path reads the name's bytes as UTF-8 on every system.
  std::filesystem::create_directories(std::filesystem::u8path(folder.Path() + "/run"));
  folder.SetEnv("XDG_RUNTIME_DIR", folder.Path() + "/run");
  const HostRun run = RunHost(folder, {{"1"}, {"3", "1", "buf:320"}});
  ASSERT_EQ(run.calls.size(), 2u) << run.output;
  EXPECT_EQ(run.calls[0].result, 0u);
  EXPECT_EQ(run.calls[1].result, 0u);
  // A record that is not all zeros shows that the agent filled it.
  EXPECT_NE(run.calls[1].buffers[0], Repeat("00", 320));
  // This test has no fixture TearDown, so it waits here for the agents to end.
  EXPECT_TRUE(qlx::testsupport::WaitUntil([&] {
    return qlx::platform::ProcessesRunningFrom(folder.Path()).empty();
  })) << "agents left behind";
}

// The whole job of the burning service for one disc, every robot call in
// robot 1's agent: enumerate, assign the drive, burn position, print, unload.
TEST_F(XpPath, PublishingOneDiscRunsEveryRobotCallInTheRobotsAgent) {
  // The simulator starts with five discs in the input bin, so taking one leaves four.
  folder.SetEnv("QLX_SIM_INPUT_DISCS", "5");
  const std::string input = std::to_string(qlx::sim::kLocationInputBin);
  const std::string output = std::to_string(qlx::sim::kLocationOutputBin);
  // The same order as the service uses: enumerate robots, robot info, drives, assign the drive,
  // load, drive info, move to the printer, print, unload to the output bin, status.
  const HostRun run = RunXp({{"1"},
                             {"2", "buf:40", "int:10"},
                             {"3", "1", "buf:320"},
                             {"4", "1", "buf:40:ff", "int:10"},
                             {"28", "1", kDriveE, "s:QXS00e1000", "0", "0"},
                             {"9", "1", kDriveE, input, "0"},
                             {"6", kDriveE, "buf:532"},
                             {"13", "1", kDriveE},
                             {"17", "1", "s:label.std", "0"},
                             {"14", "1", output},
                             {"25", "1", "buf:24"}});
  ASSERT_EQ(run.calls.size(), 11u);
  for (size_t i = 0; i < run.calls.size(); ++i) EXPECT_EQ(run.calls[i].result, 0u) << "call " << i;
  EXPECT_EQ(Int32s(run.calls[3].buffers[0]).at(0), 101);
  EXPECT_EQ(Int32s(run.calls[3].buffers[0]).at(1), 70);
  EXPECT_EQ(Int32s(run.calls[3].buffers[1]), std::vector<int32_t>{2});
  // No ERROR records means the serial given to SetRoboticDrive matched the drive's.
  EXPECT_TRUE(folder.Records("CDraventImpl::SetRoboticDrive", "ERROR").empty());
  const std::vector<int32_t> status = Int32s(run.calls[10].buffers[0]);
  EXPECT_EQ(status.at(2), 4);  // input bin: one disc taken
  EXPECT_EQ(status.at(3), 1);  // output bin: the finished disc
  EXPECT_EQ(status.at(5), 0);  // printer empty

  // GetRobotInfo ran exactly once, in a process other than the host; that pid identifies robot 1's
  // agent.
  const auto agents = Servers("PTRobot_GetRobotInfo");
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_NE(agents[0], hostPid);
  for (const char* function :
       {"PTRobot_SetRoboticDriveWithoutEnum", "PTRobot_GetDriveSerialFromFlash",
        "PTRobot_SetRoboticDrive", "PTRobot_LoadDrive", "PTRobot_GetDriveInfo",
        "PTRobot_LoadPrinterFromDrive", "PTRobot_PrintFile", "PTRobot_UnLoadPrinter",
        "PTRobot_GetRobotStatus"}) {
    // Vector equality requires each function to have run exactly once and in that same agent.
    EXPECT_EQ(Servers(function), std::vector<int>{agents[0]}) << function;
  }
}

}  // namespace
