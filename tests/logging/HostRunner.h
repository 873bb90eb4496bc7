#pragma once
// Runs a copy of a logger host program from a fresh temporary program folder
// and talks to it over its standard input and output.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/debug_output_monitor.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace qlx::test {

class TempFolder : public qlx::testsupport::TempFolder {
 public:
  TempFolder() : qlx::testsupport::TempFolder("qlxlog-") {}
};

using qlx::testsupport::ListFiles;
using qlx::testsupport::ReadFile;
using qlx::testsupport::WriteFile;
bool Exists(const std::string& path);
// Sets the modification time of `path` (whole seconds since 1970).
void SetModified(const std::string& path, long long seconds);
long long Modified(const std::string& path);
// "<module> YYYY-MM-DD.log" of the local date `daysAgo` days before now.
std::string DailyName(const std::string& module, int daysAgo);

// What a line feed that the host writes to its standard output or error (text
// mode streams) becomes: on Windows the C run time writes "\r\n" for it.
extern const std::string kTextModeLineFeed;

// Path of a logger host program of the build ("LogHost", "LogHostW").
std::string HostProgram(const std::string& name);

// Sets the modification time of `path` to `seconds` and `nanoseconds` (at
// the file system's precision).
void SetModifiedPrecisely(const std::string& path, long long seconds, long nanoseconds);

// The runner's POSIX part (HostRunner_posix.cpp): what Windows lacks.

// Creates a FIFO at `path`.
void MakeFifo(const std::string& path);

class HostProcess {
 public:
  // Copies `program` into `folder` as `name` and starts it there, with
  // standard error going to folder/stderr.txt and its debugger output
  // watched. The debugger output has one monitor per session on Windows:
  // one host at a time, a host of another test waits for it.
  HostProcess(const std::string& program, const qlx::testsupport::TempFolder& folder,
              const std::string& name);
  ~HostProcess();

  // Sends one command line; returns what the host wrote to standard output
  // before acknowledging it. A host that has not answered within a minute
  // is taken for hung: what it wrote so far is returned, and it is killed.
  std::string Command(const std::string& line);
  bool Hung() const { return hung_; }
  int Pid() const { return host_->Pid(); }
  // What the host sent to the debugger output so far.
  std::string DebuggerOutput() { return debugger_->TextOf(static_cast<uint32_t>(Pid())); }

 private:
  std::unique_ptr<qlx::platform::DebugOutputMonitor> debugger_;
  std::unique_ptr<qlx::testsupport::BackgroundProgram> host_;
  bool hung_ = false;
};

}  // namespace qlx::test
