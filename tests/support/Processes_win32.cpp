// RunProgram on Windows: CreateProcessW with the output read through pipes,
// the process and whatever it starts held in a job that a timeout closes.
#include <windows.h>

#include <chrono>
#include <thread>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/Processes.h"

namespace qlx::testsupport {

namespace {

// The first call only measures the UTF-16 length and the second fills the buffer. An empty input
// returns at once, so neither call gets a length of zero.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], size,
                      nullptr, nullptr);
  return text;
}

// Quotes one argument the way the C run time splits a command line.
std::wstring Quoted(const std::wstring& arg) {
  // An argument without spaces, tabs or quotes passes as it is. An empty one still gets quotes, so
  // it stays an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are literal except before a quote, so n of them before a quote become 2n+1. For
    // example, a\"b is written as a\\\"b inside the quotes.
    quoted.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    quoted += c;
  }
  quoted.append(2 * slashes, L'\\');
  return quoted + L"\"";
}

// CreateProcessW gets no application name, so the program must also be the first token of this
// line.
std::wstring CommandLine(const ProgramRun& run) {
  std::wstring line = Quoted(Wide(run.program));
  for (const std::string& arg : run.args) line += L" " + Quoted(Wide(arg));
  return line;
}

// A name the run sets itself is dropped from the inherited set, so its new value is not listed
// twice. Other names are dropped when they begin with one of the prefixes.
bool Dropped(const std::string& name, const ProgramRun& run) {
  if (run.env.count(name) != 0) return true;
  for (const std::string& prefix : run.dropPrefixes)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// The caller's environment with the run's changes, as CreateProcessW takes it.
std::wstring EnvironmentBlock(const ProgramRun& run) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    const std::string text = Narrow(entry);
    // Names like "=C:" (a drive's current folder) start with '='.
    const std::string name = text.substr(0, text.find('=', 1));
    // The name is compared in UTF-8, but the entry is copied in its UTF-16 form, each followed by
    // its own NUL.
    if (!Dropped(name, run)) block += std::wstring(entry) + L'\0';
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : run.env) block += Wide(name + "=" + value) + L'\0';
  // The extra NUL ends the block. It also keeps env non-empty, so &env[0] is valid even when
  // nothing is passed.
  return block + L'\0';
}

// Reads until ReadFile fails or returns nothing, which happens once every write end is closed.
// Running on its own thread keeps the child from blocking on a full pipe while the parent waits.
void Drain(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

// Both ends are created inheritable and then the read end is made private, so the child inherits
// only the write end.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  bool Open() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&read, &write, &inherit, 0)) return false;
    return SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != 0;
  }
  // The parent closes its copy of the write end once the child has started; otherwise the reader
  // would never see the pipe end.
  void CloseWrite() {
    if (write != nullptr) CloseHandle(write);
    write = nullptr;
  }
  ~Pipe() {
    CloseWrite();
    if (read != nullptr) CloseHandle(read);
  }
};

}  // namespace

// The child starts suspended, so it is placed in the kill-on-close job before it can start
// anything outside the job. Two threads then drain its output while this thread waits up to
// timeoutSeconds.
ProgramResult RunProgram(const ProgramRun& run) {
  ProgramResult result;
  Pipe out, err;
  if (!out.Open() || !err.Open()) return result;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  std::wstring line = CommandLine(run);
  std::wstring env = EnvironmentBlock(run);
  const std::wstring folder = Wide(run.folder);
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr)
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  PROCESS_INFORMATION process{};
  // Handles are inherited (TRUE) so the pipe write ends reach the child. The command line buffer
  // is writable because CreateProcessW may change it.
  const BOOL started = CreateProcessW(
      nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
      &env[0], folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  out.CloseWrite();
  err.CloseWrite();
  if (!started) {
    if (job != nullptr) CloseHandle(job);
    return result;
  }
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  std::thread outReader(Drain, out.read, &result.out);
  std::thread errReader(Drain, err.read, &result.err);
  // Any wait result other than WAIT_OBJECT_0 counts as a timeout. The process is ended with code
  // 1, and exitCode stays -1.
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(run.timeoutSeconds) * 1000) !=
      WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 10000);
  }
  // Closing the job ends what the program left running, so the pipes end too.
  if (job != nullptr) CloseHandle(job);
  outReader.join();
  errReader.join();
  DWORD code = 0;
  if (!result.timedOut && GetExitCodeProcess(process.hProcess, &code))
    result.exitCode = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

// Sets both the Win32 environment, which EnvironmentBlock reads for children, and the C run time's
// copy, which getenv reads.
void SetOwnVariable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
  _wputenv_s(Wide(name).c_str(), Wide(value).c_str());
}

// Windows administrators are bound by folder permissions as any user is.
bool IsSuperuser() { return false; }

// There is nothing to hand over, since IsSuperuser here always returns false.
void GiveToUnprivilegedUser(const std::string&) {}

}  // namespace qlx::testsupport

namespace qlx::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// An inheritable handle for one of the child's standard streams: `path`
// opened for writing, or the null device.
HANDLE OpenForChild(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // An empty path means the NUL device, opened as an existing file; a non-empty write path is
  // created or truncated. On failure this returns INVALID_HANDLE_VALUE, which CloseIfOpen accepts.
  const std::wstring name = path.empty() ? std::wstring(L"NUL") : Wide(path);
  return CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write && !path.empty() ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
}

// A pipe whose `childEnd` (0: the read end, 1: the write end) the child
// inherits; the other end stays the test's.
bool OpenChildPipe(HANDLE ends[2], int childEnd) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&ends[0], &ends[1], &inherit, 0)) return false;
  // Only the test's end is made private: for childEnd 0 that is ends[1], the write end through
  // which the test feeds input.
  return SetHandleInformation(ends[1 - childEnd], HANDLE_FLAG_INHERIT, 0) != 0;
}

// Null and INVALID_HANDLE_VALUE both count as closed, and the handle is reset to null, so repeated
// calls do nothing.
void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

struct BackgroundProgram::Handles {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE input = nullptr;   // the test's end of the program's standard input
  HANDLE output = nullptr;  // the test's end of its standard output
};

// Streams that were not asked for, or whose pipe could not be made, fall back to the NUL device.
// The start follows RunProgram's order: job, suspended start, assignment, resume.
BackgroundProgram::BackgroundProgram(const ProgramRun& run, const BackgroundStreams& streams)
    : handles_(std::make_unique<Handles>()) {
  HANDLE in[2] = {nullptr, nullptr}, out[2] = {nullptr, nullptr};
  HANDLE childIn = nullptr, childOut = nullptr;
  if (streams.input && OpenChildPipe(in, 0)) childIn = in[0];
  if (streams.output && OpenChildPipe(out, 1)) childOut = out[1];
  if (childIn == nullptr) childIn = OpenForChild("", false);
  if (childOut == nullptr) childOut = OpenForChild("", true);
  HANDLE childErr = OpenForChild(streams.errorFile, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = childErr;
  std::wstring line = CommandLine(run);
  std::wstring env = EnvironmentBlock(run);
  const std::wstring folder = Wide(run.folder);
  handles_->job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (handles_->job != nullptr)
    SetInformationJobObject(handles_->job, JobObjectExtendedLimitInformation, &limits,
                            sizeof limits);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(
      nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
      &env[0], folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  // The child's ends are closed here whether or not the start succeeded. The child holds its own
  // copies, so the test's ends see the pipe end once the child closes them.
  for (HANDLE* child : {&childIn, &childOut, &childErr}) CloseIfOpen(*child);
  handles_->input = in[1];
  handles_->output = out[0];
  // pid_ and the process handle are assigned only after a successful start.
  if (!started) return;
  if (handles_->job != nullptr) AssignProcessToJobObject(handles_->job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  handles_->process = process.hProcess;
  pid_ = static_cast<int>(process.dwProcessId);
}

BackgroundProgram::~BackgroundProgram() {
  Kill();
  CloseInput();
  CloseIfOpen(handles_->output);
  CloseIfOpen(handles_->process);
  CloseIfOpen(handles_->job);
}

bool BackgroundProgram::Send(const std::string& text) {
  size_t sent = 0;
  // Loops over partial writes. With no input pipe, only empty text reports success, since sent
  // stays 0.
  while (handles_->input != nullptr && sent < text.size()) {
    DWORD wrote = 0;
    if (!WriteFile(handles_->input, text.data() + sent, static_cast<DWORD>(text.size() - sent),
                   &wrote, nullptr) ||
        wrote == 0)
      return false;
    sent += wrote;
  }
  return sent == text.size();
}

void BackgroundProgram::CloseInput() { CloseIfOpen(handles_->input); }

// Returns the text before the first marker, drops the marker and keeps the rest in pending_. With
// "ab#cd" pending and marker "#", it returns "ab" and keeps "cd". On the deadline, a closed pipe
// or a failed read, it returns all of pending_, empties it and leaves found false.
std::string BackgroundProgram::ReadUntil(const std::string& marker, int timeoutMs, bool* found) {
  *found = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t at;
  while ((at = pending_.find(marker)) == std::string::npos) {
    DWORD available = 0;
    const bool open = handles_->output != nullptr &&
                      PeekNamedPipe(handles_->output, nullptr, 0, nullptr, &available, nullptr);
    // Peeking first and reading at most what is available keeps ReadFile from blocking. Data
    // already waiting is still read after the deadline.
    if (open && available == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!open || available == 0 ||
        !ReadFile(handles_->output, buffer, sizeof buffer < available ? sizeof buffer : available,
                  &got, nullptr)) {
      std::string partial;
      partial.swap(pending_);
      return partial;
    }
    pending_.append(buffer, got);
  }
  *found = true;
  std::string before = pending_.substr(0, at);
  pending_.erase(0, at + marker.size());
  return before;
}

// Does nothing: Windows has no signals to send.
void BackgroundProgram::Signal(int) const {}

Ending BackgroundProgram::Kill() {
  if (pid_ <= 0 || reaped_) return ending_;
  // Terminating the job ends every process in it, not just the program.
  if (handles_->job != nullptr) TerminateJobObject(handles_->job, 1);
  TerminateProcess(handles_->process, 1);
  const Ending ending = WaitForExit(60000);
  ending_.exited = false;  // ended from outside, whatever its exit code says
  ending_.exitCode = -1;
  // A WaitForExit result not marked ended is passed on as it is.
  return ending.ended ? ending_ : ending;
}

Ending BackgroundProgram::WaitForExit(int timeoutMs) {
  // After the first successful wait, the stored ending is returned again. A wait that runs out
  // returns a default Ending and leaves reaped_ unset.
  if (pid_ <= 0 || reaped_) return ending_;
  if (WaitForSingleObject(handles_->process, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0)
    return Ending{};
  DWORD code = 0;
  reaped_ = true;
  ending_.ended = true;
  ending_.exited = GetExitCodeProcess(handles_->process, &code) != 0;
  ending_.exitCode = ending_.exited ? static_cast<int>(code) : -1;
  return ending_;
}

}  // namespace qlx::testsupport
