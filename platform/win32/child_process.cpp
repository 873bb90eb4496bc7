#include "platform/child_process.h"

#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform {
namespace {

// Closes a handle at the end of its scope.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE Get() const { return handle_; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// The job every child of this process belongs to. Its one handle is never
// inherited and closes when this process ends, or when the library holding
// this code is unloaded: the system then ends every child in it.
class ChildJob {
 public:
  ChildJob() : job_(CreateJobObjectW(nullptr, nullptr)) {
    if (job_ == nullptr) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(job_);
      job_ = nullptr;
    }
  }
  ~ChildJob() {
    if (job_ != nullptr) CloseHandle(job_);
  }
  // False when the child stays outside the job (no job could be made, or a
  // system without nested jobs and a starter that runs in a job of its own);
  // the child then still ends itself through its starter's handle.
  bool Adopt(HANDLE process) const {
    return job_ != nullptr && AssignProcessToJobObject(job_, process) != 0;
  }

 private:
  HANDLE job_;
};

const ChildJob& TheChildJob() {
  static const ChildJob job;
  return job;
}

// A handle is inheritable only for the moment a child is created; launches
// take turns so that no child inherits another launch's handles.
std::mutex& LaunchLock() {
  static std::mutex lock;
  return lock;
}

std::wstring NamePart(const std::wstring& entry) {
  // "=C:=C:\dir" entries keep their leading equals sign in the name.
  std::wstring::size_type equals = entry.find(L'=', 1);
  std::wstring name = entry.substr(0, equals == std::wstring::npos ? entry.size() : equals);
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

// The caller's environment with `settings` and the starter's token, each
// replacing a variable of its name (Windows compares names regardless of
// case), as the zero-separated block CreateProcessW takes.
std::wstring ChildEnvironment(const std::vector<std::string>& settings, HANDLE starter) {
  std::vector<std::wstring> chosen{
      win32::Widen(kParentDeathFdVariable) + L"=" +
      std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(starter)))};
  auto isChosen = [&](const std::wstring& entry) {
    for (const std::wstring& setting : chosen) {
      if (NamePart(setting) == NamePart(entry)) return true;
    }
    return false;
  };
  for (const std::string& setting : settings) {
    std::wstring wide = win32::Widen(setting);
    if (!isChosen(wide)) chosen.push_back(wide);
  }
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      if (!isChosen(entry)) block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const std::wstring& setting : chosen) block.append(setting).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

HANDLE InheritableNullDevice() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, 0, nullptr);
}

// A handle of this process that a child may only wait on.
HANDLE InheritableStarterHandle() {
  HANDLE handle = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &handle,
                       SYNCHRONIZE, TRUE, 0))
    return nullptr;
  return handle;
}

// Restricts what a child inherits to the handles it is given. Without it
// every inheritable handle of this process reaches the child and stays open
// for as long as the child runs: files the C library opened (inheritable by
// default), pipes that other code of the process is handing to a child of its
// own (whose reader would then wait for the agent's end). The list functions
// exist from Windows Vista on and are looked up at run time; on Windows XP a
// child inherits every inheritable handle.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    const Functions& api = Api();
    SIZE_T size = 0;
    if (api.initialize == nullptr) return;
    api.initialize(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!api.initialize(storage_.data(), 1, 0, &size)) return;
    initialized_ = true;
    ready_ = api.update(storage_.data(), 0, kHandleListAttribute, handles_.data(),
                        handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  ~InheritedHandles() {
    if (initialized_) Api().remove(storage_.data());
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // The attribute list for STARTUPINFOEXW; null when inheritance cannot be
  // restricted here.
  void* List() { return ready_ ? storage_.data() : nullptr; }

 private:
  // PROC_THREAD_ATTRIBUTE_HANDLE_LIST: attribute 2, an input.
  static constexpr DWORD_PTR kHandleListAttribute = 0x20002;
  using Initialize = BOOL(WINAPI*)(void*, DWORD, DWORD, SIZE_T*);
  using Update = BOOL(WINAPI*)(void*, DWORD, DWORD_PTR, void*, SIZE_T, void*, SIZE_T*);
  using Remove = void(WINAPI*)(void*);
  struct Functions {
    Initialize initialize = nullptr;
    Update update = nullptr;
    Remove remove = nullptr;
  };
  static const Functions& Api() {
    static const Functions functions = [] {
      Functions found;
      HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
      if (kernel == nullptr) return found;
      auto lookUp = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(kernel, name));
      };
      found.update = reinterpret_cast<Update>(lookUp("UpdateProcThreadAttribute"));
      found.remove = reinterpret_cast<Remove>(lookUp("DeleteProcThreadAttributeList"));
      if (found.update != nullptr && found.remove != nullptr)
        found.initialize =
            reinterpret_cast<Initialize>(lookUp("InitializeProcThreadAttributeList"));
      return found;
    }();
    return functions;
  }

  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
  bool ready_ = false;
};

// STARTUPINFOEXW, which the headers for Windows XP lack.
struct StartupWithAttributes {
  STARTUPINFOW startup;
  void* attributes;
};
constexpr DWORD kExtendedStartupInfo = 0x00080000;  // EXTENDED_STARTUPINFO_PRESENT

bool HasEnded(HANDLE process, DWORD timeout_ms) {
  return WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0;
}

}  // namespace

struct ChildProcess::State {
  explicit State(HANDLE handle) : process(handle) {}
  ~State() { CloseHandle(process); }
  HANDLE process;
};

ChildProcess::ChildProcess(uint32_t id, std::unique_ptr<State> state)
    : id_(id), state_(std::move(state)) {}

std::unique_ptr<ChildProcess> ChildProcess::Launch(const std::string& program,
                                                   const std::vector<std::string>& settings) {
  std::wstring application = win32::Widen(program);
  std::lock_guard<std::mutex> turn(LaunchLock());
  OwnedHandle starter(InheritableStarterHandle());
  OwnedHandle null_device(InheritableNullDevice());
  if (starter.Get() == nullptr || null_device.Get() == INVALID_HANDLE_VALUE) return nullptr;
  std::wstring environment = ChildEnvironment(settings, starter.Get());

  InheritedHandles inherited({starter.Get(), null_device.Get()});
  StartupWithAttributes extended{};
  STARTUPINFOW& startup = extended.startup;
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device.Get();
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if ((extended.attributes = inherited.List()) != nullptr) {
    startup.cb = sizeof extended;
    flags |= kExtendedStartupInfo;
  }
  // The command line is the program's quoted name alone: no arguments.
  std::wstring command_line = L"\"" + application + L"\"";
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(application.c_str(), &command_line[0], nullptr, nullptr, TRUE, flags,
                      &environment[0], nullptr, &startup, &created))
    return nullptr;
  OwnedHandle thread(created.hThread);
  // In the job before its first instruction, so that no child of its own
  // escapes it; a child outside the job still has its starter's handle.
  TheChildJob().Adopt(created.hProcess);
  if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    TerminateProcess(created.hProcess, 1);
    CloseHandle(created.hProcess);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(created.dwProcessId, std::make_unique<State>(created.hProcess)));
}

ChildProcess::~ChildProcess() { Terminate(); }

bool ChildProcess::IsAlive() { return !HasEnded(state_->process, 0); }

// The handle keeps the process object, and so its id, until the destructor:
// a process that has ended is never mistaken for another one.
bool ChildProcess::Terminate() {
  if (HasEnded(state_->process, 0)) return false;
  TerminateProcess(state_->process, 1);
  return true;
}

bool ChildProcess::WaitForExit(int timeout_ms) {
  return HasEnded(state_->process, timeout_ms < 0 ? 0 : static_cast<DWORD>(timeout_ms));
}

bool IsProcessAlive(uint32_t pid) {
  if (pid == 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  bool alive = !HasEnded(process, 0);
  CloseHandle(process);
  return alive;
}

namespace {

// The inherited handle of the starting process, kept from programs this one
// starts; null when there is none.
HANDLE StarterHandle() {
  static const HANDLE handle = []() -> HANDLE {
    const char* value = std::getenv(kParentDeathFdVariable);
    if (value == nullptr || *value == '\0') return nullptr;
    char* end = nullptr;
    unsigned long long number = std::strtoull(value, &end, 10);
    if (*end != '\0' || number == 0) return nullptr;
    HANDLE starter = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
    if (!SetHandleInformation(starter, HANDLE_FLAG_INHERIT, 0)) return nullptr;
    return starter;
  }();
  return handle;
}

}  // namespace

bool WaitForStarterEnd(int32_t timeout_ms) {
  HANDLE starter = StarterHandle();
  if (starter == nullptr) return false;
  return HasEnded(starter, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
}

}  // namespace qlx::platform
