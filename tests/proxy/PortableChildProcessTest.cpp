// Child processes as the proxy starts its agents, through the neutral header
// only, so that the same cases run against every backend (on Windows under
// Wine): what the child receives, how its end is seen, that a child that has
// ended is never ended again, that one is ended from outside only as the
// program named, and that a child ends with its starter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/process_list.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
namespace pf = qlx::platform;
using pf::ChildProcess;

const std::string kProbe = QLX_PORTABLE_CHILD_PROBE;

// Polls `done` every 10 ms until it holds or `timeout_ms` passes.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::u8path(path), ignored);
}

// The probe's report: key=value lines; empty when none came. The report
// appears by a rename, and on Windows the renaming handle may still keep
// readers out for a moment after the new name shows: read until it opens.
std::map<std::string, std::string> ReadReport(const std::string& path) {
  std::map<std::string, std::string> report;
  WaitUntil([&] {
    std::ifstream in(fs::u8path(path));
    std::string line;
    while (std::getline(in, line)) {
      auto equals = line.find('=');
      if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return !report.empty();
  });
  return report;
}

class PortableChildProcessTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return (folder_ / name).u8string(); }
  std::unique_ptr<ChildProcess> LaunchProbe(const std::string& mode,
                                            std::vector<std::string> more = {}) {
    more.push_back("PROBE_OUT=" + File("report"));
    more.push_back("PROBE_MODE=" + mode);
    return ChildProcess::Launch(kProbe, more);
  }

  qlx::testsupport::TempFolder temp_{"qlx-child-"};
  fs::path folder_ = fs::u8path(temp_.Path());
};

TEST_F(PortableChildProcessTest, ChildGetsOurEnvironmentAndFolderWithSettingsAndItsOwnToken) {
  ASSERT_TRUE(pf::SetEnvironmentVariable("PROBE_KEPT", "from-the-host"));
  ASSERT_TRUE(pf::SetEnvironmentVariable("PROBE_MARKER", "from-the-host"));
  ASSERT_TRUE(pf::SetEnvironmentVariable(pf::kParentDeathFdVariable, "99"));  // a stale value
  const fs::path before = fs::current_path();
  fs::current_path(folder_);
  auto child =
      LaunchProbe("exit", {"PROBE_MARKER=given", std::string(pf::kParentDeathFdVariable) + "=98"});
  fs::current_path(before);
  pf::SetEnvironmentVariable(pf::kParentDeathFdVariable, "");
  ASSERT_NE(child, nullptr);

  auto report = ReadReport(File("report"));
  EXPECT_EQ(report["pid"], std::to_string(child->Id()));
  EXPECT_EQ(report["kept"], "from-the-host");
  EXPECT_EQ(report["marker"], "given");
  EXPECT_FALSE(report["token"].empty());
  EXPECT_NE(report["token"], "99");
  EXPECT_NE(report["token"], "98");
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(fs::u8path(report["cwd"]), folder_, error)) << report["cwd"];
  EXPECT_TRUE(child->WaitForExit(10000));
  EXPECT_FALSE(child->IsAlive());
  EXPECT_FALSE(child->Terminate()) << "a child that has ended is not ended again";
}

TEST_F(PortableChildProcessTest, ProgramThatCannotRunIsNotStarted) {
  std::ofstream(fs::u8path(File("not-a-program.exe"))) << "plain text\n";
  for (const std::string& program : {File("missing.exe"), File("not-a-program.exe"), File("")}) {
    EXPECT_EQ(ChildProcess::Launch(program), nullptr) << program;
  }
}

TEST_F(PortableChildProcessTest, ChildHoldsNoFileOfTheCaller) {
  // The C library opens files so that children may inherit them; a child
  // holding a copy would keep the file in use (on Windows: not removable)
  // for as long as it runs.
  const std::string held = File("held-by-the-caller");
  std::FILE* file = std::fopen(held.c_str(), "w");
  ASSERT_NE(file, nullptr);
  auto child = LaunchProbe("hold");
  ASSERT_NE(child, nullptr);
  ASSERT_FALSE(ReadReport(File("report")).empty());
  std::fclose(file);
  EXPECT_EQ(std::remove(held.c_str()), 0) << "the child holds the caller's file";
  EXPECT_TRUE(child->Terminate());
  EXPECT_TRUE(child->WaitForExit(10000));
}

TEST_F(PortableChildProcessTest, TerminateEndsARunningChildOnce) {
  auto child = LaunchProbe("hold");
  ASSERT_NE(child, nullptr);
  ASSERT_FALSE(ReadReport(File("report")).empty());
  EXPECT_TRUE(child->IsAlive());
  EXPECT_TRUE(pf::IsProcessAlive(child->Id()));

  EXPECT_TRUE(child->Terminate());
  EXPECT_TRUE(child->WaitForExit(10000));
  EXPECT_FALSE(child->IsAlive());
  EXPECT_FALSE(pf::IsProcessAlive(child->Id()));
  EXPECT_FALSE(child->Terminate());
}

// A process seen from outside is ended only while its id still belongs to
// the program named: an id taken over by another program is left alone.
TEST_F(PortableChildProcessTest, KillingByIdChecksTheProgramFirst) {
  auto child = LaunchProbe("hold");
  ASSERT_NE(child, nullptr);
  ASSERT_FALSE(ReadReport(File("report")).empty());
  const std::string other = File("Other.exe");
  std::ofstream(fs::u8path(other)) << "not the probe";
  EXPECT_FALSE(pf::KillProcessRunning(child->Id(), other));
  EXPECT_FALSE(child->WaitForExit(300)) << "ended as another program";

  EXPECT_TRUE(pf::KillProcessRunning(child->Id(), kProbe));
  EXPECT_TRUE(child->WaitForExit(10000));
  EXPECT_FALSE(pf::KillProcessRunning(child->Id(), kProbe)) << "ended twice";
}

TEST_F(PortableChildProcessTest, ChildEndsWhenItsStarterEnds) {
  auto starter = LaunchProbe("starter", {"PROBE_CHILD_OUT=" + File("child")});
  ASSERT_NE(starter, nullptr);
  auto report = ReadReport(File("child"));
  ASSERT_FALSE(report.empty());
  const uint32_t grandchild = static_cast<uint32_t>(std::stoul(report["pid"]));
  EXPECT_TRUE(pf::IsProcessAlive(grandchild));
  EXPECT_FALSE(WaitUntil([&] { return Exists(File("child.gone")); }, 300))
      << "ended before its starter";

  EXPECT_TRUE(starter->Terminate());
  EXPECT_TRUE(starter->WaitForExit(10000));
  EXPECT_TRUE(WaitUntil([&] { return !pf::IsProcessAlive(grandchild); }));
}

TEST(PortableStarterWatch, ProgramWithoutAStarterTokenDoesNotWait) {
  ASSERT_TRUE(pf::SetEnvironmentVariable(pf::kParentDeathFdVariable, ""));
  EXPECT_FALSE(pf::WaitForStarterEnd(-1));
}

}  // namespace
