// State files on POSIX systems: the default one in the user's run-time
// folder ($XDG_RUNTIME_DIR) and private to the user; links and files that
// other users may write or own are refused. On Windows the default file lies
// in the user's local application data folder, which a test cannot move, and
// only a folder in the file's place is refused (SimStateTest.cpp).
#include <filesystem>
#include <functional>

#include "SimTestSupport.h"
#include "gtest/gtest.h"
#include "sim/robot/SimRobot.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"
#include "vendor/PTRobotApi.h"

namespace {

namespace fs = std::filesystem;
namespace ts = qlx::testsupport;
using namespace qlx::sim;

TEST(SimStatePosix, TheDefaultFileIsInTheUsersRunTimeFolder) {
  simtest::TempJournal runtime;  // a private folder, as a run-time folder is
  const simtest::Settings settings = {{"QLX_SIM_STATE", simtest::kUnset},
                                      {"XDG_RUNTIME_DIR", runtime.Folder()}};
  const auto body = [](int expectedInput) {
    return [expectedInput] {
      ASSERT_EQ(PTRobot_Initialize(), 0u);
      EXPECT_EQ(simtest::Status().BinsA[0], expectedInput);
      ASSERT_EQ(PTRobot_LoadDrive(RobotHandle(0), DriveHandle(0, 0, 2), kLocationInputBin, 1), 0u);
    };
  };
  EXPECT_EQ(simtest::RunChild(settings, "", body(100)).exitCode, 0);
  EXPECT_EQ(simtest::RunChild(settings, "", body(99)).exitCode, 0);
  const fs::file_status file =
      fs::symlink_status(fs::u8path(runtime.Folder() + "/qlx-sim/station.state"));
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(file.permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST(SimStatePosix, PlantedFilesAreRefused) {
  simtest::TempJournal folder;
  const std::string target = folder.Folder() + "/target";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> plant;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"link", [&](const std::string& path) { fs::create_symlink(target, path); },
       "is a symbolic link"},
      {"writable",
       [](const std::string& path) {
         ts::WriteFile(path, "");
         fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_write | fs::perms::others_write);
       },
       "may be written by other users"},
  };
  // Planted by the case alone, before its children.
  if (!simtest::InChild()) ts::WriteFile(target, "");
  for (const Case& entry : cases) {
    const std::string path = folder.Folder() + "/" + entry.name;
    if (!simtest::InChild()) entry.plant(path);
    simtest::ExpectStateFileRefused(path, entry.why);
  }
  if (ts::IsSuperuser()) {  // only the superuser can give a file to another user
    const std::string path = folder.Folder() + "/foreign";
    if (!simtest::InChild()) {
      ts::WriteFile(path, "");
      ts::GiveToUnprivilegedUser(path);
    }
    simtest::ExpectStateFileRefused(path, "belongs to another user");
  }
}

}  // namespace
