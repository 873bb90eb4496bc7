// Start-up, endpoints, concurrency and end of the agent process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "AgentHarness.h"
#include "agent/AgentRpc.h"
#include "tests/support/Wait.h"

using agent_test::AgentHarness;
using agent_test::Settings;
using qlx::platform::RpcBinding;
using qlx::platform::RpcException;

namespace {

// The name must open the line and be followed at once by "(", so "PTRobot_EnumRobots" does not
// count "PTRobot_EnumRobotsEx(…)".
size_t CountCalls(const std::vector<std::string>& journal, const std::string& function) {
  return std::count_if(journal.begin(), journal.end(),
                       [&](const std::string& line) { return line.rfind(function + "(", 0) == 0; });
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

#if !defined(_WIN32)
// The POSIX run time's endpoint is a socket file; a Windows pipe goes with
// its server and leaves nothing behind.
bool FileExists(const std::string& path) {
  std::error_code error;
  // symlink_status looks at the entry itself and does not follow it; an error gives a status that
  // exists reports as false.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}
#endif

TEST(AgentStartup, WithoutRobotsEnumeratesRobotsOnceAndNoDrives) {
  AgentHarness agent(Settings{{"QLX_SIM_ROBOTS", "0"}});
  ASSERT_TRUE(agent.Ready());
  std::string pid = std::to_string(agent.Pid());
  std::vector<std::string> journal = agent.Journal();
  // Zero robots means exactly four start-up calls, with no PTRobot_EnumDrives after the
  // enumeration.
  ASSERT_EQ(journal.size(), 4u) << ::testing::PrintToString(journal);
  EXPECT_EQ(journal[0], "PTRobot_Initialize()");
  agent_test::DebugSetup setup;
  ASSERT_TRUE(agent_test::ReadDebugSetup(journal[1], setup)) << journal[1];
  // Both debugging files sit in the program folder's Log folder and carry the agent's own pid.
  EXPECT_TRUE(agent.NamesFileIn(setup.debugFile, "Log", "PTRobotDbg_" + pid + ".dbg"))
      << setup.debugFile;
  EXPECT_EQ(setup.level, "4");
  EXPECT_TRUE(agent.NamesFileIn(setup.traceFile, "Log", "PTRobotTrace_" + pid + ".dbg"))
      << setup.traceFile;
  EXPECT_EQ(journal[2], "PTRobot_SetApplicationID(0)");
  EXPECT_EQ(journal[3], "PTRobot_EnumRobots(out, out)");
  EXPECT_EQ(agent.LastRecordOf("RPC_PTRobot_EnumRobots").substr(0, 8), "hRobots:");
}

TEST(AgentStartup, WithThreeRobotsEnumeratesTheDrivesOfEach) {
  AgentHarness agent(Settings{{"QLX_SIM_ROBOTS", "3"}});
  ASSERT_TRUE(agent.Ready());
  std::vector<std::string> journal = agent.Journal();
  EXPECT_EQ(CountCalls(journal, "PTRobot_EnumRobots"), 1u);
  // One enumeration of drives for each of the three robots.
  EXPECT_EQ(CountCalls(journal, "PTRobot_EnumDrives"), 3u);
}

TEST(AgentStartup, FailedInitialisationIsLoggedAndTheAgentStillServes) {
  AgentHarness agent(Settings{{"QLX_SIM_INIT_RESULT", "7"}});
  ASSERT_TRUE(agent.Ready());
  // With PTRobot_Initialize answering 7, start-up goes on, and the agent logs the failure and
  // still answers.
  EXPECT_EQ(RPC_Probe(agent.Bind()), 0);
  std::vector<std::string> log = agent.LogLines();
  EXPECT_TRUE(HasLine(log, "[ERROR] [wmain (")) << "no ERROR record of wmain";
  EXPECT_TRUE(HasLine(log, ")] PTRobot_Initialize failed, ErrorNum: 7"));
  EXPECT_TRUE(HasLine(log, ")] RpcServerListen success "));
}

TEST(AgentStartup, EnumRobotsIsRepeatedOnceAfterAFailure) {
  AgentHarness agent(Settings{{"QLX_SIM_ENUM_ROBOTS_FAILURES", "1"}, {"QLX_SIM_ROBOTS", "1"}});
  ASSERT_TRUE(agent.Ready());
  // Two calls at start-up: the failed one and its single repeat.
  EXPECT_EQ(CountCalls(agent.Journal(), "PTRobot_EnumRobots"), 2u);
  EXPECT_EQ(CountCalls(agent.Journal(), "PTRobot_EnumDrives"), 1u);
  // Now the library answers at once: no second call.
  int32_t robots[10];
  // The capacity of robots going in, the number of robots coming back.
  int32_t count = 10;
  EXPECT_EQ(RPC_PTRobot_EnumRobots(agent.Bind(), robots, &count), 0);
  EXPECT_EQ(count, 1);
  // The test's own call adds one PTRobot_EnumRobots line, taking the total from 2 to 3.
  EXPECT_EQ(CountCalls(agent.Journal(), "PTRobot_EnumRobots"), 3u);
}

TEST(AgentEndpoints, TwoAgentsListenOnTheirOwnEndpoints) {
  AgentHarness first, second;
  ASSERT_TRUE(first.Ready());
  ASSERT_TRUE(second.Ready());
  // Endpoints come from the pids, so two processes never share one.
  EXPECT_NE(first.Endpoint(), second.Endpoint());
  RPC_PTRobot_ClearMergeList(first.Bind(), 1);
  RPC_PTRobot_ClearMergeList(second.Bind(), 2);
  EXPECT_EQ(first.Journal().back(), "PTRobot_ClearMergeList(1)");
  EXPECT_EQ(second.Journal().back(), "PTRobot_ClearMergeList(2)");
  std::string dbg = "PTRobotDbg_" + std::to_string(second.Pid()) + ".dbg";
  EXPECT_TRUE(HasLine(second.Journal(), dbg));
  // Each journal is read only for its own agent's pid, so the second agent's debug file name shows
  // up in its journal alone.
  EXPECT_FALSE(HasLine(first.Journal(), dbg));
}

TEST(AgentEndpoints, ALiveAgentsEndpointCannotBeTakenOver) {
  AgentHarness agent;
  ASSERT_TRUE(agent.Ready());
  // Registering the live agent's endpoint again fails as a duplicate, and the agent still answers
  // afterwards.
  EXPECT_EQ(qlx::platform::RpcServerUseProtseqEndpoint(u"ncalrpc", 10, agent.Endpoint().c_str()),
            qlx::platform::kRpcDuplicateEndpoint);
  EXPECT_EQ(RPC_Probe(agent.Bind()), 0);
}

TEST(AgentEndpoints, NoListenerIsAServerUnavailableFailure) {
  AgentHarness agent;
  ASSERT_TRUE(agent.Ready());
  // The binding is made while the agent runs, so the failure comes from the missing listener and
  // not from binding.
  RpcBinding binding = agent.Bind();
  agent.Kill();
  try {
    RPC_Probe(binding);
    FAIL() << "probe of a dead agent succeeded";
  } catch (const RpcException& e) {
    // Either status is accepted for a server that is gone.
    EXPECT_TRUE(e.Status() == qlx::platform::kRpcServerUnavailable ||
                e.Status() == qlx::platform::kRpcCallFailed)
        << e.Status();
  }
#if !defined(_WIN32)
  EXPECT_FALSE(FileExists(agent.SocketPath()));
#endif
}

#if !defined(_WIN32)
// The token of a POSIX starter is a pipe the test can close; a Windows
// starter's is its process handle, and an agent whose starter ends goes with
// the starter's job (proxy_portable_velnor_test).
TEST(AgentLifetime, EndsWhenItsStarterGoesAwayAndRemovesItsEndpoint) {
  AgentHarness agent;
  ASSERT_TRUE(agent.Ready());
  ASSERT_TRUE(FileExists(agent.SocketPath()));
  // Closing the harness's write end ends the agent: exit code 0 within 10 s, no socket file left,
  // and its "over" record in the log.
  agent.DropParentPipe();
  const qlx::testsupport::Ending ending = agent.WaitForExit(10000);
  ASSERT_TRUE(ending.ended) << "agent still runs";
  EXPECT_TRUE(ending.exited && ending.exitCode == 0);
  EXPECT_FALSE(FileExists(agent.SocketPath()));
  EXPECT_TRUE(HasLine(agent.LogLines(), ")] RpcServerListen over "));
}
#endif

TEST(AgentLifetime, AKilledCallFailsInTheClient) {
  AgentHarness agent(Settings{{"QLX_SIM_HANG_FUNCTION", "PTRobot_LoadPrinter"}});
  ASSERT_TRUE(agent.Ready());
  RpcBinding binding = agent.Bind();
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Kill runs on another thread while the main thread is blocked in the hanging call; the ended_
    // exchange keeps the destructor from killing a second time.
    agent.Kill();
  });
  EXPECT_THROW(RPC_PTRobot_LoadPrinter(binding, 1, 1), RpcException);
  killer.join();
  // The record was written before the call that never returned.
  EXPECT_EQ(agent.LastRecordOf("RPC_PTRobot_LoadPrinter"), "Robot:1 FromLocation:1");
}

TEST(AgentConcurrency, OneHundredTwentySlowCallsRunAtOnceAndOneMoreIsTooBusy) {
  constexpr int kCalls = 120;
  // Long enough that every call is inside the library before the first
  // comes back, however slow the machine.
  constexpr int kDelayMs = 10000;
  AgentHarness agent(Settings{{"QLX_SIM_DELAY_MS", std::to_string(kDelayMs)},
                              {"QLX_SIM_DELAY_FUNCTION", "PTRobot_GetRobotStatus"}});
  ASSERT_TRUE(agent.Ready());
  std::vector<RpcBinding> bindings;
  // One binding per call plus one for the extra probe, all made before any thread starts, so the
  // vector does not change while threads read it.
  for (int i = 0; i < kCalls + 1; ++i) bindings.push_back(agent.Bind());
  std::atomic<int> succeeded{0};
  std::atomic<int> returned{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      RobotStatus status;
      try {
        // Exceptions are swallowed, but returned is still counted, so threads that failed cannot
        // leave the wait below looking complete.
        if (RPC_PTRobot_GetRobotStatus(bindings[i], 1, &status) >= 0) ++succeeded;
      } catch (const RpcException&) {
      }
      ++returned;
    });
  }
  // Served side by side: all of them entered the library and none came back.
  const bool allInside = qlx::testsupport::WaitUntil(
      [&] { return CountCalls(agent.Journal(), "PTRobot_GetRobotStatus") == kCalls; }, kDelayMs);
  EXPECT_TRUE(allInside);
  EXPECT_EQ(returned.load(), 0);
  // With all 120 inside the library, the next call finds no free slot.
  if (allInside) {
    try {
      RPC_Probe(bindings[kCalls]);
      ADD_FAILURE() << "a 121st call was served";
    } catch (const RpcException& e) {
      EXPECT_EQ(e.Status(), qlx::platform::kRpcServerTooBusy);
    }
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded.load(), kCalls);
  // Once the slow calls have returned, the same spare binding is served.
  EXPECT_EQ(RPC_Probe(bindings[kCalls]), 0);
}

}  // namespace
