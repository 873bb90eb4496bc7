/*
 * Handles SIGINT and SIGTERM by setting a flag the program polls; once AbortOnSecondInterrupt has
 * given an exit code, the first signal prints a notice and the second exits at once. Standard
 * output can be moved to stderr or the null device while a saved copy stays in use by
 * WriteOriginalOutput and IsTerminal. Argument and environment access is wrapped as well.
 */
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qlx::platform {

namespace {

std::atomic<bool> gInterrupted{false};
int gOriginalOutput = STDOUT_FILENO;

// Set before the signal can use them; a handler may only write and exit.
char gNotice[256];
size_t gNoticeSize = 0;
// -1 means no abort code has been set, so the handler only sets the flag.
std::atomic<int> gAbortExitCode{-1};

// Uses only write, so the signal handler can call it; a failed or zero-byte write drops the rest.
void WriteToError(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDERR_FILENO, text, size);
    if (written <= 0) return;
    text += written;
    size -= static_cast<size_t>(written);
  }
}

extern "C" void OnInterruptSignal(int) {
  const int abortCode = gAbortExitCode.load();
  // exchange reports whether a signal came before, so the exit happens only on a second signal,
  // and only once an abort code is set.
  if (gInterrupted.exchange(true) && abortCode >= 0) {
    static const char kAborted[] = "\naborted\n";
    WriteToError(kAborted, sizeof kAborted - 1);
    _exit(abortCode);
  }
  if (abortCode >= 0) WriteToError(gNotice, gNoticeSize);
}

}  // namespace

bool IsTerminal(StandardStream stream) {
  return isatty(stream == StandardStream::kOutput ? gOriginalOutput : STDERR_FILENO) == 1;
}

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return gInterrupted.load(); }

void AbortOnSecondInterrupt(const std::string& notice, int exitCode) {
  // A notice longer than the 256-byte buffer is cut to its first 256 bytes.
  gNoticeSize = std::min(notice.size(), sizeof gNotice);
  std::memcpy(gNotice, notice.data(), gNoticeSize);
  gAbortExitCode.store(exitCode);
}

bool DivertStandardOutput(DivertTarget target) {
  // Once output has been diverted, later calls keep the first target and report success.
  if (gOriginalOutput != STDOUT_FILENO) return true;
  int replacement = target == DivertTarget::kStandardError
                        ? STDERR_FILENO
                        : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (replacement < 0) return false;
  // The saved copy is numbered 3 or higher, so it never takes one of the standard descriptors 0-2.
  int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  bool diverted = saved >= 0 && dup2(replacement, STDOUT_FILENO) >= 0;
  if (replacement != STDERR_FILENO) close(replacement);
  if (!diverted) {
    if (saved >= 0) close(saved);
    return false;
  }
  gOriginalOutput = saved;
  return true;
}

bool WriteOriginalOutput(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(gOriginalOutput, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool SetEnvironmentVariable(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool ReadEnvironmentVariable(const std::string& name, std::string& value) {
  const char* set = getenv(name.c_str());
  if (set == nullptr) return false;
  value = set;
  return true;
}

}  // namespace qlx::platform
