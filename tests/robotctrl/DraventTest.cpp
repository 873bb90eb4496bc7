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
#include <sstream>
#include <string>
#include <vector>

#include "HostFolder.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"

namespace {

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

#ifdef _WIN32
// Little-endian value of `size` bytes at `offset` of `image`; 0 past its end.
uint32_t LittleEndian(const std::string& image, size_t offset, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i-- > 0;) {
    const size_t at = offset + i;
    value = value << 8 | (at < image.size() ? static_cast<unsigned char>(image[at]) : 0u);
  }
  return value;
}

// The names in the export directory of the PE image `image`.
std::vector<std::string> PeExportNames(const std::string& image) {
  const uint32_t header = LittleEndian(image, 0x3c, 4);
  if (header > image.size() || image.compare(header, 4, std::string("PE\0\0", 4)) != 0) return {};
  const size_t optional = header + 24;
  const bool pe32Plus = LittleEndian(image, optional, 2) == 0x20b;
  const uint32_t exportRva = LittleEndian(image, optional + (pe32Plus ? 112 : 96), 4);
  const size_t sections = optional + LittleEndian(image, header + 20, 2);
  const uint32_t sectionCount = LittleEndian(image, header + 6, 2);
  // File offset of a relative virtual address, through the section table.
  auto fileOffset = [&](uint32_t rva) -> size_t {
    for (uint32_t i = 0; i < sectionCount; ++i) {
      const size_t section = sections + 40 * i;
      const uint32_t start = LittleEndian(image, section + 12, 4);
      if (rva >= start && rva - start < LittleEndian(image, section + 8, 4))
        return LittleEndian(image, section + 20, 4) + (rva - start);
    }
    return image.size();
  };
  const size_t directory = fileOffset(exportRva);
  const size_t names = fileOffset(LittleEndian(image, directory + 32, 4));
  std::vector<std::string> exported;
  for (uint32_t i = 0; i < LittleEndian(image, directory + 24, 4); ++i) {
    const size_t name = fileOffset(LittleEndian(image, names + 4 * i, 4));
    if (name < image.size()) exported.push_back(image.c_str() + name);
  }
  return exported;
}

std::vector<std::string> ExportedNames(const std::string& library) {
  return PeExportNames(qlx::testsupport::ReadFile(library));
}
#else
// The dynamic symbols the library defines, as nm lists them, without the
// version node of the export list.
std::vector<std::string> ExportedNames(const std::string& library) {
  qlx::testsupport::ProgramRun nm;
  nm.program = "nm";
  nm.args = {"-D", "--defined-only", library};
  const qlx::testsupport::ProgramResult listed = qlx::testsupport::RunProgram(nm);
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  std::vector<std::string> names;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t last = line.find_last_of(' ');
    const std::string name = line.substr(last == std::string::npos ? 0 : last + 1);
    if (!name.empty() && name.rfind("VERS", 0) != 0) names.push_back(name);
  }
  return names;
}
#endif

TEST(DraventPlugin, ExportsOnlyItsFactory) {
  EXPECT_EQ(ExportedNames(std::string(QLX_BIN_DIR) + "/Dravent.dll"),
            std::vector<std::string>{"CreateDraventObj"});
}

TEST(DraventPlugin, ConstructionLogsStartIntoTheDraventFile) {
  HostFolder folder;
  const HostRun run = RunHost(folder, {});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(folder.Records("CDraventImpl::CDraventImpl", "INFO"),
            std::vector<std::string>{"START >>>>>>"});
  bool draventFile = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path() + "/Log")) {
    const std::string name = entry.path().filename().string();
    draventFile |= name.size() == 22 && name.rfind("Dravent ", 0) == 0;  // "Dravent YYYY-MM-DD.log"
  }
  EXPECT_TRUE(draventFile);
}

// Name of the controller's daily file of `daysAgo` days before today.
std::string DailyFileName(int daysAgo) {
  const std::time_t when = std::time(nullptr) - daysAgo * 86400;
  const std::tm local = *std::localtime(&when);  // the test's own thread only
  char name[64];
  std::strftime(name, sizeof name, "Dravent %Y-%m-%d.log", &local);
  return name;
}

TEST(DraventPlugin, RetentionKeepsRecentFilesWhateverTheirSize) {
  HostFolder folder;
  const std::filesystem::path logDir = folder.Path() + "/Log";
  std::filesystem::create_directories(logDir);
  const std::string oversized = DailyFileName(1);
  std::ofstream(logDir / oversized).close();
  std::filesystem::resize_file(logDir / oversized, 104857600 + 1);  // sparse
  std::ofstream(logDir / DailyFileName(29)) << "kept\r\n";
  std::ofstream(logDir / DailyFileName(30)) << "too old\r\n";
  ASSERT_EQ(RunHost(folder, {}).exitStatus, 0);
  EXPECT_TRUE(std::filesystem::exists(logDir / DailyFileName(0)));
  EXPECT_TRUE(std::filesystem::exists(logDir / oversized));
  EXPECT_TRUE(std::filesystem::exists(logDir / DailyFileName(29)));
  EXPECT_FALSE(std::filesystem::exists(logDir / DailyFileName(30)));
}

// The program folder is found and used whatever characters its name holds.
TEST(DraventPlugin, ANonAsciiProgramFolderBindsItsLibraryAndHoldsTheLog) {
  HostFolder folder(HostSystem::Current, "dravent-\xe5\x85\x89\xe7\x9b\x98-");
  folder.AddBin("PTRobot.dll");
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
  EXPECT_TRUE(folder.Journal().empty());
}

// ---------------------------------------------------------------- binding --

TEST(DraventInit, FailsWith500WithoutTheLibrary) {
  HostFolder folder;
  const HostRun run = RunHost(folder, {{"1"}, {"0"}});
  ASSERT_EQ(run.calls.size(), 2u) << run.output;
  EXPECT_EQ(run.calls[0].result, 500u);
  EXPECT_EQ(run.calls[1].result, 0u);  // Destroy is still unbound
  EXPECT_EQ(folder.Records("CDraventImpl::Init", "ERROR"),
            std::vector<std::string>{"InitFunc fail 500"});
}

TEST(DraventInit, FailsWith500WhenOneNameIsMissing) {
  HostFolder folder;
  folder.Add(kTestBin + "/LackingRobot.dll", "PTRobot.dll");
  const HostRun run = RunHost(folder, {{"1"}});
  ASSERT_EQ(run.calls.size(), 1u) << run.output;
  EXPECT_EQ(run.calls[0].result, 500u);
  EXPECT_EQ(folder.Records("CDraventImpl::Init", "ERROR"),
            std::vector<std::string>{"InitFunc fail 500"});
}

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
  const HostRun run =
      RunHost(folder, {{"1"}, {"2", "buf:48:ff", "int:10"}, {"2", "buf:48:ff", "int:9"}});
  ASSERT_EQ(run.calls.size(), 3u) << run.output;
  EXPECT_EQ(run.calls[1].result, 0u);
  const std::vector<int32_t> handles = Int32s(run.calls[1].buffers[0]);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(handles[i], 0x100 + i);
  EXPECT_EQ(handles[10], -1);  // untouched
  EXPECT_EQ(Int32s(run.calls[1].buffers[1]), std::vector<int32_t>{10});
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
  ASSERT_EQ(records.size(), 40u);
  EXPECT_EQ(records[0], "Serial is different: " + std::string(100, '7'));
}

}  // namespace
