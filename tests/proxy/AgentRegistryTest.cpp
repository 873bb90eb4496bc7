// The proxy's registries on their own: the drive registry, how binding ends
// for agents that never answer (a stand-in program that does not listen), and
// how it waits for real agents that are busy (AgentRegistryPosixTest.cpp:
// frozen ones).
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "LiveAgents.h"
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

// A stand-in agent that never listens ("hold") or ends at once ("exit").
const std::string kSilentAgent = QLX_PORTABLE_CHILD_PROBE;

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
  void SetUp() override { SetOwnVariable("PROBE_OUT", dir_.File("report")); }
  void TearDown() override {
    for (const char* name : {"PROBE_OUT", "PROBE_MODE", "PROBE_LAUNCHES"}) SetOwnVariable(name, "");
  }
  size_t Launches() const { return LineCount(ReadFile(dir_.File("launches"))); }
  TempDir dir_;
};

TEST_F(SilentAgentTest, AgentThatNeverListensIsGivenUpAfterTheProbeLimitAndEnded) {
  SetOwnVariable("PROBE_MODE", "hold");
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
  SetOwnVariable("PROBE_MODE", "exit");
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
  SetOwnVariable("PROBE_MODE", "hold");
  SetOwnVariable("PROBE_LAUNCHES", dir_.File("launches"));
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

TEST_F(LiveAgentTest, AgentWithAllCallSlotsTakenIsWaitedForAndNeverReplaced) {
  constexpr int kSlots = 120;  // the agent's calls at once
  SetOwnVariable("QLX_SIM_DELAY_FUNCTION", "PTRobot_GetRobotStatus");
  SetOwnVariable("QLX_SIM_DELAY_MS", "4000");  // the agent stays busy beyond the probe limit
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
