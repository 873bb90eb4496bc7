// The parts of the logging tests' runner that need POSIX: FIFOs,
// nanosecond file times and host programs run beside the test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

#include "tests/logging/HostRunner.h"

namespace qlx::test {

void SetModifiedPrecisely(const std::string& path, long long seconds, long nanoseconds) {
  const timespec time{static_cast<time_t>(seconds), nanoseconds};
  const timespec times[2] = {time, time};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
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

}  // namespace qlx::test
