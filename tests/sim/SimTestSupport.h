#pragma once
// Runs simulator cases in children with settings of their own, since the
// simulator reads its settings once per process. A child is this test
// program started again for the running case alone: the case runs from its
// start up to the child's turn (the children before it are skipped), runs
// the child's body there and ends the process. Code of a case before a
// child thus runs in the child as well: it must be fit to run twice, or ask
// InChild(). The same on every system, and no wait is without a bound.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/robot/SimRobot.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/TempFolder.h"
#include "vendor/PTRobotApi.h"

namespace simtest {

// Variables of a child's environment, in order.
using Settings = std::vector<std::pair<std::string, std::string>>;

// A value of Settings that leaves the variable out of the child's environment.
extern const char* const kUnset;

struct ChildResult {
  bool exited = false;
  int exitCode = -1;
  bool stillRunning = false;  // killed after the wait ran out
};

// True in a child process, which runs one body of its case and ends.
bool InChild();

// A child that runs beside the case. Its environment has QLX_SIM_JOURNAL set
// to `journal` (when not empty), the variables of `settings`, QLX_SIM_STATE
// empty (state of its own) unless `settings` names it, and no other QLX_SIM_
// variable of the test's. The child runs `body` and exits 0, or 1 when a test
// assertion failed in it (what failed goes to its standard error, which the
// case prints when the child fails).
class Child {
 public:
  Child(const Settings& settings, const std::string& journal, const std::function<void()>& body);
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits up to `waitMs` ms for its end, then kills it.
  ChildResult Wait(int waitMs = 120000);
  // Kills it at once, as a crash would end it.
  void Kill();

 private:
  void ShowErrors(const ChildResult& result) const;

  int number_ = 0;  // its turn in the case
  std::unique_ptr<qlx::testsupport::TempFolder> errors_;
  std::unique_ptr<qlx::testsupport::BackgroundProgram> program_;
};

// A child run to its end, waited for up to `waitMs` ms, then killed.
ChildResult RunChild(const Settings& settings, const std::string& journal,
                     const std::function<void()>& body, int waitMs = 120000);

// The case's private temporary folder, with a journal file name in it. The
// case makes it and its children find it: one per case.
class TempJournal {
 public:
  TempJournal();
  ~TempJournal();
  TempJournal(const TempJournal&) = delete;
  TempJournal& operator=(const TempJournal&) = delete;

  std::string Path() const { return folder_ + "/journal.txt"; }
  const std::string& Folder() const { return folder_; }

 private:
  std::unique_ptr<qlx::testsupport::TempFolder> own_;  // null in a child
  std::string folder_;
};

// The simulator's status of `robot`, read in a child.
RobotStatus2 Status(int32_t robot = qlx::sim::RobotHandle(0));

// The simulator's error text of `code`, read in a child; ASCII.
std::string ErrorText(uint32_t code);

// A child with `path` as its state file fails every call, and its error text
// names the file followed by `why`.
void ExpectStateFileRefused(const std::string& path, const std::string& why);

}  // namespace simtest
