// The proxy's registries on their own: the drive registry, how binding ends
// for agents that never answer (a stand-in program that does not listen), and
// how it waits for real agents that are frozen or busy.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "ProxyTestSupport.h"
#include "agent/AgentPaths.h"
#include "agent/AgentRpc.h"
#include "gtest/gtest.h"
#include "proxy/AgentRegistry.h"
#include "sim/robot/SimRobot.h"

namespace qlx::proxytest {
namespace {

using proxy::AgentBinding;
using proxy::AgentTiming;
using proxy::CAgentRegistry;
using proxy::NextLaunchBackoff;
using Clock = std::chrono::steady_clock;

const std::string kSilentAgent = QLX_TEST_BIN_DIR "/platform_child_probe";
const std::string kAgent = QLX_BIN_DIR "/Kestrane.exe";
const int32_t kRobot = sim::RobotHandle(0);

size_t LineCount(const std::string& text, const std::string& holding = "") {
  std::istringstream lines(text);
  size_t count = 0;
  for (std::string line; std::getline(lines, line);)
    count += line.find(holding) != std::string::npos;
  return count;
}

TEST(DriveRegistry, FindsTheLowestRobotWhoseLastListHoldsTheDrive) {
  CAgentRegistry registry(kSilentAgent);
  auto record = [&](uint32_t robot, std::vector<int32_t> drives) {
    int32_t count = static_cast<int32_t>(drives.size());
    registry.RecordDrives(robot, drives.data(), &count);
  };
  record(7, {69, 70});
  record(5, {70, 71});
  record(0x80000000u, {72});  // ordered as unsigned: after 7
  record(3, {72});
  int32_t count = 1;
  registry.RecordDrives(0, std::vector<int32_t>{73}.data(), &count);  // robot 0: ignored
  registry.RecordDrives(9, nullptr, &count);                          // no array: ignored

  struct Case {
    int32_t drive;
    uint32_t robot;
  };
  for (const Case& c : std::vector<Case>{{70, 5}, {69, 7}, {71, 5}, {72, 3}, {73, 0}, {99, 0}})
    EXPECT_EQ(registry.FindRobotForDrive(c.drive), c.robot) << "drive " << c.drive;

  record(5, {71});  // a later list replaces the earlier one
  EXPECT_EQ(registry.FindRobotForDrive(70), 7u);
  int32_t none = 0;
  registry.RecordDrives(7, &none, &none);  // an empty list
  EXPECT_EQ(registry.FindRobotForDrive(69), 0u);
}

class SilentAgentTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("PROBE_OUT", dir_.File("report").c_str(), 1); }
  void TearDown() override {
    for (const char* name : {"PROBE_OUT", "PROBE_MODE", "PROBE_LAUNCHES"}) unsetenv(name);
  }
  size_t Launches() const { return LineCount(ReadFile(dir_.File("launches"))); }
  TempDir dir_;
};

TEST_F(SilentAgentTest, AgentThatNeverListensIsGivenUpAfterTheProbeLimitAndEnded) {
  setenv("PROBE_MODE", "hold", 1);
  CAgentRegistry registry(kSilentAgent, AgentTiming{10, 50, 400});
  AgentBinding binding;
  const auto start = Clock::now();
  EXPECT_FALSE(registry.AcquireAgent(5, binding));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  const uint32_t pid = registry.AgentProcessId(5);
  ASSERT_NE(pid, 0u) << "the launched agent stays recorded";
  EXPECT_TRUE(WaitUntil([&] { return !platform::IsProcessAlive(pid); }));
}

TEST_F(SilentAgentTest, AgentThatEndsAtOnceIsGivenUpWithoutWaitingForTheProbeLimit) {
  setenv("PROBE_MODE", "exit", 1);
  CAgentRegistry registry(kSilentAgent);  // the product's 10 s probe limit
  AgentBinding binding;
  const auto start = Clock::now();
  EXPECT_FALSE(registry.AcquireAgent(5, binding));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(SilentAgentTest, MissingAgentProgramRecordsNothing) {
  CAgentRegistry registry(dir_.File("Kestrane.exe"));
  AgentBinding binding;
  EXPECT_FALSE(registry.AcquireAgent(5, binding));
  EXPECT_EQ(registry.AgentProcessId(5), 0u);
  EXPECT_FALSE(registry.BindAgent(5, binding));
}

TEST(LaunchBackoff, DoublesFromTheFirstWaitUpToTheLimit) {
  const AgentTiming product;
  struct Case {
    uint32_t previous;
    uint32_t next;
  };
  for (const Case& c : std::vector<Case>{
           {0, 1000}, {1000, 2000}, {8000, 16000}, {16000, 30000}, {30000, 30000}, {~0u, 30000}})
    EXPECT_EQ(NextLaunchBackoff(c.previous, product), c.next) << "after " << c.previous;
}

TEST_F(SilentAgentTest, CallersThatWaitedForALaunchThatFailedShareItsFailure) {
  setenv("PROBE_MODE", "hold", 1);
  setenv("PROBE_LAUNCHES", dir_.File("launches").c_str(), 1);
  // The probe limit is long enough that every caller is waiting for the first
  // launch before it fails.
  CAgentRegistry registry(kSilentAgent, AgentTiming{10, 50, 2000, 100, 50, 50});
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(std::launch::async, [&] {
      AgentBinding binding;
      return registry.AcquireAgent(5, binding);
    }));
  }
  for (auto& caller : callers) EXPECT_FALSE(caller.get());
  EXPECT_EQ(Launches(), 1u) << "waiting callers launched again";
  // The failure is not final: after the back-off the robot is launched again.
  AgentBinding binding;
  EXPECT_FALSE(registry.AcquireAgent(5, binding));
  EXPECT_EQ(Launches(), 2u);
}

// True when every thread of `pid` is stopped: a stop signal takes effect on
// each thread on its own.
bool AllThreadsStopped(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* listing = opendir(tasks.c_str());
  bool stopped = listing != nullptr;
  while (dirent* entry = listing ? readdir(listing) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    const std::string stat = ReadFile(tasks + "/" + entry->d_name + "/stat");
    const auto close = stat.rfind(')');
    stopped =
        stopped && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
  }
  if (listing) closedir(listing);
  return stopped;
}

// Real agents over the simulated vendor library, with short probe limits.
class LiveAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QLX_SIM_JOURNAL", dir_.File("journal").c_str(), 1);
    setenv("QLX_SIM_ROBOTS", "1", 1);
  }
  void TearDown() override {
    for (const char* name :
         {"QLX_SIM_JOURNAL", "QLX_SIM_ROBOTS", "QLX_SIM_DELAY_MS", "QLX_SIM_DELAY_FUNCTION"})
      unsetenv(name);
  }
  size_t JournalCalls(const std::string& function) const {
    return LineCount(ReadFile(dir_.File("journal")), " " + function + "(");
  }
  TempDir dir_;
};

TEST_F(LiveAgentTest, FrozenAgentIsGivenUpAfterTheProbeLimitAndReplaced) {
  CAgentRegistry registry(kAgent, AgentTiming{10, 50, 5000, 300});
  {
    AgentBinding binding;
    ASSERT_TRUE(registry.AcquireAgent(kRobot, binding));
  }
  const uint32_t frozen = registry.AgentProcessId(kRobot);
  ASSERT_EQ(kill(static_cast<pid_t>(frozen), SIGSTOP), 0);
  ASSERT_TRUE(WaitUntil([&] { return AllThreadsStopped(static_cast<int>(frozen)); }));
  auto call = std::async(std::launch::async, [&] {
    AgentBinding binding;
    return registry.AcquireAgent(kRobot, binding);
  });
  const bool returned = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) kill(static_cast<pid_t>(frozen), SIGKILL);  // lets the blocked probe go
  ASSERT_TRUE(returned) << "the probe of a frozen agent never ended";
  EXPECT_TRUE(call.get()) << "a new agent serves the robot";
  EXPECT_NE(registry.AgentProcessId(kRobot), frozen);
}

TEST_F(LiveAgentTest, AgentWithAllCallSlotsTakenIsWaitedForAndNeverReplaced) {
  constexpr int kSlots = 120;  // the agent's calls at once
  setenv("QLX_SIM_DELAY_FUNCTION", "PTRobot_GetRobotStatus", 1);
  setenv("QLX_SIM_DELAY_MS", "4000", 1);  // the agent stays busy beyond the probe limit
  CAgentRegistry registry(kAgent, AgentTiming{10, 50, 2000, 300});
  {
    AgentBinding binding;
    ASSERT_TRUE(registry.AcquireAgent(kRobot, binding));
  }
  const uint32_t agent = registry.AgentProcessId(kRobot);
  std::atomic<int> succeeded{0};
  std::vector<std::thread> busy;
  for (int i = 0; i < kSlots; ++i) {
    busy.emplace_back([&] {
      AgentBinding binding;
      const std::u16string endpoint = agent::AgentEndpoint(agent);
      RobotStatus status{};
      try {
        platform::RpcComposeStringBinding(u"ncalrpc", endpoint.c_str(), binding.StringSlot());
        platform::RpcBindingFromString(*binding.StringSlot(), binding.HandleSlot());
        if (RPC_PTRobot_GetRobotStatus(binding.Handle(), kRobot, &status) == 0) ++succeeded;
      } catch (const platform::RpcException&) {
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return JournalCalls("PTRobot_GetRobotStatus") == kSlots; }, 30000));
  AgentBinding binding;
  EXPECT_TRUE(registry.AcquireAgent(kRobot, binding));
  EXPECT_EQ(registry.AgentProcessId(kRobot), agent) << "the busy agent was replaced";
  for (std::thread& thread : busy) thread.join();
  EXPECT_EQ(succeeded, kSlots) << "calls in flight were lost";
}

}  // namespace
}  // namespace qlx::proxytest
