#pragma once
// Velnor.dll with real agent processes (Kestrane.exe) over the simulated
// vendor library, whose journal tells which agent process got which call.
// Each case loads its own copy of the library from a folder of its own, and
// the agents that run from that folder are the case's agents.
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProxyTestSupport.h"
#include "VelnorLoader.h"
#include "gtest/gtest.h"
#include "platform/process_list.h"
#include "sim/robot/SimRobot.h"

namespace qlx::proxytest {

inline const std::string kBinDir = QLX_BIN_DIR;
constexpr uint32_t kNoAgent = 1000;
constexpr uint32_t kCallFailed = 1001;
constexpr uint32_t kNotSupported = 2000;

// Handles the simulated vendor library issues (robot i from 0).
inline const int32_t kRobotA = sim::RobotHandle(0);
inline const int32_t kRobotB = sim::RobotHandle(1);

class VelnorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX agents make their endpoints in the folder this names: the case's own.
    SetOwnVariable("XDG_RUNTIME_DIR", runtime_.Path());
    ResetSimulatorSettings();
    SetOwnVariable("QLX_SIM_JOURNAL", JournalPath());
    SetOwnVariable("QLX_SIM_ROBOTS", "4");
  }
  void TearDown() override {
    velnor_.reset();
    // A library still loaded after it was let go keeps its agents: end them
    // here so that the next case starts clean (the unload cases check the
    // library).
    for (int agent : RunningAgents()) KillAgent(agent);
    ResetSimulatorSettings();
    SetOwnVariable("QLX_SIM_JOURNAL", "");
    SetOwnVariable("XDG_RUNTIME_DIR", "");
  }

  // Loads Velnor.dll from a folder of this case's own that holds the proxy,
  // the agent and the simulator (without the agent when `withAgent` is false).
  const VelnorApi& Load(bool withAgent = true) {
    for (const char* file : {"Velnor.dll", "Kestrane.exe", "PTRobot.dll"}) {
      if (withAgent || std::string(file) == "Velnor.dll")
        CopyFile(kBinDir + "/" + file, folder_.File(file));
    }
    velnor_ = std::make_unique<VelnorLibrary>(folder_.File("Velnor.dll"));
    EXPECT_TRUE(velnor_->Loaded());
    return velnor_->Api();
  }
  void Unload() { velnor_.reset(); }

  // Agent processes started from the case's folder that still run.
  std::set<int> RunningAgents() const {
    std::set<int> agents;
    for (uint32_t pid : platform::ProcessesRunning(folder_.File("Kestrane.exe")))
      agents.insert(static_cast<int>(pid));
    return agents;
  }

  // Ends the agent `pid` if that id still belongs to one of this case's agents.
  bool KillAgent(int pid) const {
    return platform::KillProcessRunning(static_cast<uint32_t>(pid), folder_.File("Kestrane.exe"));
  }

  std::string JournalPath() const { return runtime_.File("journal"); }
  std::vector<JournalEntry> Journal(const std::string& function) const {
    std::vector<JournalEntry> entries;
    std::istringstream in(ReadFile(JournalPath()));
    std::string line;
    while (std::getline(in, line)) {
      JournalEntry entry;
      std::istringstream words(line);
      std::string call;
      if (!(words >> entry.pid) || !std::getline(words >> std::ws, call)) continue;
      if (!call.empty() && call.back() == '\r') call.pop_back();
      auto open = call.find('(');
      entry.function = call.substr(0, open);
      if (open != std::string::npos && call.back() == ')')
        entry.arguments = call.substr(open + 1, call.size() - open - 2);
      if (entry.function == function) entries.push_back(entry);
    }
    return entries;
  }
  // The process that served the last call of `function`, 0 when none did.
  int LastServer(const std::string& function) const {
    auto entries = Journal(function);
    return entries.empty() ? 0 : entries.back().pid;
  }

  TempDir runtime_;
  TempDir folder_;
  std::unique_ptr<VelnorLibrary> velnor_;
};

}  // namespace qlx::proxytest
