/*
 * Runs a callback in a forked child and reports how that child ended. StartChild forks, and the
 * child runs Prepare, then the body, then _exit. WaitChild polls for the child until a deadline,
 * and kills and reaps it when the time runs out. ForkDecoyWithPid steers the kernel's next pid so
 * that a waiting child occupies a chosen id.
 */
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/ForkedChild.h"
#include "tests/support/Processes.h"

namespace qlx::testsupport {

namespace {

bool Prepare(const ChildOptions& options) {
  if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) return false;
  // Rights are dropped only for the superuser; other users go on unchanged. The groups and the
  // group id change before the user id, because after setuid the process may no longer change
  // them.
  if (!options.unprivileged || geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedUser) == 0 &&
         setuid(kUnprivilegedUser) == 0;
}

}  // namespace

int StartChild(const std::function<int()>& body, const ChildOptions& options) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child == 0) {
    // 127 marks a child that could not enter its folder or drop its rights. _exit skips atexit
    // handlers and static destructors, which is why stdio buffers are flushed just before it.
    const int code = Prepare(options) ? body() : 127;
    std::fflush(nullptr);
    _exit(code);
  }
  return child;
}

ChildOutcome WaitChild(int child, int waitMs) {
  ChildOutcome outcome;
  // A failed fork (-1) gets the default outcome: not exited, exit code -1.
  if (child <= 0) return outcome;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timedOut = true;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  outcome.exited = WIFEXITED(status);
  outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

ChildOutcome RunInChild(const std::function<int()>& body, const ChildOptions& options) {
  return WaitChild(StartChild(body, options), options.waitMs);
}

int InChild(int (*body)()) { return RunInChild(body).exitCode; }

bool ProcessListed(int pid) {
  struct stat info;
  return stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

int ForkDecoyWithPid(int pid) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    // For pid 4000 the file gets 3999, so the next fork in the namespace should get 4000. When
    // another fork takes that id first, the try is repeated, up to 20 times.
    if (!(last << pid - 1 << std::flush)) return -1;
    last.close();
    const pid_t decoy = fork();
    if (decoy == 0) {
      for (;;) pause();
    }
    if (decoy == pid) return decoy;
    kill(decoy, SIGKILL);
    waitpid(decoy, nullptr, 0);
  }
  return -1;
}

}  // namespace qlx::testsupport
