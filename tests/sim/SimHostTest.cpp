// qlxhost run after qlxhost: one command's disc move is what the next one's
// status shows, on either path, since the simulator keeps the station's
// state in its file and the agents of the Windows XP path use it too.
#include <filesystem>
#include <string>

#include "SimTestSupport.h"
#include "gtest/gtest.h"
#include "tests/support/Processes.h"

namespace {

namespace fs = std::filesystem;

namespace ts = qlx::testsupport;

TEST(SimHost, AMoveByOneCommandIsSeenByTheNext) {
  struct Case {
    const char* movePath;
    const char* statusPath;
  };
  const Case cases[] = {
      {"--direct", "--direct"}, {"--xp", "--xp"}, {"--direct", "--xp"}, {"--xp", "--direct"}};
  simtest::TempJournal folder;  // private: the agents' run-time folder too
  const std::string program = folder.Folder() + "/program";
  fs::create_directory(program);
  for (const char* file : {"qlxhost", "Dravent.dll", "PTRobot.dll", "Velnor.dll", "Kestrane.exe"}) {
    fs::copy_file(fs::path(QLX_BIN_DIR) / file, fs::path(program) / file);
  }
  for (const Case& entry : cases) {
    SCOPED_TRACE(std::string(entry.movePath) + " then " + entry.statusPath);
    const std::string state = folder.Folder() + "/station";
    fs::remove(state);
    ts::ProgramRun run;
    run.program = program + "/qlxhost";
    run.folder = program;
    run.dropPrefixes = {"QLX_WINDOWS_VERSION"};
    run.env = {
        {"XDG_RUNTIME_DIR", folder.Folder()}, {"QLX_SIM_STATE", state}, {"QLX_SIM_ROBOTS", "2"}};
    run.args = {"robot", "move", "65536", "input", "printer", entry.movePath};
    const ts::ProgramResult moved = ts::RunProgram(run);
    ASSERT_EQ(moved.exitCode, 0) << moved.out << moved.err;
    run.args = {"robot", "status", "65536", "--json", entry.statusPath};
    const ts::ProgramResult status = ts::RunProgram(run);
    ASSERT_EQ(status.exitCode, 0) << status.out << status.err;
    EXPECT_NE(status.out.find("\"input_bin_count\": 99"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"disc_in_printer\": true"), std::string::npos) << status.out;
  }
}

}  // namespace
