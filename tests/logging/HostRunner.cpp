/*
 * Runner for the logging tests: file existence and modification-time helpers, daily log names, the
 * path of the build's host programs, and HostProcess. HostProcess copies a host into a temporary
 * folder and starts it there. Its standard input and output are piped, and its environment carries
 * the debugger-output monitor's variables. Each command is a line sent to the host, followed by a
 * read up to an "#ok" acknowledgement. A host found hung gets no further commands, and the
 * destructor skips both quit and the wait for it.
 */
#include "tests/logging/HostRunner.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "tests/support/HostFolder.h"

namespace fs = std::filesystem;

namespace qlx::test {

#if defined(_WIN32)
const std::string kTextModeLineFeed = "\r\n";
#else
const std::string kTextModeLineFeed = "\n";
#endif

bool Exists(const std::string& path) { return fs::exists(fs::u8path(path)); }

void SetModified(const std::string& path, long long seconds) {
  qlx::testsupport::SetModifiedTime(path, seconds);
}

void SetModifiedPrecisely(const std::string& path, long long seconds, long nanoseconds) {
  qlx::testsupport::SetModifiedTime(path, seconds, static_cast<int32_t>(nanoseconds));
}

long long Modified(const std::string& path) {
  return qlx::platform::GetAttributes(path).modifiedSeconds;
}

std::string DailyName(const std::string& module, int daysAgo) {
  // Steps back whole days of 86400 seconds from now; daysAgo 0 is today.
  const time_t when = time(nullptr) - static_cast<time_t>(daysAgo) * 86400;
  // The result is copied at once because localtime returns a shared buffer.
  const tm local = *std::localtime(&when);  // the tests' own thread only
  char name[512];
  // tm_year counts from 1900 and tm_mon from 0, so January is printed as "01".
  std::snprintf(name, sizeof name, "%s %04d-%02d-%02d.log", module.c_str(), local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday);
  return name;
}

std::string HostProgram(const std::string& name) {
  return qlx::testsupport::TestBinFile(name + QLX_EXE_SUFFIX);
}

HostProcess::HostProcess(const std::string& program, const qlx::testsupport::TempFolder& folder,
                         const std::string& name)
    : debugger_(std::make_unique<qlx::platform::DebugOutputMonitor>(folder.Path())) {
  // The monitor exists before the program starts, so its variables can be placed in the child's
  // environment.
  if (!debugger_->Active()) throw std::runtime_error("cannot watch the debugger output");
  qlx::testsupport::ProgramRun run;
  run.program = folder / name;
  qlx::testsupport::CopyFile(program, run.program);
  // Passing these variables lets the child's debugger output reach this monitor.
  for (const auto& [variable, value] : debugger_->Variables()) run.env[variable] = value;
  qlx::testsupport::BackgroundStreams streams;
  streams.input = true;
  streams.output = true;
  streams.errorFile = folder / "stderr.txt";
  host_ = std::make_unique<qlx::testsupport::BackgroundProgram>(run, streams);
  if (!host_->Started()) throw std::runtime_error("cannot start " + run.program);
}

HostProcess::~HostProcess() {
  // Command returns at once for "quit" without waiting for an acknowledgement; closing input
  // afterwards gives the host end-of-file.
  if (!hung_) Command("quit");
  host_->CloseInput();
  if (!hung_) host_->WaitForExit(60000);
}

std::string HostProcess::Command(const std::string& line) {
  // A hung host, a failed send or "quit" produces an empty string without reading.
  if (hung_ || !host_->Send(line + "\n") || line == "quit") return "";
  bool acknowledged = false;
  // Reads for up to 60 s until "#ok" followed by the platform's text-mode line feed; acknowledged
  // reports whether that marker arrived.
  std::string received = host_->ReadUntil("#ok" + kTextModeLineFeed, 60000, &acknowledged);
  // Silence without an end is a hang; an end of the output is the host's end.
  if (!acknowledged && !host_->WaitForExit(5000).ended) hung_ = true;
  return received;
}

}  // namespace qlx::test
