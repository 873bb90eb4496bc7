#include "proxy/AgentRegistry.h"

#include <algorithm>
#include <utility>

#include "agent/AgentPaths.h"
#include "agent/AgentRpc.h"
#include "platform/process.h"

namespace qlx::proxy {
namespace {

using std::chrono::milliseconds;

// A call counted out of the library still runs the last instructions of its
// export; closing lets it leave before the library goes.
constexpr uint32_t kLeaveGraceMs = 20;

// Windows destroys a library's static objects under the loader lock: waiting
// there for another thread could deadlock it, and at process exit the threads
// still counted inside are gone already. Terminating the agents through their
// handles waits for nothing, and their job ends them anyway.
#if defined(_WIN32)
constexpr bool kUnloadMayWait = false;
#else
constexpr bool kUnloadMayWait = true;
#endif

}  // namespace

void AgentBinding::Free() {
  if (binding_ != nullptr) platform::RpcFreeBinding(&binding_);
  if (stringBinding_ != nullptr) platform::RpcFreeString(&stringBinding_);
}

uint32_t NextLaunchBackoff(uint32_t previousMs, const AgentTiming& timing) {
  if (previousMs == 0) return std::min(timing.launchBackoffMs, timing.launchBackoffMaxMs);
  const uint64_t doubled = uint64_t{previousMs} * 2;
  return static_cast<uint32_t>(std::min<uint64_t>(doubled, timing.launchBackoffMaxMs));
}

CAgentRegistry::CAgentRegistry(std::string agentProgram, AgentTiming timing)
    : agentProgram_(std::move(agentProgram)), timing_(timing) {}

CAgentRegistry::~CAgentRegistry() { Close(); }

void CAgentRegistry::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  closingChanged_.notify_all();
  TerminateAgent(0);
  if (!kUnloadMayWait) return;
  while (callsInside_.load() != 0) platform::SleepMilliseconds(1);
  platform::SleepMilliseconds(kLeaveGraceMs);
}

bool CAgentRegistry::Closing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closing_;
}

bool CAgentRegistry::Pause(Clock::duration wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  closingChanged_.wait_for(lock, wait, [&] { return closing_; });
  return !closing_;
}

std::shared_ptr<CAgentRegistry::AgentEntry> CAgentRegistry::EntryFor(uint32_t robot) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<AgentEntry>& entry = agents_[robot];
  if (!entry) entry = std::make_shared<AgentEntry>();
  return entry;
}

CAgentRegistry::AgentSnapshot CAgentRegistry::Snapshot(uint32_t robot) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = agents_.find(robot);
  if (found == agents_.end()) return {};
  const AgentEntry& entry = *found->second;
  return {entry.processId, entry.process, entry.attempts, entry.lastAttemptFailed};
}

bool CAgentRegistry::Alive(const AgentSnapshot& agent) {
  return agent.process ? agent.process->IsAlive() : platform::IsProcessAlive(agent.processId);
}

bool CAgentRegistry::BindAgent(uint32_t robot, AgentBinding& binding) {
  return BindTo(Snapshot(robot), binding);
}

bool CAgentRegistry::BindTo(const AgentSnapshot& agent, AgentBinding& binding) {
  if (agent.processId == 0 || Closing() || !Alive(agent)) return false;
  const std::u16string endpoint = agent::AgentEndpoint(agent.processId);
  if (platform::RpcComposeStringBinding(u"ncalrpc", endpoint.c_str(), binding.StringSlot()) !=
          platform::kRpcOk ||
      platform::RpcBindingFromString(*binding.StringSlot(), binding.HandleSlot()) !=
          platform::kRpcOk)
    return false;
  // An agent answers the probe as soon as it listens. One that has ended, or
  // that stays silent for the probe limit, is given up. One whose call slots
  // are all taken is alive and at work: it is waited for, not replaced.
  auto deadline = Clock::now() + milliseconds(timing_.probeLimitMs);
  for (;;) {
    switch (Probe(binding, deadline)) {
      case ProbeAnswer::kAnswered:
        return true;
      case ProbeAnswer::kBusy:
        deadline = Clock::now() + milliseconds(timing_.probeLimitMs);
        break;
      case ProbeAnswer::kSilent:
        break;
    }
    if (!Alive(agent) || Clock::now() >= deadline) return false;
    if (!Pause(milliseconds(timing_.probeRetryMs))) return false;
  }
}

// One probe attempt, limited so that a frozen agent cannot hold the caller
// beyond the probe limit; the forwarded call after it keeps no limit (robot
// moves take long).
CAgentRegistry::ProbeAnswer CAgentRegistry::Probe(AgentBinding& binding,
                                                  Clock::time_point deadline) const {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  const auto limit = std::clamp<int64_t>(left, 1, timing_.probeAttemptMs);
  platform::RpcBindingSetCallTimeout(binding.Handle(), static_cast<uint32_t>(limit));
  ProbeAnswer answer = ProbeAnswer::kAnswered;
  try {
    RPC_Probe(binding.Handle());
  } catch (const platform::RpcException& failure) {
    answer =
        failure.Status() == platform::kRpcServerTooBusy ? ProbeAnswer::kBusy : ProbeAnswer::kSilent;
  }
  platform::RpcBindingSetCallTimeout(binding.Handle(), 0);
  return answer;
}

bool CAgentRegistry::LaunchAgent(uint32_t robot) {
  std::string folder;
  if (Closing() || !platform::RpcClientFolder(folder)) return false;
  std::shared_ptr<platform::ChildProcess> started = platform::ChildProcess::Launch(
      agentProgram_, {std::string(platform::kRpcFolderVariable) + "=" + folder});
  if (!started) return false;
  std::shared_ptr<AgentEntry> entry = EntryFor(robot);
  std::shared_ptr<platform::ChildProcess> replaced;
  bool recorded = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closing has ended every recorded agent; one started meanwhile is ended
    // with the last handle of `started` instead of being recorded.
    if (!closing_) {
      replaced = std::exchange(entry->process, started);
      entry->processId = started->Id();
      recorded = true;
    }
  }
  // A replaced agent is ended (a second agent for one robot would fight the
  // first); its handle goes here, outside the registry lock.
  replaced.reset();
  started.reset();
  return recorded && Pause(milliseconds(timing_.launchWaitMs));
}

bool CAgentRegistry::TerminateAgent(uint32_t robot) {
  std::vector<std::pair<uint32_t, std::shared_ptr<platform::ChildProcess>>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [handle, entry] : agents_) {
      if ((robot == 0 || handle == robot) && entry->process)
        targets.emplace_back(entry->processId, entry->process);
    }
  }
  for (const auto& [processId, process] : targets) {
    if (process->Terminate()) platform::RpcRemoveEndpoint(agent::AgentEndpoint(processId).c_str());
  }
  return true;
}

uint32_t CAgentRegistry::FindRobotForDrive(int32_t drive) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [robot, drives] : drives_) {
    for (int32_t recorded : drives) {
      if (recorded == drive) return robot;
    }
  }
  return 0;
}

void CAgentRegistry::RecordDrives(uint32_t robot, const int32_t* drives, const int32_t* count) {
  if (robot == 0 || drives == nullptr || count == nullptr) return;
  std::vector<int32_t> list(drives, drives + (*count > 0 ? *count : 0));
  std::lock_guard<std::mutex> lock(mutex_);
  drives_[robot] = std::move(list);
}

bool CAgentRegistry::AwaitBackoff(const AgentEntry& entry) {
  Clock::time_point retryAfter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retryAfter = entry.retryAfter;
  }
  const Clock::time_point now = Clock::now();
  return Pause(retryAfter > now ? retryAfter - now : Clock::duration::zero());
}

void CAgentRegistry::RecordAttempt(AgentEntry& entry, bool succeeded) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++entry.attempts;
  entry.lastAttemptFailed = !succeeded;
  entry.backoffMs = succeeded ? 0 : NextLaunchBackoff(entry.backoffMs, timing_);
  entry.retryAfter = Clock::now() + milliseconds(entry.backoffMs);
}

bool CAgentRegistry::AcquireAgent(uint32_t robot, AgentBinding& binding) {
  const AgentSnapshot seen = Snapshot(robot);
  if (BindTo(seen, binding)) return true;
  binding.Free();
  std::shared_ptr<AgentEntry> entry = EntryFor(robot);
  std::lock_guard<std::mutex> launching(entry->launchMutex);
  // Another thread may have launched while this one waited for the lock: its
  // agent serves this call too, and its failure is this call's failure.
  const AgentSnapshot now = Snapshot(robot);
  if (now.attempts != seen.attempts) {
    if (now.lastAttemptFailed) return false;
    if (BindTo(now, binding)) return true;
    binding.Free();
  }
  if (!AwaitBackoff(*entry)) return false;
  const bool ready = LaunchAgent(robot) && BindAgent(robot, binding);
  if (!ready) TerminateAgent(robot);
  RecordAttempt(*entry, ready);
  return ready;
}

uint32_t CAgentRegistry::AgentProcessId(uint32_t robot) { return Snapshot(robot).processId; }

}  // namespace qlx::proxy
