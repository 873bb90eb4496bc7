// Settings of the simulator: parsing, lists of handles, and which source wins.
#include <filesystem>
#include <fstream>

#include "SimTestSupport.h"
#include "gtest/gtest.h"
#include "sim/robot/SimConfig.h"
#include "sim/robot/SimJournal.h"
#include "sim/robot/SimRobot.h"
#include "tests/support/Files.h"
#include "vendor/PTRobotApi.h"

namespace {

using qlx::sim::SimConfig;

// Applies the text to a default-constructed SimConfig, so each check sees only its own text on top
// of the defaults.
SimConfig Parse(const std::string& text) {
  SimConfig config;
  qlx::sim::ApplyConfigText(text, config);
  return config;
}

TEST(SimConfig, CountsAreClampedAndBadLinesIgnored) {
  const SimConfig config = Parse(
      "robots = 12\n"
      "drives=3\n"
      "# serial_reads = 9\n"
      "nonsense line\n"
      "unknown_key = 4\n"
      "init_result = 0x10\n"
      "  delay_function =  PTRobot_LoadDrive , PTRobot_UnLoadDrive  \r\n");
  // A robots count of 12 is clamped to kMaxRobots, not refused. The '#' line, the line without '='
  // and the unknown key are all ignored, so serialReads keeps 0. An init_result of 0x10 is read as
  // hex, giving 16, and the spaces and trailing \r around the delay list are trimmed.
  EXPECT_EQ(config.robots, qlx::sim::kMaxRobots);
  EXPECT_EQ(config.drives, 3);
  EXPECT_EQ(config.serialReads, 0);
  EXPECT_EQ(config.initResult, 16u);
  // NamesFunction matches whole names in the comma list, so PTRobot_LoadDrive in the list does not
  // match PTRobot_LoadDrive2; "*" matches any name and an empty list matches none.
  EXPECT_TRUE(qlx::sim::NamesFunction(config.delayFunction, "PTRobot_UnLoadDrive"));
  EXPECT_FALSE(qlx::sim::NamesFunction(config.delayFunction, "PTRobot_LoadDrive2"));
  EXPECT_TRUE(qlx::sim::NamesFunction("*", "MoveBD"));
  EXPECT_FALSE(qlx::sim::NamesFunction("", "MoveBD"));
}

TEST(SimConfig, RobotAndDriveHandlesMayBeListed) {
  // A robots list sets both the count (3) and the handles. Drive groups are separated by ';', each
  // written robot:drive,drive, and hex is allowed; robot 2 gets no list.
  const SimConfig config = Parse("robots = 1,2, 3\ndrives = 1:101,70; 3:0x48\n");
  EXPECT_EQ(config.robots, 3);
  EXPECT_EQ(config.robotHandles, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(config.driveLists.at(1), (std::vector<int32_t>{101, 70}));
  EXPECT_EQ(config.driveLists.at(3), (std::vector<int32_t>{0x48}));
  EXPECT_EQ(config.driveLists.count(2), 0u);
  // A count replaces an earlier list.
  const SimConfig counted = Parse("robots = 1,2\nrobots = 4\n");
  EXPECT_EQ(counted.robots, 4);
  EXPECT_TRUE(counted.robotHandles.empty());
}

TEST(SimConfig, EnvironmentWinsOverTheFile) {
  simtest::TempJournal folder;
  const std::string file = folder.Folder() + "/sim.cfg";
  // The file asks for 3 robots and 4 drives, and the environment overrides only robots with 2. The
  // drives stay at the file's 4, so the override applies per setting and not per file.
  std::ofstream(file) << "robots = 3\ndrives = 4\n";
  const auto result =
      simtest::RunChild({{"QLX_SIM_CONFIG", file}, {"QLX_SIM_ROBOTS", "2"}}, "", [] {
        ASSERT_EQ(PTRobot_Initialize(), 0u);
        int32_t robots[10] = {};
        int32_t count = 10;
        ASSERT_EQ(PTRobot_EnumRobots(robots, &count), 0u);
        EXPECT_EQ(count, 2);
        int32_t drives[10] = {};
        int32_t driveCount = 10;
        // robots[1] is the second robot's handle; the drive count of 4 applies to it as well.
        ASSERT_EQ(PTRobot_EnumDrives(robots[1], drives, &driveCount), 0u);
        EXPECT_EQ(driveCount, 4);
      });
  EXPECT_EQ(result.exitCode, 0);
}

// The files the settings name (settings, state, journal) may have names of
// any letters: the names reach the simulator in UTF-8 on every system.
TEST(SimConfig, SettingsNameFilesOfAnyName) {
  simtest::TempJournal folder;
  const std::string named = folder.Folder() + "/\xc3\xa4\xe6\xa0\x87";  // a-umlaut and a CJK letter
  // u8path makes the UTF-8 name create the intended folder on Windows as well as elsewhere.
  std::filesystem::create_directory(std::filesystem::u8path(named));
  qlx::testsupport::WriteFile(named + "/sim.cfg", "robots = 3\n");
  const auto result = simtest::RunChild(
      {{"QLX_SIM_CONFIG", named + "/sim.cfg"}, {"QLX_SIM_STATE", named + "/station"}},
      named + "/journal.txt", [] {
        ASSERT_EQ(PTRobot_Initialize(), 0u);
        int32_t robots[10] = {};
        int32_t count = 10;
        ASSERT_EQ(PTRobot_EnumRobots(robots, &count), 0u);
        EXPECT_EQ(count, 3);
      });
  EXPECT_EQ(result.exitCode, 0);
  // The station file appears under the odd name, so QLX_SIM_STATE arrived intact; the journal at
  // that name holds exactly the two calls made.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(named + "/station")));
  EXPECT_EQ(qlx::sim::CallTexts(named + "/journal.txt"),
            (std::vector<std::string>{"PTRobot_Initialize()", "PTRobot_EnumRobots(out, out)"}));
}

}  // namespace

// A malformed value is refused rather than read as 0, and the first one is
// the one reported.
TEST(SimConfig, MalformedValuesAreRefusedByName) {
  struct Case {
    std::string text;
    std::string problem;  // start of config.problem; empty when accepted
  };
  // "1,x,3" reports the bad element and "1:101,0x" refuses 0x with no digits. 99999999999 does not
  // fit in 32 bits. With two bad lines only the first, move_ms, is reported, and fail_result = -1
  // is accepted.
  const Case cases[] = {
      {"robots = abc", "robots=abc: not a number"},
      {"robots = 1,x,3", "robots=x: not a 32-bit number"},
      {"drives = 2x", "drives=2x: not a number"},
      {"drives = 1:101; 2", "drives=1:101; 2: \"2\" is not robot:drive,drive..."},
      {"drives = 1:101,0x", "drives=0x: not a 32-bit number"},
      {"input_discs =", "input_discs=: not a number"},
      {"move_ms = 10ms", "move_ms=10ms: not a number"},
      {"print_ms = -", "print_ms=-: not a number"},
      {"fail_result = 99999999999", "fail_result=99999999999: not a 32-bit number"},
      {"move_ms = abc\nrobots = abc", "move_ms=abc"},
      {"move_ms = 0x10\nprint_ms = 250\nfail_result = -1", ""},
  };
  for (const Case& entry : cases) {
    const SimConfig config = Parse(entry.text);
    if (entry.problem.empty()) {
      EXPECT_EQ(config.problem, "") << entry.text;
    } else {
      // Only the start of the problem text is compared, since rfind at position 0 checks for a
      // prefix; what follows may vary.
      EXPECT_EQ(config.problem.rfind(entry.problem, 0), 0u)
          << entry.text << " -> " << config.problem;
    }
  }
  // 0x10 is hex, so the move takes 16 ms.
  const SimConfig timed = Parse("move_ms = 0x10\nprint_ms = 250\n");
  EXPECT_EQ(timed.moveMs, 16);
  EXPECT_EQ(timed.printMs, 250);
  // A refused value leaves the setting as it was.
  EXPECT_EQ(Parse("robots = 3\nrobots = abc").robots, 3);
}

TEST(SimConfig, AFailFunctionNeedsItsResult) {
  struct Case {
    std::string text;
    bool refused;
  };
  // A fail_function with no fail_result, or with a result of 0, is refused, while a fail_result
  // alone is fine. This check runs in CheckConfig, after parsing.
  const Case cases[] = {
      {"fail_function = PTRobot_LoadDrive", true},
      {"fail_function = PTRobot_LoadDrive\nfail_result = 0", true},
      {"fail_function = PTRobot_LoadDrive\nfail_result = 20", false},
      {"fail_result = 20", false},
  };
  for (const Case& entry : cases) {
    SimConfig config = Parse(entry.text);
    qlx::sim::CheckConfig(config);
    EXPECT_EQ(config.problem.find("fail_result") != std::string::npos, entry.refused)
        << entry.text << " -> " << config.problem;
  }
}

// The first call of any kind is refused, and the error text names the setting.
TEST(SimConfig, MalformedSettingsFailEveryCallWithAClearText) {
  // One value that is not a number, and one fail function that lacks its result.
  const simtest::Settings cases[] = {
      {{"QLX_SIM_ROBOTS", "abc"}},
      {{"QLX_SIM_FAIL_FUNCTION", "PTRobot_LoadDrive"}},
  };
  for (const auto& settings : cases) {
    // substr(8) drops the 8 letters of "QLX_SIM_", so "QLX_SIM_ROBOTS" becomes "ROBOTS", which is
    // lowercased below to look for "robots=" in the error text.
    const std::string name = settings[0].first.substr(8);  // after QLX_SIM_
    const auto result = simtest::RunChild(settings, "", [&] {
      int32_t robots[10] = {};
      int32_t count = 10;
      // Even SetApplicationID, before Initialize, returns kErrSetup.
      EXPECT_EQ(PTRobot_SetApplicationID(1), qlx::sim::kErrSetup);
      EXPECT_EQ(PTRobot_Initialize(), qlx::sim::kErrSetup);
      EXPECT_EQ(PTRobot_EnumRobots(robots, &count), qlx::sim::kErrSetup);
      char16_t text[200] = {};
      // GetErrorString itself succeeds for the setup error, so the text naming the bad setting can
      // be read.
      ASSERT_EQ(PTRobot_GetErrorString(0, static_cast<int32_t>(qlx::sim::kErrSetup), text, 200, 0),
                0u);
      std::string narrow;
      // Keeps only the low byte of each unit, which is enough for the ASCII setting names looked
      // for.
      for (const char16_t* c = text; *c; ++c) narrow += static_cast<char>(*c);
      std::string key = name;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_NE(narrow.find(key + "="), std::string::npos) << narrow;
    });
    EXPECT_EQ(result.exitCode, 0) << name;
  }
}
