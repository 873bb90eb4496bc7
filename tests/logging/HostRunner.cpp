#include "tests/logging/HostRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qlx::test {

bool Exists(const std::string& path) { return fs::exists(path); }

void SetModified(const std::string& path, long long seconds) {
  utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
  utime(path.c_str(), &times);
}

void SetModifiedPrecisely(const std::string& path, long long seconds, long nanoseconds) {
  const timespec time{static_cast<time_t>(seconds), nanoseconds};
  const timespec times[2] = {time, time};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

long long Modified(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mtime;
}

HostProcess::HostProcess(const std::string& program, const TempFolder& folder,
                         const std::string& name) {
  qlx::testsupport::ProgramRun run;
  run.program = folder / name;
  qlx::testsupport::CopyFile(program, run.program);
  run.env["QLX_DEBUG_OUTPUT"] = folder / "debug.txt";
  qlx::testsupport::BackgroundStreams streams;
  streams.input = true;
  streams.output = true;
  streams.errorFile = folder / "stderr.txt";
  host_ = std::make_unique<qlx::testsupport::BackgroundProgram>(run, streams);
  if (!host_->Started()) throw std::runtime_error("cannot start " + run.program);
}

HostProcess::~HostProcess() {
  if (!hung_) Command("quit");
  host_->CloseInput();
  if (!hung_) host_->WaitForExit(60000);
}

std::string HostProcess::Command(const std::string& line) {
  if (hung_ || !host_->Send(line + "\n") || line == "quit") return "";
  bool acknowledged = false;
  std::string received = host_->ReadUntil("#ok\n", 60000, &acknowledged);
  // Silence without an end is a hang; an end of the output is the host's end.
  if (!acknowledged && !host_->WaitForExit(5000).ended) hung_ = true;
  return received;
}

std::string DailyName(const std::string& module, int daysAgo) {
  time_t when = time(nullptr) - static_cast<time_t>(daysAgo) * 86400;
  tm local{};
  localtime_r(&when, &local);
  char name[512];
  std::snprintf(name, sizeof name, "%s %04d-%02d-%02d.log", module.c_str(), local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday);
  return name;
}

}  // namespace qlx::test
