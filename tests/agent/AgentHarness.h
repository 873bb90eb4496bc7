#pragma once
// Runs a real Kestrane.exe for a test: copies the agent and the robot
// simulator into a private program folder, starts it with the simulator's
// settings, waits until it answers, and reads what it left behind (the
// simulator's call journal, the agent's log file). The same on every system;
// only the starter's token (a pipe the test holds) is POSIX's alone.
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

// The hand-written RPC client.
using namespace qlx::rpctest;

using Settings = std::map<std::string, std::string>;

// The arguments of a journal line of PTRobot_SetupDebugging.
struct DebugSetup {
  std::string debugFile;
  std::string level;
  std::string traceFile;
};
// Reads them from `line`; false when it is no such line.
bool ReadDebugSetup(const std::string& line, DebugSetup& setup);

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
  int Pid() const { return pid_; }
  std::u16string Endpoint() const;
  std::string EndpointName() const;

  // A fresh binding to this agent; freed by the harness.
  qlx::platform::RpcBinding Bind();
  // A connection to this agent for messages written by hand.
  std::unique_ptr<RawRpcConnection> ConnectRaw() const;

  // Journal lines of this agent's process, without the pid.
  std::vector<std::string> Journal() const;
  // Lines of the agent's log files, each without its line end.
  std::vector<std::string> LogLines() const;
  // The text after ")] " of the last record of `function`, or "" if none.
  std::string LastRecordOf(const std::string& function) const;

  // Waits up to 3 s for a record that contains `text`.
  bool WaitForRecord(const std::string& text) const;

  // True when `path`, a file name as the agent handed it to the vendor
  // library, is the file `name` in the folder `relative` ("" for the program
  // folder itself) of the agent's program folder. The agent writes folders
  // as its system names them (on Windows with a drive and backslashes).
  bool NamesFileIn(const std::string& path, const std::string& relative,
                   const std::string& name) const;

  // Kills the agent and waits for it; how it ended.
  qlx::testsupport::Ending Kill();
  // Waits up to `ms` for the agent to end by itself; how it ended.
  qlx::testsupport::Ending WaitForExit(int ms);

  // The agent's program folder.
  const std::string& Folder() const { return folder_.Path(); }

#if !defined(_WIN32)
  std::string SocketPath() const;
  // Closes the write end of the parent-death pipe (as if the starter died).
  void DropParentPipe();
#endif

 private:
  void Start(const Settings& settings);

  qlx::testsupport::TempFolder folder_{"qlx-agent-test-"};
  std::string journal_;
  std::unique_ptr<qlx::testsupport::BackgroundProgram> agent_;
  int pid_ = -1;
  int parentPipe_ = -1;  // POSIX: the starter's end of the token pipe
  bool ready_ = false;
  std::atomic<bool> ended_{false};
  std::vector<qlx::platform::RpcBinding> bindings_;
};

}  // namespace agent_test
