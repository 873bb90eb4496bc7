// RunProgram on Windows: CreateProcessW with the output read through pipes,
// the process and whatever it starts held in a job that a timeout closes.
#include <windows.h>

#include <thread>

#include "tests/support/Processes.h"

namespace qlx::testsupport {

namespace {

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
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    quoted += c;
  }
  quoted.append(2 * slashes, L'\\');
  return quoted + L"\"";
}

std::wstring CommandLine(const ProgramRun& run) {
  std::wstring line = Quoted(Wide(run.program));
  for (const std::string& arg : run.args) line += L" " + Quoted(Wide(arg));
  return line;
}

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
    if (!Dropped(name, run)) block += std::wstring(entry) + L'\0';
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : run.env) block += Wide(name + "=" + value) + L'\0';
  return block + L'\0';
}

void Drain(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  bool Open() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&read, &write, &inherit, 0)) return false;
    return SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != 0;
  }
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

void SetOwnVariable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
  _wputenv_s(Wide(name).c_str(), Wide(value).c_str());
}

// Windows administrators are bound by folder permissions as any user is.
bool IsSuperuser() { return false; }

void GiveToUnprivilegedUser(const std::string&) {}

}  // namespace qlx::testsupport
