#pragma once
// Runs a real Kestrane.exe for a test: copies the agent and the robot
// simulator into a private program folder, starts it with the simulator's
// settings, waits until it answers, and reads what it left behind (the
// simulator's call journal, the agent's log file, the endpoint file).
#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RawClient.h"
#include "platform/rpc.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/TempFolder.h"

namespace agent_test {

// The hand-written RPC client and the socket paths of the run time.
using namespace qlx::rpctest;

using Settings = std::map<std::string, std::string>;

class AgentHarness {
 public:
  // Starts an agent with the simulator settings `settings` (QLX_SIM_*);
  // the journal always goes to the harness's own file.
  explicit AgentHarness(const Settings& settings = {});
  ~AgentHarness();
  AgentHarness(const AgentHarness&) = delete;
  AgentHarness& operator=(const AgentHarness&) = delete;

  // True once the agent answered a probe and logged that it listens.
  bool Ready() const { return ready_; }
  pid_t Pid() const { return pid_; }
  std::u16string Endpoint() const;
  std::string SocketPath() const;

  // A fresh binding to this agent; freed by the harness.
  qlx::platform::RpcBinding Bind();

  // Journal lines of this agent's process, without the pid.
  std::vector<std::string> Journal() const;
  // Lines of the agent's log files, each without its line end.
  std::vector<std::string> LogLines() const;
  // The text after ")] " of the last record of `function`, or "" if none.
  std::string LastRecordOf(const std::string& function) const;

  // Waits up to 3 s for a record that contains `text`.
  bool WaitForRecord(const std::string& text) const;

  // Kills the agent and waits for it; how it ended.
  qlx::testsupport::Ending Kill();
  // Waits up to `ms` for the agent to end by itself; how it ended.
  qlx::testsupport::Ending WaitForExit(int ms);

  // Starts another process with the same folder and settings; for tests of
  // several agents.
  const std::string& Folder() const { return folder_.Path(); }

  // Closes the write end of the parent-death pipe (as if the starter died).
  void DropParentPipe();

 private:
  qlx::testsupport::TempFolder folder_{"qlx-agent-test-"};
  std::string journal_;
  std::unique_ptr<qlx::testsupport::BackgroundProgram> agent_;
  pid_t pid_ = -1;
  int parentPipe_ = -1;
  bool ready_ = false;
  std::atomic<bool> ended_{false};
  std::vector<qlx::platform::RpcBinding> bindings_;
};

}  // namespace agent_test
