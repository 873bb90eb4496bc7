#include "sim/robot/SimCall.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "sim/robot/SimConfig.h"
#include "sim/robot/SimRobot.h"

namespace qlx::sim {

namespace {

// Takes the journal's lock that every writer takes, creating the journal
// as an append does when it is missing. The wait is bounded: a writer that
// froze holding it costs the order of the lines, not the call.
void LockJournal(const std::string& path, qlx::platform::FileLock& lock) {
  using qlx::platform::LockResult;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto pause = std::chrono::microseconds(20);
  for (LockResult result; (result = lock.TryLock(path, false)) != LockResult::kLocked;) {
    if (result == LockResult::kMissing) {
      qlx::platform::AppendToFile(path, "", 0);
    } else if (result != LockResult::kBusy || std::chrono::steady_clock::now() > deadline) {
      return;
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
  }
}

}  // namespace

// One write per line, one writer at a time: appends of several writers are
// not whole everywhere (Wine finds the file's end, then writes there), and
// an overwritten line is a lost call. A journal that cannot be written only
// loses the line.
void AppendJournalLine(const std::string& line) {
  std::string path;
  if (!qlx::platform::ReadEnvironmentVariable("QLX_SIM_JOURNAL", path) || path.empty()) return;
  const std::string whole = std::to_string(qlx::platform::CurrentProcessId()) + " " + line + "\n";
  static std::mutex threads;
  const std::lock_guard<std::mutex> turn(threads);
  qlx::platform::FileLock processes;
  LockJournal(path, processes);
  qlx::platform::AppendToFile(path, whole.data(), whole.size());
}

namespace {

std::mutex& ProblemLock() {
  static std::mutex lock;
  return lock;
}

std::string& ReportedProblem() {
  static std::string problem;
  return problem;
}

// Tells the user once, since the error text is not shown by every caller.
void WarnOnce(const std::string& problem) {
  static std::once_flag warned;
  std::call_once(warned, [&] { std::fprintf(stderr, "PTRobot simulator: %s\n", problem.c_str()); });
}

}  // namespace

std::string SetupProblem() {
  const SimConfig& config = Config();
  if (!config.problem.empty()) return "setting " + config.problem;
  std::lock_guard<std::mutex> hold(ProblemLock());
  return ReportedProblem();
}

void ReportSetupProblem(const std::string& problem) {
  {
    std::lock_guard<std::mutex> hold(ProblemLock());
    ReportedProblem() = problem;
  }
  WarnOnce(problem);
}

uint32_t ApplyInjectedFaults(const char* function) {
  const SimConfig& config = Config();
  const std::string name = function;
  if (name != "PTRobot_GetErrorString") {
    const std::string problem = SetupProblem();
    if (!problem.empty()) {
      WarnOnce(problem);
      return kErrSetup;
    }
  }
  if (config.delayMs > 0 && NamesFunction(config.delayFunction, name)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(config.delayMs));
  }
  if (NamesFunction(config.exitFunction, name)) std::_Exit(99);
  while (NamesFunction(config.hangFunction, name)) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return NamesFunction(config.failFunction, name) ? config.failResult : 0;
}

std::string JournalArg(int32_t value) { return std::to_string(value); }

std::string JournalArg(const char16_t* text) {
  if (text == nullptr) return "null";
  std::string quoted = "\"";
  for (const char c : qlx::platform::Utf16ToUtf8(text)) {
    switch (c) {
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

std::string JournalArg(char16_t* text) { return text == nullptr ? "null" : "out"; }

std::string JournalArg(PTOpenCloseFunction function) { return function == nullptr ? "null" : "fn"; }

}  // namespace qlx::sim
