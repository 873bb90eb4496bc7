// The registry against a frozen agent: a stop signal freezes every thread of
// a real agent, so that it neither answers nor ends. POSIX only (signals,
// /proc); Windows has no counterpart through the platform layer.
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>

#include "LiveAgents.h"
#include "proxy/AgentRegistry.h"

namespace qlx::proxytest {
namespace {

using proxy::AgentBinding;
using proxy::AgentTiming;
using proxy::CAgentRegistry;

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

}  // namespace
}  // namespace qlx::proxytest
