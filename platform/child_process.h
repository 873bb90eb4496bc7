#pragma once
// Child processes that the caller starts, watches and ends itself: a program
// started without arguments, without a window or terminal of the caller's,
// holding nothing of the caller's but its environment, working directory and
// one token that tells it whether its starter still lives.
//
// Starter-death contract (what a started program relies on):
// - The environment variable QLX_AGENT_PARENT_FD holds, in decimal, the token
//   the child inherits. On POSIX it is the number of a descriptor: the read
//   end of a pipe whose only write end stays in the starting process
//   (close-on-exec, so no other program the caller starts inherits it). On
//   Windows it is the value of an inherited handle of the starting process
//   that may only be waited on. Any QLX_AGENT_PARENT_FD of the caller's own
//   environment is replaced.
// - POSIX: nothing is ever written into the pipe. When a read on the
//   descriptor returns end of file (0) or fails with an error other than
//   EINTR/EAGAIN, the starting process has died (or has let the child go).
//   Windows: the handle is signalled when the starting process has ended.
//   Either way the child must then end itself promptly; WaitForStarterEnd
//   does the waiting.
// - The child must not pass the token on to programs it starts.
// - Windows: every child also belongs to a job of the starting process that
//   ends it when the last handle of the job closes, that is when the starting
//   process ends in whatever way (or unloads the library that started it).
// Standard input, output and error of the child are the null device.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlx::platform {

// Name of the environment variable that carries the starter's token.
constexpr const char* kParentDeathFdVariable = "QLX_AGENT_PARENT_FD";

// Starts `program` (a full path) without arguments in a new session (on
// Windows: a new console without a window, in the starter's job). The child
// gets the caller's environment plus QLX_AGENT_PARENT_FD, the caller's working
// directory, and no other descriptor of the caller. The process is held by a
// handle from the moment it is created, so its id can never be confused with a
// later process that reuses it. Reaps only this child; needs no SIGCHLD handler
// and works when the caller ignores SIGCHLD.
class ChildProcess {
 public:
  // Starts the program; null when it cannot be started (missing file, not
  // executable, out of resources). Success means the program image was loaded.
  // `settings` ("NAME=value") are added to the child's environment, each
  // replacing a variable of the same name.
  static std::unique_ptr<ChildProcess> Launch(const std::string& program,
                                              const std::vector<std::string>& settings = {});

  // Ends the child if it still runs (as Terminate), then releases every handle.
  // POSIX waits briefly for the child to go and reaps it; Windows does not
  // wait (a library may destroy its children while the loader lock is held).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's process id as the system numbered it at the launch.
  uint32_t Id() const { return id_; }

  // True while the child runs. A child that has ended is reaped here and is
  // never reported alive again (a zombie does not count as alive).
  bool IsAlive();

  // Kills the child through its handle (SIGKILL; on Windows TerminateProcess
  // with exit code 1) and drops the parent-death pipe, without waiting. Does
  // nothing for a child already reaped, so a process that has since taken over
  // the id is never signalled; nor does a copy of this handle in a process
  // forked from the launcher signal. True when the child had not been reaped:
  // until this handle reaps it, its id still names it (or its remains), so
  // resources named after the id are still the child's.
  bool Terminate();

  // Waits up to `timeout_ms` for the child to end and reaps it; true when it
  // has ended.
  bool WaitForExit(int timeout_ms);

 private:
  // The system's handles of the child, one definition per backend. Several
  // threads may ask and terminate at once; the handles stay until the
  // destructor.
  struct State;
  ChildProcess(uint32_t id, std::unique_ptr<State> state);

  uint32_t id_;
  std::unique_ptr<State> state_;
};

// True when a process with id `pid` exists and has not ended (a zombie does not
// count), looked up in the system's process list. For processes the caller does
// not hold a ChildProcess of.
bool IsProcessAlive(uint32_t pid);

// In a program started by ChildProcess::Launch: waits up to `timeout_ms`
// (negative: without a limit) for the starting process to end (or, on POSIX,
// to let the child go). True once it has; false when the time ran out or the
// program holds no token of its starter (QLX_AGENT_PARENT_FD unset or not a
// token). The first call also keeps the token from programs this one starts.
bool WaitForStarterEnd(int32_t timeout_ms);

}  // namespace qlx::platform
