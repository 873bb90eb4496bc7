#pragma once
// The proxy's registries: which agent process serves which robot handle, and
// which drives belong to which robot. One agent per robot handle, started from
// the proxy library's own folder and ended by the proxy.
//
// Thread safety: every operation may be called from several threads at once.
// The registry lock is held only around registry work, never across a launch
// wait, a probe or an RPC call. Launches for one robot are serialised by a
// lock of that robot's own, so concurrent first calls start one agent, and
// callers that waited for a launch that failed share its failure.
//
// Waits: a probe attempt has a time limit (a live agent answers at once); an
// agent that answers "too busy" is alive and is waited for, never replaced;
// a robot whose launch failed is launched again only after a back-off. Every
// wait ends at once when the registry closes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/rpc.h"

namespace qlx::proxy {

// The binding of one exported call: the composed string binding and the
// binding handle made from it. Freed at the end of the call (handle first).
class AgentBinding {
 public:
  AgentBinding() = default;
  ~AgentBinding() { Free(); }
  AgentBinding(const AgentBinding&) = delete;
  AgentBinding& operator=(const AgentBinding&) = delete;

  void Free();
  platform::RpcBinding Handle() const { return binding_; }
  char16_t** StringSlot() { return &stringBinding_; }
  platform::RpcBinding* HandleSlot() { return &binding_; }

 private:
  char16_t* stringBinding_ = nullptr;
  platform::RpcBinding binding_ = nullptr;
};

// Timing of launches and probes; the defaults are the product's.
struct AgentTiming {
  uint32_t launchWaitMs = 500;          // after an agent was started
  uint32_t probeRetryMs = 500;          // between probe attempts
  uint32_t probeLimitMs = 10000;        // an agent silent this long is given up
  uint32_t probeAttemptMs = 3000;       // one probe attempt
  uint32_t launchBackoffMs = 1000;      // first wait before a failed launch is tried again
  uint32_t launchBackoffMaxMs = 30000;  // the wait doubles up to this
};

// The back-off after one more failed launch, given the one before it (0 when
// the launch before succeeded).
uint32_t NextLaunchBackoff(uint32_t previousMs, const AgentTiming& timing);

class CAgentRegistry {
 public:
  // `agentProgram`: full path of the agent program to launch.
  explicit CAgentRegistry(std::string agentProgram, AgentTiming timing = {});
  // Closes the registry (Close).
  ~CAgentRegistry();
  CAgentRegistry(const CAgentRegistry&) = delete;
  CAgentRegistry& operator=(const CAgentRegistry&) = delete;

  // Counts a call as running inside the code that holds this registry, from
  // its construction to its destruction; Close waits until none runs. The
  // first object of an exported call, so that it is the last one ended.
  class CallInside {
   public:
    explicit CallInside(CAgentRegistry& registry) : registry_(registry) {
      registry_.callsInside_.fetch_add(1);
    }
    ~CallInside() { registry_.callsInside_.fetch_sub(1); }
    CallInside(const CallInside&) = delete;
    CallInside& operator=(const CallInside&) = delete;

   private:
    CAgentRegistry& registry_;
  };

  // Stops for good: no agent is launched or waited for any more, every agent
  // is ended (so that calls blocked in one return), then waits until no call
  // runs inside (CallInside). For the unloading of the library that holds the
  // registry: no call may return into it once it is gone.
  void Close();

  // True while a call runs inside (CallInside). After Close only where the
  // system ended the callers' threads without letting them leave (Windows
  // process exit); the registry's locks may then be held by the dead.
  bool CallsInside() const { return callsInside_.load() != 0; }

  // Binds `binding` to the robot's registered agent and probes it until it
  // answers. False when there is no live agent, the binding cannot be made, or
  // the agent ends or stays silent for the probe limit. An agent that answers
  // "too busy" is probed again for as long as it stays busy.
  bool BindAgent(uint32_t robot, AgentBinding& binding);

  // Starts an agent for the robot, records it (ending an agent recorded before
  // it) and waits the launch wait. False, with nothing recorded, when the
  // program cannot be started or the registry is closed.
  bool LaunchAgent(uint32_t robot);

  // Ends the robot's agent, or every agent for robot 0. Only processes this
  // registry started and has not yet seen end are signalled; the endpoint file
  // of an agent it ended is removed. Entries stay. Always true.
  bool TerminateAgent(uint32_t robot);

  // The robot whose last recorded drive list holds `drive` (lowest robot
  // handle first), or 0.
  uint32_t FindRobotForDrive(int32_t drive);

  // Makes the first *count drives of `drives` the robot's list; nothing for
  // robot 0, a null array or a null count.
  void RecordDrives(uint32_t robot, const int32_t* drives, const int32_t* count);

  // Bind; else launch and bind again; else end the new agent. True when
  // `binding` is ready for the forwarded call. A caller that waited while
  // another launched for the robot, and that launch failed, gets false at
  // once; a launch after a failed one first waits out the back-off.
  bool AcquireAgent(uint32_t robot, AgentBinding& binding);

  // Process id recorded for the robot (0: none). For tests and diagnostics.
  uint32_t AgentProcessId(uint32_t robot);

 private:
  using Clock = std::chrono::steady_clock;
  enum class ProbeAnswer { kAnswered, kBusy, kSilent };

  struct AgentEntry {
    std::mutex launchMutex;  // held by the thread launching for this robot
    uint32_t processId = 0;
    std::shared_ptr<platform::ChildProcess> process;
    uint64_t attempts = 0;  // counts launch attempts, to notice another thread's
    bool lastAttemptFailed = false;
    uint32_t backoffMs = 0;
    Clock::time_point retryAfter{};
  };
  struct AgentSnapshot {
    uint32_t processId = 0;
    std::shared_ptr<platform::ChildProcess> process;
    uint64_t attempts = 0;
    bool lastAttemptFailed = false;
  };

  std::shared_ptr<AgentEntry> EntryFor(uint32_t robot);
  AgentSnapshot Snapshot(uint32_t robot);
  bool BindTo(const AgentSnapshot& agent, AgentBinding& binding);
  ProbeAnswer Probe(AgentBinding& binding, Clock::time_point deadline) const;
  bool AwaitBackoff(const AgentEntry& entry);
  void RecordAttempt(AgentEntry& entry, bool succeeded);
  // Sleeps `wait` unless the registry closes first; false when it is closed.
  bool Pause(Clock::duration wait);
  bool Closing();
  static bool Alive(const AgentSnapshot& agent);

  const std::string agentProgram_;
  const AgentTiming timing_;
  std::mutex mutex_;  // guards the two maps, every entry's agent fields and closing_
  std::condition_variable closingChanged_;
  bool closing_ = false;
  std::atomic<int> callsInside_{0};
  std::map<uint32_t, std::shared_ptr<AgentEntry>> agents_;
  std::map<uint32_t, std::vector<int32_t>> drives_;
};

}  // namespace qlx::proxy
