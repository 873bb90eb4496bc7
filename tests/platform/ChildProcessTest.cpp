// Child processes as the proxy starts its agents: what the child receives,
// how its end is seen, and that only our own child is ever signalled.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "platform/child_process.h"
#include "tests/support/Files.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace qlx::testsupport {
namespace {

using platform::ChildProcess;

// The probe built from ChildProbe.cpp, which reports what it received to the file named by
// PROBE_OUT.
const std::string kProbe = QLX_TEST_BIN_DIR "/platform_child_probe";

// The probe's report: key=value lines.
std::map<std::string, std::string> ReadReport(const std::string& path) {
  std::map<std::string, std::string> report;
  // The probe writes to a .tmp name and renames it, so once the report exists it is whole. If it
  // never appears the map stays empty, which callers test with empty().
  if (!WaitUntil([&] { return access(path.c_str(), F_OK) == 0; })) return report;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto equals = line.find('=');
    // Splits at the first '=', so a value may contain more of them; lines without one are skipped.
    if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return report;
}

class ChildProcessTest : public ::testing::Test {
 protected:
  // Set in this process so every launched child inherits them. Mode exit makes the probe end after
  // reporting.
  void SetUp() override {
    setenv("PROBE_OUT", dir_.File("report").c_str(), 1);
    setenv("PROBE_MODE", "exit", 1);
  }
  void TearDown() override {
    unsetenv("PROBE_OUT");
    unsetenv("PROBE_MODE");
  }
  TempFolder dir_{"qlxchild."};
};

// The open descriptor, the stale QLX_AGENT_PARENT_FD and the working directory are all set in the
// parent before Launch. The child must see only descriptors 0 to 2 plus 3, the parent-death pipe.
// It must also lead its own session (sid equal to pid), inherit the marker and start in dir_.
TEST_F(ChildProcessTest, ChildGetsANewSessionOnlyTheParentDeathPipeAndOurEnvironment) {
  int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec: must still stay here
  ASSERT_GE(leaked, 0);
  setenv("PROBE_MARKER", "from-the-host", 1);
  setenv("QLX_AGENT_PARENT_FD", "99", 1);  // a stale value is replaced
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.Path().c_str()), 0);

  auto child = ChildProcess::Launch(kProbe);
  // Restored at once so the rest of the test runs from the original directory.
  ASSERT_EQ(chdir(cwd), 0);
  close(leaked);
  unsetenv("PROBE_MARKER");
  unsetenv("QLX_AGENT_PARENT_FD");
  ASSERT_NE(child, nullptr);

  auto report = ReadReport(dir_.File("report"));
  EXPECT_EQ(report["pid"], std::to_string(child->Id()));
  EXPECT_EQ(report["sid"], report["pid"]);
  EXPECT_EQ(report["fds"], "0,1,2,3");
  EXPECT_EQ(report["parentfd"], "3");
  EXPECT_EQ(report["marker"], "from-the-host");
  EXPECT_EQ(report["cwd"], dir_.Path());
  EXPECT_TRUE(child->WaitForExit(5000));
  EXPECT_FALSE(child->IsAlive());
}

TEST_F(ChildProcessTest, SettingsReplaceTheVariablesOfTheirNameButNotTheParentDeathPipe) {
  setenv("PROBE_MARKER", "from-the-host", 1);
  // NAME=value entries override the inherited variable, except QLX_AGENT_PARENT_FD, which is set
  // to the pipe's descriptor regardless.
  auto child = ChildProcess::Launch(kProbe, {"PROBE_MARKER=given", "QLX_AGENT_PARENT_FD=99"});
  unsetenv("PROBE_MARKER");
  ASSERT_NE(child, nullptr);
  auto report = ReadReport(dir_.File("report"));
  EXPECT_EQ(report["marker"], "given");
  EXPECT_EQ(report["parentfd"], "3");
  EXPECT_TRUE(child->WaitForExit(5000));
}

TEST_F(ChildProcessTest, ProgramThatCannotRunIsNotStarted) {
  // A text file without execute permission, beside a name that does not exist; Launch must return
  // null for both.
  std::ofstream(dir_.File("not-a-program")) << "plain text\n";
  for (const std::string& program : {dir_.File("missing.exe"), dir_.File("not-a-program")}) {
    EXPECT_EQ(ChildProcess::Launch(program), nullptr) << program;
  }
}

TEST_F(ChildProcessTest, ChildKilledFromOutsideIsReapedAndNeverCountedAlive) {
  setenv("PROBE_MODE", "hold", 1);
  auto child = ChildProcess::Launch(kProbe);
  ASSERT_NE(child, nullptr);
  const int pid = static_cast<int>(child->Id());
  EXPECT_TRUE(child->IsAlive());
  EXPECT_TRUE(platform::IsProcessAlive(child->Id()));

  // Killed behind the handle's back. IsAlive must notice, reap the child so no zombie stays
  // listed, and afterwards Terminate must refuse to signal the id.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_TRUE(WaitUntil([&] { return !child->IsAlive(); }));
  EXPECT_FALSE(ProcessListed(pid)) << "left as a zombie";
  EXPECT_FALSE(platform::IsProcessAlive(child->Id()));
  EXPECT_FALSE(child->Terminate()) << "a reaped child's id is no longer ours";
}

TEST_F(ChildProcessTest, TerminateEndsTheChild) {
  setenv("PROBE_MODE", "hold", 1);
  auto child = ChildProcess::Launch(kProbe);
  ASSERT_NE(child, nullptr);
  // Waiting for the report makes sure the probe is running in hold mode before it is ended.
  ASSERT_FALSE(ReadReport(dir_.File("report")).empty());
  EXPECT_TRUE(child->Terminate());
  EXPECT_TRUE(child->WaitForExit(5000));
  EXPECT_FALSE(child->IsAlive());
  EXPECT_FALSE(ProcessListed(static_cast<int>(child->Id())));
}

TEST_F(ChildProcessTest, HostIgnoringOrWaitingForAnyChildLeavesOursToUs) {
  // With SIGCHLD ignored, exited children are not left as zombies, and a waitpid for any child
  // must not take ours. WaitForExit still has to see its end.
  auto previous = signal(SIGCHLD, SIG_IGN);
  auto child = ChildProcess::Launch(kProbe);
  ASSERT_NE(child, nullptr);
  ASSERT_FALSE(ReadReport(dir_.File("report")).empty());
  // A host that waits for any child does not see ours.
  int status = 0;
  // 0 or -1 means no child was collected here.
  EXPECT_LE(waitpid(-1, &status, WNOHANG), 0);
  EXPECT_TRUE(child->WaitForExit(5000));
  EXPECT_FALSE(child->IsAlive());
  EXPECT_FALSE(ProcessListed(static_cast<int>(child->Id())));
  // Restores the previous disposition for the tests that follow.
  signal(SIGCHLD, previous);
}

TEST_F(ChildProcessTest, ChildEndsItselfWhenItsStarterDies) {
  setenv("PROBE_MODE", "watch", 1);
  // The forked starter launches the probe and releases the handle, so no destructor runs. Only the
  // starter's death then closes the pipe and lets the probe's read return.
  pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    // Killed holding the child: only its death closes the pipe.
    ChildProcess::Launch(kProbe).release();
    for (;;) pause();
  }
  auto report = ReadReport(dir_.File("report"));
  ASSERT_FALSE(report.empty());
  const int grandchild = std::atoi(report["pid"].c_str());
  // For 300 ms the probe must still be waiting, which shows it does not end on its own.
  EXPECT_FALSE(WaitUntil([&] { return access(dir_.File("report.gone").c_str(), F_OK) == 0; }, 300))
      << "ended before its starter";
  kill(starter, SIGKILL);
  int status = 0;
  // Reaping the starter leaves no zombie. The probe then writes report.gone and exits.
  ASSERT_EQ(waitpid(starter, &status, 0), starter);
  EXPECT_TRUE(WaitUntil([&] { return access(dir_.File("report.gone").c_str(), F_OK) == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return !platform::IsProcessAlive(grandchild); }));
}

TEST_F(ChildProcessTest, CopyOfTheHandleInAForkedHostProcessDoesNotEndTheChild) {
  setenv("PROBE_MODE", "hold", 1);
  auto child = ChildProcess::Launch(kProbe);
  ASSERT_NE(child, nullptr);
  pid_t forked = fork();
  ASSERT_GE(forked, 0);
  if (forked == 0) {
    // Destroying the handle in a forked copy must not end the child. _exit keeps the copy from
    // running the test program's exit handlers.
    child.reset();  // what an exiting forked copy of the host does
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(forked, &status, 0), forked);
  EXPECT_TRUE(child->IsAlive());
  EXPECT_TRUE(child->Terminate());
  EXPECT_TRUE(child->WaitForExit(5000));
}

TEST_F(ChildProcessTest, ReusedIdIsNeverSignalled) {
  setenv("PROBE_MODE", "hold", 1);
  auto child = ChildProcess::Launch(kProbe);
  ASSERT_NE(child, nullptr);
  const pid_t pid = static_cast<pid_t>(child->Id());
  // Killed and reaped, so the id is free for ForkDecoyWithPid to take.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return !child->IsAlive(); }));

  pid_t decoy = ForkDecoyWithPid(pid);
  if (decoy < 0) GTEST_SKIP() << "cannot make the system reuse a process id here";
  // Neither Terminate nor destroying the handle may signal the decoy, which must still be running
  // below.
  EXPECT_FALSE(child->Terminate());
  child.reset();
  int status = 0;
  EXPECT_EQ(waitpid(decoy, &status, WNOHANG), 0) << "the decoy with the reused id was signalled";
  kill(decoy, SIGKILL);
  waitpid(decoy, &status, 0);
}

TEST(IsProcessAlive, AnswersFromTheSystemProcessList) {
  EXPECT_TRUE(platform::IsProcessAlive(static_cast<uint32_t>(getpid())));
  // Id 0 is never reported alive.
  EXPECT_FALSE(platform::IsProcessAlive(0));
  pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  // In the stat line the state follows the closing parenthesis of the command name. Z means exited
  // but not reaped, which counts as not alive, and so does the id once waitpid has reaped it.
  ASSERT_TRUE(WaitUntil([&] {
    return ReadFile("/proc/" + std::to_string(zombie) + "/stat").find(") Z") != std::string::npos;
  }));
  EXPECT_FALSE(platform::IsProcessAlive(static_cast<uint32_t>(zombie)));
  waitpid(zombie, nullptr, 0);
  EXPECT_FALSE(platform::IsProcessAlive(static_cast<uint32_t>(zombie)));
}

}  // namespace
}  // namespace qlx::testsupport
