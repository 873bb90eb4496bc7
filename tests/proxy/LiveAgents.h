#pragma once
// Real agents (Kestrane.exe) over the simulated vendor library for the
// registry's cases, with the journal that tells which calls they received.
#include <sstream>
#include <string>

#include "ProxyTestSupport.h"
#include "gtest/gtest.h"
#include "sim/robot/SimRobot.h"

namespace qlx::proxytest {

inline const std::string kAgent = QLX_BIN_DIR "/Kestrane.exe";
inline const int32_t kRobot = sim::RobotHandle(0);

// Lines of `text` that hold `holding` (every line when it is empty).
inline size_t LineCount(const std::string& text, const std::string& holding = "") {
  std::istringstream lines(text);
  size_t count = 0;
  for (std::string line; std::getline(lines, line);)
    count += line.find(holding) != std::string::npos;
  return count;
}

class LiveAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSimulatorSettings();
    SetOwnVariable("QLX_SIM_JOURNAL", dir_.File("journal"));
    SetOwnVariable("QLX_SIM_ROBOTS", "1");
  }
  void TearDown() override {
    ResetSimulatorSettings();
    SetOwnVariable("QLX_SIM_JOURNAL", "");
    SetOwnVariable("QLX_SIM_ROBOTS", "1");
  }
  size_t JournalCalls(const std::string& function) const {
    return LineCount(ReadFile(dir_.File("journal")), " " + function + "(");
  }
  TempDir dir_;
};

}  // namespace qlx::proxytest
