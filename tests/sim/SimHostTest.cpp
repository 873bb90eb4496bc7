// qlxhost run after qlxhost: one command's disc move is what the next one's
// status shows, on either path, since the simulator keeps the station's
// state in its file and the agents of the Windows XP path use it too. On
// Windows the system's version chooses the path: the Windows XP path runs a
// copy of qlxhost under a name that Wine gives Windows XP's version.
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/HostFolder.h"
#include "tests/support/WineVersion.h"

namespace {

namespace fs = std::filesystem;

namespace ts = qlx::testsupport;

const std::string kHost = "qlxhost" QLX_EXE_SUFFIX;
const std::string kXpHost = QLX_SIM_XP_HOST;

const std::string& Host(const std::string& path) { return path == "--xp" ? kXpHost : kHost; }

TEST(SimHost, AMoveByOneCommandIsSeenByTheNext) {
  struct Case {
    const char* movePath;
    const char* statusPath;
  };
  const Case cases[] = {
      {"--direct", "--direct"}, {"--xp", "--xp"}, {"--direct", "--xp"}, {"--xp", "--direct"}};
  const ts::TempFolder runtime("simhost-run-");  // private: the agents' run-time folder
  ts::HostFolder program("simhost-");
  for (const char* file : {"Dravent.dll", "PTRobot.dll", "Velnor.dll", "Kestrane.exe"})
    program.AddBin(file);
  program.Add(ts::BinFile(kHost), kHost);
  program.Add(ts::BinFile(kHost), kXpHost);
  ASSERT_EQ(ts::SetWineVersion(kXpHost, "winxp"), "");
  program.DropEnv("QLX_WINDOWS_VERSION");
  program.SetEnv("XDG_RUNTIME_DIR", runtime.Path());
  program.SetEnv("QLX_SIM_ROBOTS", "2");
  for (const Case& entry : cases) {
    SCOPED_TRACE(std::string(entry.movePath) + " then " + entry.statusPath);
    const std::string state = runtime.File("station");
    fs::remove(fs::u8path(state));
    program.SetEnv("QLX_SIM_STATE", state);
    const ts::ProgramResult moved = program.Run(
        Host(entry.movePath), {"robot", "move", "65536", "input", "printer", entry.movePath});
    ASSERT_EQ(moved.exitCode, 0) << moved.out << moved.err;
    const ts::ProgramResult status = program.Run(
        Host(entry.statusPath), {"robot", "status", "65536", "--json", entry.statusPath});
    ASSERT_EQ(status.exitCode, 0) << status.out << status.err;
    EXPECT_NE(status.out.find("\"input_bin_count\": 99"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"disc_in_printer\": true"), std::string::npos) << status.out;
  }
}

}  // namespace
