// Dravent.dll as the disc-burning service sees it: a host program in a
// temporary program folder calls the controller by slot, against the robot
// simulator (direct path), the proxy and its agents (Windows XP path), or
// vendor libraries that misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "HostFolder.h"
#include "tests/support/Exports.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"

namespace {

// Test-only libraries such as LackingRobot.dll and RogueRobot.dll come from this folder and are
// copied into a host folder under the vendor library's name, PTRobot.dll.
const std::string kTestBin = QLX_TEST_BIN_DIR;

// Valid arguments for every slot but Destroy and Init, one call each.
const std::vector<SlotCall> kEveryOperation = {
    {"2", "buf:40", "int:10"},
    {"3", "1", "buf:320"},
    {"4", "1", "buf:40", "int:10"},
    {"5", "1", "buf:80"},
    {"6", "0x45", "buf:532"},
    {"7", "0x45", "1"},
    {"8", "1", "0"},
    {"9", "1", "0x45", "1", "0"},
    {"10", "1", "0x45", "1"},
    {"11", "1", "1", "2"},
    {"12", "1", "1"},
    {"13", "1", "0x45"},
    {"14", "1", "2"},
    {"15", "1", "s:field"},
    {"16", "1", "s:label.std", "1"},
    {"17", "1", "s:label.std", "0"},
    {"18", "1"},
    {"19", "1", "buf:12"},
    {"20", "1", "buf:12"},
    {"21", "1", "5", "buf:512", "256", "0"},
    {"22", "1", "0"},
    {"23", "1", "int:0"},
    {"24", "1", "0"},
    {"25", "1", "buf:24"},
    {"26", "1", "buf:164"},
    {"27", "s:label.std", "s:preview.bmp", "300"},
    {"28", "1", "0x45", "s:SN", "0", "0"},
    {"29", "s:dbg.txt", "4", "s:trace.txt"},
    {"30", "cb"},
    {"31", "1", "0x45", "0x46"},
};

// ------------------------------------------------------------ construction --

TEST(DraventPlugin, ExportsOnlyItsFactory) {
  // Comparing the whole set fails on any extra export as well as on a missing factory.
  EXPECT_EQ(qlx::testsupport::ExportedNames(std::string(QLX_BIN_DIR) + "/Dravent.dll"),
            std::set<std::string>{"CreateDraventObj"});
}

TEST(DraventPlugin, ConstructionLogsStartIntoTheDraventFile) {
  HostFolder folder;
  // With no calls, the host only loads the library and creates the controller, so every record
  // checked below comes from construction.
  const HostRun run = RunHost(folder, {});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  // Exactly one INFO record from the constructor is expected; a second START line would fail the
  // comparison.
  EXPECT_EQ(folder.Records("CDraventImpl::CDraventImpl", "INFO"),
            std::vector<std::string>{"START >>>>>>"});
  bool draventFile = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path() + "/Log")) {
    const std::string name = entry.path().filename().string();
    // 22 is 8 for the prefix, 10 for the date and 4 for the extension; rfind at position 0 tests
    // only the prefix.
    draventFile |= name.size() == 22 && name.rfind("Dravent ", 0) == 0;  // "Dravent YYYY-MM-DD.log"
  }
  EXPECT_TRUE(draventFile);
}

// Name of the controller's daily file of `daysAgo` days before today.
std::string DailyFileName(int daysAgo) {
  // Whole days are subtracted in seconds, so the time of day is kept; for example, daysAgo 29 at
  // 10:00 gives the date 29 days back at 10:00.
  const std::time_t when = std::time(nullptr) - daysAgo * 86400;
  // localtime returns shared static storage, so the struct is copied out before any other call can
  // overwrite it.
  const std::tm local = *std::localtime(&when);  // the test's own thread only
  char name[64];
  std::strftime(name, sizeof name, "Dravent %Y-%m-%d.log", &local);
  return name;
}

// Files 1 and 29 days old must survive and a file 30 days old must go, which puts the retention
// limit between 29 and 30 days whatever the file size.
TEST(DraventPlugin, RetentionKeepsRecentFilesWhateverTheirSize) {
  HostFolder folder;
  const std::filesystem::path logDir = folder.Path() + "/Log";
  std::filesystem::create_directories(logDir);
  const std::string oversized = DailyFileName(1);
  std::ofstream(logDir / oversized).close();
  // resize_file extends the file without writing data, so it is one byte over 104857600 bytes
  // without costing that much disk.
  std::filesystem::resize_file(logDir / oversized, 104857600 + 1);  // sparse
  std::ofstream(logDir / DailyFileName(29)) << "kept\r\n";
  std::ofstream(logDir / DailyFileName(30)) << "too old\r\n";
  // The host makes no calls, so any removal must happen while the library loads, while the
  // controller is created or when the process ends.
  ASSERT_EQ(RunHost(folder, {}).exitStatus, 0);
  // Today's file is written by this run's start record.
  EXPECT_TRUE(std::filesystem::exists(logDir / DailyFileName(0)));
  EXPECT_TRUE(std::filesystem::exists(logDir / oversized));
  EXPECT_TRUE(std::filesystem::exists(logDir / DailyFileName(29)));
  EXPECT_FALSE(std::filesystem::exists(logDir / DailyFileName(30)));
}

// The program folder is found and used whatever characters its name holds.
TEST(DraventPlugin, ANonAsciiProgramFolderBindsItsLibraryAndHoldsTheLog) {
  // The folder name holds non-ASCII bytes written as escapes, so the source itself stays ASCII.
  HostFolder folder(HostSystem::Current, "dravent-\xe5\x85\x89\xe7\x9b\x98-");
  folder.AddBin("PTRobot.dll");
  // Init returns 0 only if PTRobot.dll was found in that folder.
  const HostRun run = RunHost(folder, {{"1"}});
  ASSERT_EQ(run.calls.size(), 1u) << run.output;
  EXPECT_EQ(run.calls[0].result, 0u);
  EXPECT_EQ(folder.Records("CDraventImpl::CDraventImpl", "INFO"),
            std::vector<std::string>{"START >>>>>>"});
}

TEST(DraventPlugin, DestroyBeforeInitCallsNothing) {
  HostFolder folder;
  folder.AddBin("PTRobot.dll");
  const HostRun run = RunHost(folder, {{"0"}});
  ASSERT_EQ(run.calls.size(), 1u) << run.output;
  EXPECT_EQ(run.calls[0].result, 0u);
  // An empty journal means no vendor function reached the simulator.
  EXPECT_TRUE(folder.Journal().empty());
}

// ---------------------------------------------------------------- binding --

TEST(DraventInit, FailsWith500WithoutTheLibrary) {
  HostFolder folder;
  // No PTRobot.dll is added, so Init cannot bind and Destroy then runs on an unbound controller.
  const HostRun run = RunHost(folder, {{"1"}, {"0"}});
  ASSERT_EQ(run.calls.size(), 2u) << run.output;
  EXPECT_EQ(run.calls[0].result, 500u);
  EXPECT_EQ(run.calls[1].result, 0u);  // Destroy is still unbound
  // Exactly one ERROR record is expected from the failed Init.
  EXPECT_EQ(folder.Records("CDraventImpl::Init", "ERROR"),
            std::vector<std::string>{"InitFunc fail 500"});
}

TEST(DraventInit, FailsWith500WhenOneNameIsMissing) {
  HostFolder folder;
  // Init must also fail with 500 when the library is present but its copy does not satisfy the
  // binding.
  folder.Add(kTestBin + "/LackingRobot.dll", "PTRobot.dll");
  const HostRun run = RunHost(folder, {{"1"}});
  ASSERT_EQ(run.calls.size(), 1u) << run.output;
  EXPECT_EQ(run.calls[0].result, 500u);
  EXPECT_EQ(folder.Records("CDraventImpl::Init", "ERROR"),
            std::vector<std::string>{"InitFunc fail 500"});
}

// Neither pass adds PTRobot.dll, so the controller never binds; the prepended Init in the second
// pass also returns 500 and is checked by the same loop.
TEST(DraventInit, EveryOperationOfAnUnboundControllerReturns500) {
  for (bool initFailedFirst : {false, true}) {
    SCOPED_TRACE(initFailedFirst ? "after a failed Init" : "before Init");
    HostFolder folder;
    std::vector<SlotCall> calls = kEveryOperation;
    if (initFailedFirst) calls.insert(calls.begin(), SlotCall{"1"});
    const HostRun run = RunHost(folder, calls);
    ASSERT_EQ(run.calls.size(), calls.size()) << run.output;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(run.calls[i].result, 500u) << "slot " << calls[i][0];
    }
  }
}

// ------------------------------------------------ libraries that overreach --

TEST(DraventRogueLibrary, MoreThanTenRobotsAreClampedToTheLocalArray) {
  HostFolder folder;
  folder.Add(kTestBin + "/RogueRobot.dll", "PTRobot.dll");
  // A 48-byte buffer filled with ff holds 12 int32s; the first call passes a count of 10, the
  // second a count of 9.
  const HostRun run =
      RunHost(folder, {{"1"}, {"2", "buf:48:ff", "int:10"}, {"2", "buf:48:ff", "int:9"}});
  ASSERT_EQ(run.calls.size(), 3u) << run.output;
  EXPECT_EQ(run.calls[1].result, 0u);
  // The library offers more than ten robots, yet only the first ten slots receive handles, 0x100
  // to 0x109.
  const std::vector<int32_t> handles = Int32s(run.calls[1].buffers[0]);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(handles[i], 0x100 + i);
  EXPECT_EQ(handles[10], -1);  // untouched
  EXPECT_EQ(Int32s(run.calls[1].buffers[1]), std::vector<int32_t>{10});
  // A count below ten fails with 601 and leaves both the buffer and the count untouched.
  EXPECT_EQ(run.calls[2].result, 601u);
  EXPECT_EQ(run.calls[2].buffers[0], Repeat("ff", 48));
  EXPECT_EQ(Int32s(run.calls[2].buffers[1]), std::vector<int32_t>{9});
}

TEST(DraventRogueLibrary, SerialNumbersOfAHundredCodeUnitsFitTheBuffer) {
  HostFolder folder;
  folder.Add(kTestBin + "/RogueRobot.dll", "PTRobot.dll");
  const HostRun run = RunHost(folder, {{"1"}, {"28", "1", "0x45", "s:SN", "0", "0"}});
  ASSERT_EQ(run.calls.size(), 2u) << run.output;
  EXPECT_EQ(run.calls[1].result, 0u);
  const auto records = folder.Records("CDraventImpl::SetRoboticDrive", "ERROR");
  // The first record holds the whole 100-character serial, so the buffer took all of it without
  // cutting it short.
  ASSERT_EQ(records.size(), 40u);
  EXPECT_EQ(records[0], "Serial is different: " + std::string(100, '7'));
}

}  // namespace
