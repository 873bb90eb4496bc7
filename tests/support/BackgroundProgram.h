#pragma once
// A program that runs beside the test: the test talks to it over its standard
// input and output, signals or kills it, and waits for its end. Process
// groups, signals, inherited descriptors and other users exist on POSIX
// systems only; on Windows the program and what it starts share a job.
#include <memory>
#include <string>

#include "tests/support/Processes.h"

namespace qlx::testsupport {

struct BackgroundStreams {
  bool input = false;     // standard input a pipe for Send (else the null device)
  bool output = false;    // standard output a pipe for ReadUntil (else the null device)
  std::string errorFile;  // file that standard error goes to; empty: the null device
  int inherited = -1;     // a descriptor of the test that the program inherits as it is (POSIX)
};

// How a background program ended.
struct Ending {
  bool ended = false;   // false: still running when the wait ran out
  bool exited = false;  // ended by itself through exit
  int exitCode = -1;    // its exit code when it exited
  int signal = 0;       // the signal that ended it, else 0 (always 0 on Windows)
};

class BackgroundProgram {
 public:
  // Starts `run` (program, arguments, folder, environment, user; its
  // timeout is not used) in a process group of its own.
  BackgroundProgram(const ProgramRun& run, const BackgroundStreams& streams);
  // Kills the group if the program still runs, and reaps it.
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // True when the program image was loaded.
  bool Started() const { return pid_ > 0; }
  int Pid() const { return pid_; }

  // Writes `text` to its standard input; false when it cannot take it.
  bool Send(const std::string& text);
  void CloseInput();
  // What it writes to standard output up to and without `marker`; `found`
  // tells whether the marker came before `timeoutMs` passed or the output ended.
  std::string ReadUntil(const std::string& marker, int timeoutMs, bool* found);

  // Signals the program itself (not its group); nothing once it is reaped
  // (POSIX only).
  void Signal(int signal) const;
  // SIGKILL to its group (on Windows: ends its job), then reaps it.
  Ending Kill();
  // Waits up to `timeoutMs` for it to end and reaps it.
  Ending WaitForExit(int timeoutMs);

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  Ending ending_;
  std::string pending_;  // output read past the last marker
  struct Handles;        // the system's handles where descriptors do not do
  std::unique_ptr<Handles> handles_;
};

}  // namespace qlx::testsupport
