/*
 * Builds and drives one agent process per harness. The constructor copies the agent and its
 * simulator library into a private temporary folder, drops a marker file there, and starts the
 * program with the simulator settings and a journal path. It then probes over RPC until the agent
 * answers or ten seconds pass. Journal, LogLines, LastRecordOf and WaitForRecord read back what
 * the agent wrote. Bindings made by Bind are kept and freed in the destructor before Kill ends the
 * process, and ended_ stops Kill and WaitForExit from acting twice on an agent already gone.
 */
#include "AgentHarness.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/AgentPaths.h"
#include "agent/AgentRpc.h"
#include "platform/child_process.h"
#include "tests/support/Files.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace agent_test {

namespace fs = std::filesystem;
using namespace qlx::platform;

namespace {

// Overwrites earlier copies, so the folder always holds the files as they are now in QLX_BIN_DIR.
void CopyProgram(const std::string& folder) {
  for (const char* file : {"Kestrane.exe", "PTRobot.dll"})
    fs::copy_file(fs::path(QLX_BIN_DIR) / file, fs::u8path(folder) / file,
                  fs::copy_options::overwrite_existing);
}

// A file whose name only this program folder holds: a folder the agent names
// is this one when the file is found in it.
std::string MarkerName(const std::string& folder) {
  // The folder's own last name plus ".here": a folder "/tmp/x1" gives "x1.here".
  return fs::u8path(folder).filename().u8string() + ".here";
}

#if !defined(_WIN32)
// The starter's token on POSIX: the agent inherits the read end of a pipe
// whose write end the harness holds; the write end is returned (-1: none).
int GiveStarterToken(qlx::testsupport::ProgramRun& run,
                     qlx::testsupport::BackgroundStreams& streams) {
  int ends[2];
  // If pipe2 fails, -1 comes back with run and streams untouched, and Start then gives up without
  // launching.
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  // The agent finds the inherited read end by the descriptor number in this variable.
  run.env[kParentDeathFdVariable] = std::to_string(ends[0]);
  streams.inherited = ends[0];
  return ends[1];
}
#endif

}  // namespace

bool ReadDebugSetup(const std::string& line, DebugSetup& setup) {
  const std::string start = "PTRobot_SetupDebugging(\"";
  const std::string end = "\")";
  // The prefix must open the line and the suffix close it; the size check keeps compare from
  // starting before the line's first character.
  if (line.rfind(start, 0) != 0 || line.size() < start.size() + end.size() ||
      line.compare(line.size() - end.size(), end.size(), end) != 0)
    return false;
  const std::string inside = line.substr(start.size(), line.size() - start.size() - end.size());
  // Example: inside `D", 4, "T` has the first `", ` at 1 and the last `, "` at 5, giving debugFile
  // "D", level "4" and traceFile "T". For `A", "B` both separators overlap (1 and 2), and the
  // bound check rejects it.
  const size_t afterDebug = inside.find("\", ");
  const size_t beforeTrace = inside.rfind(", \"");
  if (afterDebug == std::string::npos || beforeTrace == std::string::npos ||
      beforeTrace < afterDebug + 3)
    return false;
  setup.debugFile = inside.substr(0, afterDebug);
  setup.level = inside.substr(afterDebug + 3, beforeTrace - afterDebug - 3);
  setup.traceFile = inside.substr(beforeTrace + 3);
  return true;
}

AgentHarness::AgentHarness(const Settings& settings) {
  CopyProgram(Folder());
  // Creates the empty marker that NamesFileIn looks for; journal_ is set next because Start passes
  // it to the agent.
  std::ofstream(fs::u8path(folder_.File(MarkerName(Folder()))));
  journal_ = folder_.File("journal.txt");
  Start(settings);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // pid_ stays -1 when Start gave up, so the loop never runs and Ready stays false.
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    // A zero wait only polls; an agent that already exited ends the loop with ready_ false.
    if (WaitForExit(0).ended) break;
    try {
      // Each attempt makes a new binding, and that binding stays in bindings_ until the destructor
      // frees it.
      RPC_Probe(Bind());
      // Answering the probe is not enough: ready_ also needs the agent's listen record, waited for
      // up to 3 s.
      ready_ = WaitForRecord("RpcServerListen success ");
      break;
    } catch (const RpcException&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

void AgentHarness::Start(const Settings& settings) {
  qlx::testsupport::ProgramRun run;
  run.program = folder_.File("Kestrane.exe");
  run.dropPrefixes = {"QLX_SIM_", kParentDeathFdVariable};
  run.env = settings;
  // The simulator's state stays in the agent unless the settings name a file.
  if (settings.count("QLX_SIM_STATE") == 0) run.env["QLX_SIM_STATE"] = "";
  // Set after settings are copied in, so a QLX_SIM_JOURNAL among the settings is always replaced.
  run.env["QLX_SIM_JOURNAL"] = journal_;
  qlx::testsupport::BackgroundStreams streams;
#if !defined(_WIN32)
  parentPipe_ = GiveStarterToken(run, streams);
  // Without a token pipe agent_ stays null and pid_ stays -1.
  if (parentPipe_ < 0) return;
#endif
  agent_ = std::make_unique<qlx::testsupport::BackgroundProgram>(run, streams);
#if !defined(_WIN32)
  // After the launch the harness drops its copy of the read end and keeps only the write end.
  close(streams.inherited);
#endif
  pid_ = agent_->Pid();
}

AgentHarness::~AgentHarness() {
  // Bindings are freed while the agent still runs, then the process is ended.
  for (auto& binding : bindings_) RpcFreeBinding(&binding);
  Kill();
#if !defined(_WIN32)
  DropParentPipe();
#endif
}

std::u16string AgentHarness::Endpoint() const {
  return qlx::agent::AgentEndpoint(static_cast<uint32_t>(pid_));
}

std::string AgentHarness::EndpointName() const {
  const std::u16string endpoint = Endpoint();
  // Copies each UTF-16 unit into one char, which keeps the text as it is for a plain ASCII
  // endpoint.
  return std::string(endpoint.begin(), endpoint.end());
}

RpcBinding AgentHarness::Bind() {
  char16_t* text = nullptr;
  RpcBinding binding = nullptr;
  RpcComposeStringBinding(u"ncalrpc", Endpoint().c_str(), &text);
  RpcBindingFromString(text, &binding);
  RpcFreeString(&text);
  // Kept so that the destructor frees it; callers must not free it themselves.
  bindings_.push_back(binding);
  return binding;
}

std::unique_ptr<RawRpcConnection> AgentHarness::ConnectRaw() const {
  return std::make_unique<RawRpcConnection>(EndpointName(), kRawWaitMs);
}

std::vector<std::string> AgentHarness::Journal() const {
  std::vector<std::string> lines;
  std::ifstream in(fs::u8path(journal_));
  // A journal line "4321 PTRobot_Initialize()" of pid 4321 comes back as "PTRobot_Initialize()";
  // lines of any other pid are skipped.
  std::string prefix = std::to_string(pid_) + " ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

std::vector<std::string> AgentHarness::LogLines() const {
  std::vector<std::string> lines;
  std::error_code error;
  // The error_code overload makes a missing Log folder yield no lines instead of throwing.
  for (const auto& entry : fs::directory_iterator(fs::u8path(folder_.File("Log")), error)) {
    const std::vector<std::string> file = qlx::testsupport::ReadLines(entry.path().u8string());
    lines.insert(lines.end(), file.begin(), file.end());
  }
  return lines;
}

std::string AgentHarness::LastRecordOf(const std::string& function) const {
  std::string found;
  std::string marker = "[" + function + " (";
  for (const auto& line : LogLines()) {
    size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    // The last matching line wins: "[INFO] [RPC_X (12)] Robot:1" gives "Robot:1" for function
    // RPC_X.
    size_t end = line.find(")] ", at);
    if (end != std::string::npos) found = line.substr(end + 3);
  }
  return found;
}

bool AgentHarness::WaitForRecord(const std::string& text) const {
  // 300 rounds of 10 ms give about 3 s, plus the time spent reading the logs.
  for (int attempt = 0; attempt < 300; ++attempt) {
    for (const auto& line : LogLines())
      if (line.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool AgentHarness::NamesFileIn(const std::string& path, const std::string& relative,
                               const std::string& name) const {
  const fs::path named = fs::u8path(path);
  if (named.filename().u8string() != name) return false;
  fs::path folder = named.parent_path();
  if (!relative.empty()) {
    if (folder.filename().u8string() != relative) return false;
    folder = folder.parent_path();
  }
  std::error_code error;
  // Compares no path spelling: "/tmp/x1/Log/a.dbg" with relative "Log" and name "a.dbg" matches
  // when "/tmp/x1/x1.here" exists.
  return fs::exists(folder / fs::u8path(MarkerName(Folder())), error);
}

qlx::testsupport::Ending AgentHarness::Kill() {
  // exchange lets only the first caller, from any thread, kill the agent; later calls return a
  // default Ending.
  if (pid_ <= 0 || ended_.exchange(true)) return {};
  const qlx::testsupport::Ending ending = agent_->Kill();
  RpcRemoveEndpoint(Endpoint().c_str());
  return ending;
}

qlx::testsupport::Ending AgentHarness::WaitForExit(int ms) {
  // Once ended_ is set, by Kill or an earlier wait, a default Ending comes back instead of asking
  // the process again.
  if (pid_ <= 0 || ended_) return {};
  const qlx::testsupport::Ending ending = agent_->WaitForExit(ms);
  if (ending.ended) ended_ = true;
  return ending;
}

#if !defined(_WIN32)
std::string AgentHarness::SocketPath() const { return SocketPathOf(EndpointName()); }

void AgentHarness::DropParentPipe() {
  // Can be called again: after the first call parentPipe_ is -1 and nothing more is closed.
  if (parentPipe_ >= 0) close(parentPipe_);
  parentPipe_ = -1;
}
#endif

}  // namespace agent_test
