#pragma once
// Running code of the test itself in a forked child, for cases whose
// settings are read once per process or that must survive a crash. POSIX
// only: Windows has no fork.
#include <functional>
#include <string>

namespace qlx::testsupport {

struct ChildOutcome {
  bool exited = false;    // ended by itself through exit
  int exitCode = -1;      // its exit code, -1 when it did not exit
  bool timedOut = false;  // killed after the wait ran out
  int signal = 0;         // the signal that ended it, else 0
};

struct ChildOptions {
  int waitMs = 30000;  // generous bound, then the child is killed
  // Working folder the child enters before it runs `body` (and before it
  // gives up its rights); empty: the caller's.
  std::string folder;
  // Gives up the superuser's rights (kUnprivilegedUser) before `body`.
  bool unprivileged = false;
};

// Forks; the child runs `body` and exits with its result. The parent waits
// for it as `options` say.
ChildOutcome RunInChild(const std::function<int()>& body, const ChildOptions& options = {});

// Half of RunInChild, for children that run side by side: the child's id,
// or -1 when fork failed.
int StartChild(const std::function<int()>& body, const ChildOptions& options = {});
// Waits up to `waitMs` (0: not at all) for the child, then kills it; reaps it.
ChildOutcome WaitChild(int pid, int waitMs);

// True when the system's process list shows `pid` (a zombie included).
bool ProcessListed(int pid);

// Forks a child that waits, made to take `pid` as its id (needs the right to
// set the namespace's last pid); the child's id, or -1 when that is not
// possible. For cases of an id that another process has taken over.
int ForkDecoyWithPid(int pid);

// RunInChild with the default options: the exit code, -1 when the child did
// not exit normally.
int InChild(int (*body)());

}  // namespace qlx::testsupport
