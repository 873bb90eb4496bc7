#pragma once
// Runs simulator cases in forked children with their own settings.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempFolder.h"

namespace simtest {

using Settings = std::vector<std::pair<std::string, std::string>>;

struct ChildResult {
  bool exited = false;
  int exitCode = -1;
  bool stillRunning = false;  // killed after the wait ran out
};

// Forks; the child sets QLX_SIM_JOURNAL to `journal` (when not empty) and the
// QLX_SIM_<KEY> variables of `settings` (QLX_SIM_STATE is empty, for state of
// its own, unless `settings` names it), runs `body` and exits 0, or 1 when a
// test assertion failed in it. The parent waits up to `waitMs` ms, then kills it.
ChildResult RunChild(const Settings& settings, const std::string& journal,
                     const std::function<void()>& body, int waitMs = 30000);

// RunChild in two halves, for children that run side by side: the child's pid.
int StartChild(const Settings& settings, const std::string& journal,
               const std::function<void()>& body);
ChildResult WaitChild(int pid, int waitMs = 30000);

// A fresh journal file name in a private temporary folder.
class TempJournal {
 public:
  TempJournal() : folder_("simtest-") {}
  std::string Path() const { return folder_.File("journal.txt"); }
  const std::string& Folder() const { return folder_.Path(); }

 private:
  qlx::testsupport::TempFolder folder_;
};

}  // namespace simtest
