#include "AgentHarness.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "RawClient.h"
#include "agent/AgentPaths.h"
#include "agent/AgentRpc.h"
#include "platform/child_process.h"
#include "tests/support/Files.h"

namespace agent_test {

namespace fs = std::filesystem;
using namespace qlx::platform;

namespace {

void CopyProgram(const std::string& folder) {
  for (const char* file : {"Kestrane.exe", "PTRobot.dll"})
    fs::copy_file(fs::path(QLX_BIN_DIR) / file, fs::path(folder) / file,
                  fs::copy_options::overwrite_existing);
}

}  // namespace

AgentHarness::AgentHarness(const Settings& settings) {
  CopyProgram(Folder());
  journal_ = folder_.File("journal.txt");
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  parentPipe_ = pipeEnds[1];
  qlx::testsupport::ProgramRun run;
  run.program = folder_.File("Kestrane.exe");
  run.dropPrefixes = {"QLX_SIM_", qlx::platform::kParentDeathFdVariable};
  run.env = settings;
  // The simulator's state stays in the agent unless the settings name a file.
  if (settings.count("QLX_SIM_STATE") == 0) run.env["QLX_SIM_STATE"] = "";
  run.env["QLX_SIM_JOURNAL"] = journal_;
  run.env[qlx::platform::kParentDeathFdVariable] = std::to_string(pipeEnds[0]);
  qlx::testsupport::BackgroundStreams streams;
  streams.inherited = pipeEnds[0];  // the agent inherits the read end
  agent_ = std::make_unique<qlx::testsupport::BackgroundProgram>(run, streams);
  close(pipeEnds[0]);
  pid_ = agent_->Pid();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    if (WaitForExit(0).ended) break;
    try {
      RPC_Probe(Bind());
      ready_ = WaitForRecord("RpcServerListen success ");
      break;
    } catch (const RpcException&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

AgentHarness::~AgentHarness() {
  for (auto& binding : bindings_) RpcFreeBinding(&binding);
  Kill();
  if (parentPipe_ >= 0) close(parentPipe_);
}

std::u16string AgentHarness::Endpoint() const {
  return qlx::agent::AgentEndpoint(static_cast<uint32_t>(pid_));
}

std::string AgentHarness::SocketPath() const {
  const std::u16string endpoint = Endpoint();
  return SocketPathOf(std::string(endpoint.begin(), endpoint.end()));
}

RpcBinding AgentHarness::Bind() {
  char16_t* text = nullptr;
  RpcBinding binding = nullptr;
  RpcComposeStringBinding(u"ncalrpc", Endpoint().c_str(), &text);
  RpcBindingFromString(text, &binding);
  RpcFreeString(&text);
  bindings_.push_back(binding);
  return binding;
}

std::vector<std::string> AgentHarness::Journal() const {
  std::vector<std::string> lines;
  std::ifstream in(journal_);
  std::string prefix = std::to_string(pid_) + " ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

std::vector<std::string> AgentHarness::LogLines() const {
  std::vector<std::string> lines;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_.File("Log"), error)) {
    const std::vector<std::string> file = qlx::testsupport::ReadLines(entry.path().string());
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
    size_t end = line.find(")] ", at);
    if (end != std::string::npos) found = line.substr(end + 3);
  }
  return found;
}

bool AgentHarness::WaitForRecord(const std::string& text) const {
  for (int attempt = 0; attempt < 300; ++attempt) {
    for (const auto& line : LogLines())
      if (line.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

qlx::testsupport::Ending AgentHarness::Kill() {
  if (pid_ <= 0 || ended_.exchange(true)) return {};
  const qlx::testsupport::Ending ending = agent_->Kill();
  RpcRemoveEndpoint(Endpoint().c_str());
  return ending;
}

qlx::testsupport::Ending AgentHarness::WaitForExit(int ms) {
  if (pid_ <= 0 || ended_) return {};
  const qlx::testsupport::Ending ending = agent_->WaitForExit(ms);
  if (ending.ended) ended_ = true;
  return ending;
}

void AgentHarness::DropParentPipe() {
  if (parentPipe_ >= 0) close(parentPipe_);
  parentPipe_ = -1;
}

}  // namespace agent_test
