// The default state file on Windows: in the user's local application data
// folder, which a test cannot move (its POSIX counterpart, with a run-time
// folder of the test's own: SimStatePosixTest.cpp). The case leaves the
// station as it found it: one disc goes to the output bin and back.
#include <filesystem>
#include <sstream>
#include <string>

#include "SimTestSupport.h"
#include "gtest/gtest.h"
#include "platform/shared_file.h"
#include "sim/robot/SimRobot.h"
#include "tests/support/Files.h"
#include "vendor/PTRobotApi.h"

namespace {

namespace fs = std::filesystem;
namespace ts = qlx::testsupport;
using namespace qlx::sim;

TEST(SimStateWindows, TheDefaultFileIsInTheUsersLocalFolder) {
  simtest::TempJournal folder;
  const std::string seen = folder.Folder() + "/seen";
  const simtest::Settings settings = {{"QLX_SIM_STATE", simtest::kUnset}};
  const auto moved = simtest::RunChild(settings, "", [&] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    const RobotStatus2 before = simtest::Status();
    ASSERT_EQ(
        PTRobot_MoveDiscBetweenLocations(RobotHandle(0), kLocationInputBin, kLocationOutputBin),
        0u);
    ts::WriteFile(seen, std::to_string(before.BinsA[0]) + " " + std::to_string(before.BinsA[1]));
  });
  ASSERT_EQ(moved.exitCode, 0);
  const auto back = simtest::RunChild(settings, "", [&] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    int input = -1;
    int output = -1;
    std::istringstream(ts::ReadFile(seen)) >> input >> output;
    const RobotStatus2 now = simtest::Status();
    EXPECT_EQ(now.BinsA[0], input - 1);
    EXPECT_EQ(now.BinsA[1], output + 1);
    EXPECT_EQ(
        PTRobot_MoveDiscBetweenLocations(RobotHandle(0), kLocationOutputBin, kLocationInputBin),
        0u);
  });
  EXPECT_EQ(back.exitCode, 0);
  std::string error;
  const std::string local = qlx::platform::UserRuntimeFolder("qlx-sim", error);
  EXPECT_TRUE(fs::is_regular_file(fs::u8path(local + "/station.state"))) << local << error;
}

}  // namespace
