// RunProgram and the user switch on POSIX systems: fork and exec, the
// output read through pipes (or a pseudo-terminal) while the deadline runs.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/Processes.h"

extern char** environ;

namespace qlx::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

struct ExecArgs {
  std::vector<std::string> store;
  std::vector<std::string> envStore;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

bool Dropped(const std::string& name, const ProgramRun& run) {
  if (run.env.count(name) != 0) return true;
  for (const std::string& prefix : run.dropPrefixes)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// Built before the fork: the child only calls async-signal-safe functions.
ExecArgs MakeExecArgs(const ProgramRun& run) {
  ExecArgs exec;
  exec.store.push_back(run.program);
  exec.store.insert(exec.store.end(), run.args.begin(), run.args.end());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!Dropped(text.substr(0, text.find('=')), run)) exec.envStore.push_back(text);
  }
  for (const auto& [name, value] : run.env) exec.envStore.push_back(name + "=" + value);
  for (auto& arg : exec.store) exec.argv.push_back(arg.data());
  exec.argv.push_back(nullptr);
  for (auto& entry : exec.envStore) exec.envp.push_back(entry.data());
  exec.envp.push_back(nullptr);
  return exec;
}

bool GiveUpRights() {
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedUser) == 0 &&
         setuid(kUnprivilegedUser) == 0;
}

// In the child: enters the folder, gives up rights when asked, and execs.
// When that fails it writes a byte into `failed` (closed on exec otherwise).
[[noreturn]] void Exec(const ProgramRun& run, ExecArgs& exec, int failed) {
  setpgid(0, 0);  // a group of its own, so a timeout ends what it started too
  if ((run.folder.empty() || chdir(run.folder.c_str()) == 0) &&
      (!run.unprivileged || geteuid() != 0 || GiveUpRights())) {
    environ = exec.envp.data();
    execvp(exec.argv[0], exec.argv.data());
  }
  const char failure = 1;
  if (write(failed, &failure, 1) < 0) _exit(127);
  _exit(127);
}

// A pipe that only a failed start writes into.
struct StartReport {
  int fds[2] = {-1, -1};
  bool Open() { return pipe2(fds, O_CLOEXEC) == 0; }
  // In the parent, after the fork: true when the program image was loaded.
  bool Started() {
    close(fds[1]);
    fds[1] = -1;
    char failure = 0;
    ssize_t got;
    do {
      got = read(fds[0], &failure, 1);
    } while (got < 0 && errno == EINTR);
    return got == 0;
  }
  ~StartReport() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
};

// Reads whatever `fd` holds now into `into`; false at its end.
bool ReadAvailable(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) into.append(buffer, static_cast<size_t>(got));
  return got > 0 || (got < 0 && errno == EINTR);
}

struct Stream {
  int fd;
  std::string* into;
};

// Collects the streams until they end (or, once the child has gone, until
// they fall silent: a process it left behind may hold them) or time runs out.
void Collect(std::vector<Stream> streams, pid_t child, int& status, ProgramResult& result,
             Clock::time_point deadline) {
  bool ended = false;
  while (!streams.empty()) {
    // Past the deadline a program that has ended keeps its exit code (what
    // it left behind still writes); one that has not is taken for hung.
    if (Clock::now() > deadline) {
      if (ended) break;
      return;
    }
    std::vector<pollfd> ready;
    for (const Stream& stream : streams) ready.push_back({stream.fd, POLLIN, 0});
    const int count = poll(ready.data(), ready.size(), ended ? 0 : 50);
    if (count == 0 && ended) break;
    for (size_t i = ready.size(); i-- > 0;) {
      if (ready[i].revents == 0) continue;
      if (!ReadAvailable(streams[i].fd, *streams[i].into)) streams.erase(streams.begin() + i);
    }
    if (!ended) ended = waitpid(child, &status, WNOHANG) == child;
  }
  if (!ended) {
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return;
      poll(nullptr, 0, 10);
    }
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Finish(pid_t child, int& status, ProgramResult& result, Clock::time_point deadline,
            std::vector<Stream> streams) {
  result.exitCode = -2;
  Collect(std::move(streams), child, status, result, deadline);
  if (result.exitCode != -2) return;
  result.exitCode = -1;
  result.timedOut = true;
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
}

ProgramResult RunWithPipes(const ProgramRun& run, ExecArgs& exec, Clock::time_point deadline) {
  ProgramResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  StartReport report;
  const pid_t child = report.Open() ? fork() : -1;
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    Exec(run, exec, report.fds[1]);
  }
  close(out[1]);
  close(err[1]);
  int status = 0;
  if (child > 0 && !report.Started()) {
    waitpid(child, &status, 0);
  } else if (child > 0)
    Finish(child, status, result, deadline, {{out[0], &result.out}, {err[0], &result.err}});
  close(out[0]);
  close(err[0]);
  return result;
}

ProgramResult RunOnTerminal(const ProgramRun& run, ExecArgs& exec, Clock::time_point deadline) {
  ProgramResult result;
  int master = -1;
  StartReport report;
  const pid_t child = report.Open() ? forkpty(&master, nullptr, nullptr, nullptr) : -1;
  if (child == 0) Exec(run, exec, report.fds[1]);
  if (child < 0) return result;
  int status = 0;
  if (!report.Started()) {
    waitpid(child, &status, 0);
    close(master);
    return result;
  }
  Finish(child, status, result, deadline, {{master, &result.out}});
  close(master);
  return result;
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
  ExecArgs exec = MakeExecArgs(run);
  const auto deadline = Clock::now() + std::chrono::seconds(run.timeoutSeconds);
  return run.terminal ? RunOnTerminal(run, exec, deadline) : RunWithPipes(run, exec, deadline);
}

void SetOwnVariable(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

bool IsSuperuser() { return geteuid() == 0; }

namespace {

int OpenOrNull(const std::string& path, int flags) {
  return open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0600);
}

// In the child: standard streams from the pipes (or the null device and the
// error file), the inherited descriptor kept across the exec.
bool Redirect(const BackgroundStreams& streams, int in, int out) {
  const int err = OpenOrNull(streams.errorFile, O_WRONLY | O_CREAT | O_TRUNC);
  if (in < 0) in = OpenOrNull("", O_RDONLY);
  if (out < 0) out = OpenOrNull("", O_WRONLY);
  if (in < 0 || out < 0 || err < 0) return false;
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) return false;
  return streams.inherited < 0 || fcntl(streams.inherited, F_SETFD, 0) == 0;
}

Ending EndingOf(int status) {
  Ending ending;
  ending.ended = true;
  ending.exited = WIFEXITED(status);
  ending.exitCode = ending.exited ? WEXITSTATUS(status) : -1;
  ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ending;
}

}  // namespace

struct BackgroundProgram::Handles {};  // descriptors and the pid say it all

BackgroundProgram::BackgroundProgram(const ProgramRun& run, const BackgroundStreams& streams) {
  ExecArgs exec = MakeExecArgs(run);
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (streams.input && pipe2(in, O_CLOEXEC) != 0) return;
  if (streams.output && pipe2(out, O_CLOEXEC) != 0) return;
  StartReport report;
  const pid_t child = report.Open() ? fork() : -1;
  if (child == 0) {
    if (!Redirect(streams, in[0], out[1])) _exit(127);
    Exec(run, exec, report.fds[1]);
  }
  for (int fd : {in[0], out[1]})
    if (fd >= 0) close(fd);
  input_ = in[1];
  output_ = out[0];
  if (child < 0) return;
  if (!report.Started()) {
    waitpid(child, nullptr, 0);
    return;
  }
  pid_ = child;
}

BackgroundProgram::~BackgroundProgram() {
  Kill();
  CloseInput();
  if (output_ >= 0) close(output_);
}

bool BackgroundProgram::Send(const std::string& text) {
  if (input_ < 0) return false;
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t wrote = write(input_, text.data() + sent, text.size() - sent);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    sent += static_cast<size_t>(wrote);
  }
  return true;
}

void BackgroundProgram::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::string BackgroundProgram::ReadUntil(const std::string& marker, int timeoutMs, bool* found) {
  *found = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t at;
  while ((at = pending_.find(marker)) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{output_, POLLIN, 0};
    if (output_ < 0 || left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0 ||
        !ReadAvailable(output_, pending_)) {
      std::string partial;
      partial.swap(pending_);
      return partial;
    }
  }
  *found = true;
  std::string before = pending_.substr(0, at);
  pending_.erase(0, at + marker.size());
  return before;
}

void BackgroundProgram::Signal(int signal) const {
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

Ending BackgroundProgram::Kill() {
  if (pid_ <= 0 || reaped_) return ending_;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  return WaitForExit(60000);
}

Ending BackgroundProgram::WaitForExit(int timeoutMs) {
  if (pid_ <= 0 || reaped_) return ending_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) return Ending{};
    poll(nullptr, 0, 10);
  }
  reaped_ = true;
  ending_ = EndingOf(status);
  return ending_;
}

void GiveToUnprivilegedUser(const std::string& path) {
  if (!IsSuperuser()) return;
  namespace fs = std::filesystem;
  if (lchown(path.c_str(), kUnprivilegedUser, kUnprivilegedUser) != 0) return;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(path, error))
    if (lchown(entry.path().c_str(), kUnprivilegedUser, kUnprivilegedUser) != 0) return;
}

}  // namespace qlx::testsupport
