// Velnor.dll cases that exist on POSIX systems only: unloading it with
// dlclose (Windows programs never unload it; VelnorTest.cpp checks what
// happens when its host ends with calls in flight), endpoint files, process
// ids that another process took over (a Windows agent is held by its handle,
// so its id is never reused meanwhile) and an endpoint folder planted by
// another user.
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VelnorTestFixture.h"
#include "agent/AgentPaths.h"
#include "tests/support/ForkedChild.h"

namespace qlx::proxytest {
namespace {

using qlx::testsupport::ForkDecoyWithPid;
using qlx::testsupport::ProcessListed;

// Names in `folder` that start with `prefix`, "." and ".." left out.
std::set<std::string> FolderEntries(const std::string& folder, const std::string& prefix) {
  std::set<std::string> names;
  DIR* listing = opendir(folder.c_str());
  while (dirent* entry = listing ? readdir(listing) : nullptr) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0)
      names.insert(name);
  }
  if (listing) closedir(listing);
  return names;
}

class VelnorPosixTest : public VelnorTest {
 protected:
  bool LibraryMapped() const {
    return ReadFile("/proc/self/maps").find(folder_.File("Velnor.dll")) != std::string::npos;
  }
  std::string EndpointFile(int pid) const {
    const std::u16string endpoint = qlx::agent::AgentEndpoint(static_cast<uint32_t>(pid));
    return runtime_.Path() + "/qlx-rpc/" + std::string(endpoint.begin(), endpoint.end());
  }
};

TEST_F(VelnorPosixTest, DestroyExRemovesTheEndpointFileOfTheAgentItEnded) {
  const VelnorApi& api = Load();
  EXPECT_EQ(api.PTRobot_InitializeEx(kRobotA), 0u);
  const int first = LastServer("PTRobot_Initialize");
  ASSERT_EQ(access(EndpointFile(first).c_str(), F_OK), 0);
  EXPECT_EQ(api.PTRobot_DestroyEx(kRobotA), 0u);
  EXPECT_TRUE(WaitUntil([&] { return RunningAgents().empty(); }));
  EXPECT_NE(access(EndpointFile(first).c_str(), F_OK), 0) << "endpoint file left behind";
}

TEST_F(VelnorPosixTest, UnloadingTheLibraryEndsItsAgentsAndTheirEndpoints) {
  const VelnorApi& api = Load();
  // The calls run on the unloading thread itself: per-thread state with
  // destructors in the library would keep it loaded, and its agents running.
  for (int32_t robot : {kRobotA, kRobotB}) EXPECT_EQ(api.PTRobot_ClearMergeList(robot), 0u);
  const std::set<int> agents = RunningAgents();
  ASSERT_EQ(agents.size(), 2u);
  Unload();
  ASSERT_FALSE(LibraryMapped()) << "dlclose did not unload Velnor.dll";
  for (int agent : agents) {
    EXPECT_FALSE(ProcessListed(agent)) << "still there after unload: " << agent;
    EXPECT_NE(access(EndpointFile(agent).c_str(), F_OK), 0);
  }
}

TEST_F(VelnorPosixTest, UnloadingWhileCallsAreInFlightWaitsForThemAndLeavesNoAgent) {
  constexpr int kThreads = 8;
  setenv("QLX_SIM_DELAY_FUNCTION", "PTRobot_GetRobotInfo", 1);
  setenv("QLX_SIM_DELAY_MS", "10000", 1);
  Load();  // only for the folder's files; the child loads its own copies
  Unload();
  // A call returning into the unmapped library would crash the host: the
  // rounds run in a child whose end tells.
  qlx::testsupport::ChildOptions generous;
  generous.waitMs = 280000;
  const qlx::testsupport::ChildOutcome host = qlx::testsupport::RunInChild(
      [&] {
        for (int round = 1; round <= 50; ++round) {
          VelnorLibrary velnor(folder_.File("Velnor.dll"));
          if (!velnor.Loaded()) return 2;
          std::vector<std::thread> calls;
          for (int i = 0; i < kThreads; ++i) {
            calls.emplace_back([&] {
              RobotInfo info{};
              velnor->PTRobot_GetRobotInfo(kRobotA, &info);
            });
          }
          // Every thread is inside its call once the vendor library saw it.
          const size_t inside = static_cast<size_t>(round * kThreads);
          if (!WaitUntil([&] { return Journal("PTRobot_GetRobotInfo").size() == inside; }, 30000))
            return 3;
          velnor.Unload();
          for (std::thread& call : calls) call.join();
        }
        return 0;
      },
      generous);
  EXPECT_TRUE(host.exited && host.exitCode == 0)
      << (host.signal != 0 ? "host killed by signal " + std::to_string(host.signal)
                           : "host exit code " + std::to_string(host.exitCode));
  EXPECT_TRUE(WaitUntil([&] { return RunningAgents().empty(); })) << "an agent was left";
}

TEST_F(VelnorPosixTest, UsualEndpointFolderHeldByAnotherUserGivesAgentsAFreshPrivateOne) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
  Load();  // only for the folder's files; the child loads its own copy
  Unload();
  const std::string usual = "/tmp/qlx-rpc-" + std::to_string(geteuid());
  const std::string planted = runtime_.File("planted");
  ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
  ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  const std::set<std::string> before =
      FolderEntries("/tmp", "qlx-rpc-" + std::to_string(geteuid()) + "-");
  qlx::testsupport::ChildOptions bounded;
  bounded.waitMs = 60000;
  const qlx::testsupport::ChildOutcome host = qlx::testsupport::RunInChild(
      [&] {
        // Only this process sees the planted folder under the usual name.
        mkdir(usual.c_str(), 0700);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(planted.c_str(), usual.c_str(), nullptr, MS_BIND, nullptr) != 0)
          return 3;
        unsetenv("XDG_RUNTIME_DIR");
        VelnorLibrary velnor(folder_.File("Velnor.dll"));
        RobotInfo info{};
        return velnor.Loaded() && velnor->PTRobot_GetRobotInfo(kRobotA, &info) == 0 ? 0 : 1;
      },
      bounded);
  if (host.exited && host.exitCode == 3) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_TRUE(host.exited && host.exitCode == 0) << "exit code " << host.exitCode;
  EXPECT_EQ(Journal("PTRobot_GetRobotInfo").size(), 1u);
  EXPECT_TRUE(FolderEntries(planted, "").empty()) << "an endpoint was made in the planted folder";
  for (const std::string& fresh :
       FolderEntries("/tmp", "qlx-rpc-" + std::to_string(geteuid()) + "-"))
    if (!before.count(fresh)) rmdir(("/tmp/" + fresh).c_str());  // the agent left it empty
}

TEST_F(VelnorPosixTest, ProcessThatReusedAnAgentsIdIsNeverKilled) {
  const VelnorApi& api = Load();
  ASSERT_EQ(api.PTRobot_ClearMergeList(kRobotA), 0u);
  const int agent = LastServer("PTRobot_ClearMergeList");
  // The agent dies and the proxy notices (and reaps it) on a call that cannot
  // start a new one, so the registry keeps the old id.
  ASSERT_EQ(kill(agent, SIGKILL), 0);
  std::remove(folder_.File("Kestrane.exe").c_str());
  ASSERT_EQ(api.PTRobot_ClearMergeList(kRobotA), kNoAgent);
  pid_t decoy = ForkDecoyWithPid(agent);
  if (decoy < 0) GTEST_SKIP() << "cannot make the system reuse a process id here";
  api.PTRobot_DestroyEx(kRobotA);
  Unload();
  int status = 0;
  EXPECT_EQ(waitpid(decoy, &status, WNOHANG), 0) << "the process with the reused id was killed";
  kill(decoy, SIGKILL);
  waitpid(decoy, &status, 0);
}

}  // namespace
}  // namespace qlx::proxytest
