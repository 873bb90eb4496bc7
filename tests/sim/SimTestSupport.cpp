#include "SimTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "gtest/gtest.h"
#include "platform/process.h"
#include "tests/support/Files.h"

namespace simtest {

namespace ts = qlx::testsupport;

const char* const kUnset = "\x01(unset)";

namespace {

constexpr char kTurnVariable[] = "QLX_SIMTEST_CHILD";     // the child's turn in its case
constexpr char kFolderVariable[] = "QLX_SIMTEST_FOLDER";  // the case's TempJournal folder
constexpr int kTurnNeverCame = 125;

// The turn this process runs as a child, else 0.
int OwnTurn() {
  static const int turn = [] {
    const char* value = std::getenv(kTurnVariable);
    return value != nullptr ? std::atoi(value) : 0;
  }();
  return turn;
}

int& TurnsTaken() {
  static int turns = 0;
  return turns;
}

// Numbers the children of the running case from 1, in the case and in its
// children alike.
int NextTurn() { return ++TurnsTaken(); }

std::string& CaseFolder() {
  static std::string folder;
  return folder;
}

// The failures `result` holds from part `first` on, one per line.
std::string Failures(const testing::TestResult& result, int first) {
  std::string text;
  for (int i = first; i < result.total_part_count(); ++i) {
    const testing::TestPartResult& part = result.GetTestPartResult(i);
    if (!part.failed()) continue;
    text += std::string(part.file_name() != nullptr ? part.file_name() : "?") + ":" +
            std::to_string(part.line_number()) + ": " + part.message() + "\n";
  }
  return text;
}

// In the child: runs the body, tells what failed in it and ends the process.
[[noreturn]] void RunBody(const std::function<void()>& body) {
  const testing::TestResult& result =
      *testing::UnitTest::GetInstance()->current_test_info()->result();
  const int before = result.total_part_count();
  body();
  const std::string failures = Failures(result, before);
  std::fputs(failures.c_str(), stderr);
  std::fflush(nullptr);
  std::_Exit(failures.empty() ? 0 : 1);
}

// Counts each run of a case's children afresh (a case may run again, with
// --gtest_repeat). A child whose case ended before its turn came (the case
// took another way in the child) fails instead of passing with the case.
class Turns : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { TurnsTaken() = 0; }
  void OnTestEnd(const testing::TestInfo& info) override {
    if (!InChild()) return;
    std::fprintf(stderr, "the case ended before child %d's turn\n%s", OwnTurn(),
                 Failures(*info.result(), 0).c_str());
    std::fflush(nullptr);
    std::_Exit(kTurnNeverCame);
  }
};

const bool kGuarded = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new Turns);
  return true;
}();

}  // namespace

bool InChild() { return OwnTurn() != 0; }

Child::Child(const Settings& settings, const std::string& journal,
             const std::function<void()>& body)
    : number_(NextTurn()) {
  if (InChild()) {
    if (number_ == OwnTurn()) RunBody(body);
    return;
  }
  const testing::TestInfo& info = *testing::UnitTest::GetInstance()->current_test_info();
  ts::ProgramRun run;
  run.program = qlx::platform::ExecutablePath();
  run.args = {std::string("--gtest_filter=") + info.test_suite_name() + "." + info.name()};
  // Its own settings only; and no report files of the test's own.
  run.dropPrefixes = {"QLX_SIM_", "QLX_SIMTEST_", "GTEST_OUTPUT"};
  run.env["QLX_SIM_STATE"] = "";
  for (const auto& [name, value] : settings) {
    if (value == kUnset) {
      run.env.erase(name);
      run.dropPrefixes.push_back(name);
    } else {
      run.env[name] = value;
    }
  }
  if (!journal.empty()) run.env["QLX_SIM_JOURNAL"] = journal;
  if (!CaseFolder().empty()) run.env[kFolderVariable] = CaseFolder();
  run.env[kTurnVariable] = std::to_string(number_);
  errors_ = std::make_unique<ts::TempFolder>("simchild-");
  ts::BackgroundStreams streams;
  streams.errorFile = errors_->File("errors.txt");
  program_ = std::make_unique<ts::BackgroundProgram>(run, streams);
}

Child::~Child() = default;

ChildResult Child::Wait(int waitMs) {
  ChildResult result;
  if (InChild()) {  // a child skipped in another child: as if it went well
    result.exited = true;
    result.exitCode = 0;
    return result;
  }
  if (!program_->Started()) {
    std::cout << "child " << number_ << " of the case did not start\n";
    return result;
  }
  const ts::Ending ending = program_->WaitForExit(waitMs);
  if (ending.ended) {
    result.exited = ending.exited;
    result.exitCode = ending.exitCode;
  } else {
    result.stillRunning = true;
    program_->Kill();
  }
  ShowErrors(result);
  return result;
}

void Child::Kill() {
  if (program_ != nullptr) program_->Kill();
}

void Child::ShowErrors(const ChildResult& result) const {
  if (result.exited && result.exitCode == 0) return;
  const std::string errors = ts::ReadFile(errors_->File("errors.txt"));
  if (!errors.empty()) std::cout << "child " << number_ << " of the case wrote:\n" << errors;
}

ChildResult RunChild(const Settings& settings, const std::string& journal,
                     const std::function<void()>& body, int waitMs) {
  Child child(settings, journal, body);
  return child.Wait(waitMs);
}

RobotStatus2 Status(int32_t robot) {
  RobotStatus2 status{};
  EXPECT_EQ(PTRobot_GetRobotStatus2(robot, &status), 0u);
  return status;
}

std::string ErrorText(uint32_t code) {
  char16_t text[400] = {};
  EXPECT_EQ(PTRobot_GetErrorString(0, static_cast<int32_t>(code), text, 400, 0), 0u);
  std::string narrow;
  for (const char16_t* c = text; *c; ++c) narrow += static_cast<char>(*c);
  return narrow;
}

void ExpectStateFileRefused(const std::string& path, const std::string& why) {
  const auto result = RunChild({{"QLX_SIM_STATE", path}}, "", [&] {
    EXPECT_EQ(PTRobot_Initialize(), qlx::sim::kErrSetup);
    int32_t robots[10];
    int32_t count = 10;
    EXPECT_EQ(PTRobot_EnumRobots(robots, &count), qlx::sim::kErrSetup);
    EXPECT_NE(ErrorText(qlx::sim::kErrSetup).find(path + " " + why), std::string::npos)
        << ErrorText(qlx::sim::kErrSetup);
  });
  EXPECT_EQ(result.exitCode, 0) << path;
}

TempJournal::TempJournal() {
  if (InChild()) {
    const char* folder = std::getenv(kFolderVariable);
    folder_ = folder != nullptr ? folder : "";
    return;
  }
  own_ = std::make_unique<ts::TempFolder>("simtest-");
  folder_ = own_->Path();
  CaseFolder() = folder_;
}

TempJournal::~TempJournal() {
  if (own_ != nullptr) CaseFolder().clear();
}

}  // namespace simtest
