#include "platform/win32/rpc_pipes.h"

#include <sddl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/win32/wide_path.h"

namespace qlx::platform::win32 {
namespace {

// The user's SID from a token; empty when it cannot be read. One query:
// the buffer has room for the largest SID.
std::vector<uint8_t> TokenUserSid(HANDLE token) {
  alignas(TOKEN_USER) uint8_t buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  if (!IsValidSid(sid)) return {};
  const uint8_t* bytes = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

std::vector<uint8_t> ProcessUserSid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<uint8_t> sid = TokenUserSid(token);
  CloseHandle(token);
  return sid;
}

const std::vector<uint8_t>& OurSid() {
  static const std::vector<uint8_t> sid = ProcessUserSid(GetCurrentProcess());
  return sid;
}

// Denies the network logon group everything, then grants our user all.
class SameUserDescriptor {
 public:
  SameUserDescriptor() {
    const std::vector<uint8_t>& user = OurSid();
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (user.empty() ||
        !AllocateAndInitializeSid(&nt, 1, SECURITY_NETWORK_RID, 0, 0, 0, 0, 0, 0, 0, &network_))
      return;
    const DWORD aclSize = sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(network_) +
                          static_cast<DWORD>(user.size());
    acl_.reset(new uint8_t[aclSize]);
    PACL acl = reinterpret_cast<PACL>(acl_.get());
    PSID userSid = const_cast<uint8_t*>(user.data());
    if (InitializeAcl(acl, aclSize, ACL_REVISION) &&
        AddAccessDeniedAce(acl, ACL_REVISION, GENERIC_ALL, network_) &&
        AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, userSid) &&
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
      attributes_.nLength = sizeof attributes_;
      attributes_.lpSecurityDescriptor = &descriptor_;
      attributes_.bInheritHandle = FALSE;
      ready_ = true;
    }
  }
  // Lives until the process ends: pipes and objects may use it at any time.
  const SECURITY_ATTRIBUTES* Attributes() const { return ready_ ? &attributes_ : nullptr; }

 private:
  PSID network_ = nullptr;
  std::unique_ptr<uint8_t[]> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

using PipeProcessIdFunction = BOOL(WINAPI*)(HANDLE, PULONG);

PipeProcessIdFunction Kernel32Function(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<PipeProcessIdFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

PipeProcessIdFunction ClientIdFunction() {
  static const PipeProcessIdFunction function = Kernel32Function("GetNamedPipeClientProcessId");
  return function;
}

PipeProcessIdFunction ServerIdFunction() {
  static const PipeProcessIdFunction function = Kernel32Function("GetNamedPipeServerProcessId");
  return function;
}

bool CallIdFunction(PipeProcessIdFunction function, HANDLE pipe, DWORD& pid) {
  ULONG id = 0;
  if (function == nullptr || !function(pipe, &id)) return false;
  pid = id;
  return true;
}

}  // namespace

std::wstring PipePath(const std::string& endpointName) {
  return L"\\\\.\\pipe\\" + std::wstring(endpointName.begin(), endpointName.end());
}

const SECURITY_ATTRIBUTES* SameUserOnly() {
  static SameUserDescriptor* descriptor = new SameUserDescriptor;  // never destroyed
  return descriptor->Attributes();
}

namespace {

// The user of process `pid` compared with ours, through its token.
bool TokenIsOurUser(HANDLE process) {
  std::vector<uint8_t> sid = ProcessUserSid(process);
  return !sid.empty() && sid == OurSid();
}

// Verdicts on the processes seen so far, each with a handle kept open: while
// a handle of a process is open its id is not given to another process, and
// a process's user never changes, so a verdict holds as long as its entry.
// Spares the token queries on every connection to or from the same agent.
class UserVerdicts {
 public:
  bool RunsAsOurUser(DWORD pid) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Entry& entry : entries_)
      if (entry.pid == pid) return entry.ours;
    // PROCESS_QUERY_LIMITED_INFORMATION (Vista and later) reaches processes
    // of higher integrity too; Windows XP knows only the full right.
    HANDLE process = OpenProcess(0x1000 | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
      process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    const bool ours = TokenIsOurUser(process);
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT && MakeRoom())
      entries_.push_back({pid, process, ours});
    else
      CloseHandle(process);
    return ours;
  }

 private:
  struct Entry {
    DWORD pid;
    HANDLE process;
    bool ours;
  };
  static constexpr size_t kMaxEntries = 256;

  // Forgets the processes that have ended once the list is full; false when
  // every one still runs.
  bool MakeRoom() {
    if (entries_.size() < kMaxEntries) return true;
    auto ended = [](const Entry& entry) {
      if (WaitForSingleObject(entry.process, 0) == WAIT_TIMEOUT) return false;
      CloseHandle(entry.process);
      return true;
    };
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), ended), entries_.end());
    return entries_.size() < kMaxEntries;
  }

  std::mutex lock_;
  std::vector<Entry> entries_;
};

}  // namespace

bool ProcessRunsAsOurUser(DWORD pid) {
  if (pid == GetCurrentProcessId()) return true;
  static UserVerdicts* verdicts = new UserVerdicts;  // never destroyed: used until the end
  return verdicts->RunsAsOurUser(pid);
}

bool AccessListOf(HANDLE handle, std::string& text) {
  DWORD size = 0;
  GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<uint8_t> descriptor(size);
  wchar_t* converted = nullptr;
  if (!GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &converted, nullptr))
    return false;
  text = Narrow(std::wstring_view(converted));
  LocalFree(converted);
  return true;
}

bool OwnUserText(std::string& text) {
  std::vector<uint8_t> sid = OurSid();
  wchar_t* converted = nullptr;
  if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &converted)) return false;
  text = Narrow(std::wstring_view(converted));
  LocalFree(converted);
  return true;
}

bool PipeClientProcessId(HANDLE pipe, DWORD& pid) {
  return CallIdFunction(ClientIdFunction(), pipe, pid);
}

bool PipeServerProcessId(HANDLE pipe, DWORD& pid) {
  return CallIdFunction(ServerIdFunction(), pipe, pid);
}

bool HasPipeProcessIds() { return ClientIdFunction() != nullptr && ServerIdFunction() != nullptr; }

WaitedIo::WaitedIo() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), io_{} {}

WaitedIo::~WaitedIo() {
  if (event_ != nullptr) CloseHandle(event_);
}

DWORD WaitedIo::Write(HANDLE pipe, const void* data, DWORD size, DWORD timeoutMs) {
  DWORD written = 0;
  io_ = OVERLAPPED{};
  io_.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(event_) | 1);
  BOOL started = WriteFile(pipe, data, size, nullptr, &io_);
  DWORD error = Finish(pipe, started, timeoutMs, written);
  return error == ERROR_SUCCESS && written != size ? ERROR_WRITE_FAULT : error;
}

DWORD WaitedIo::Read(HANDLE pipe, void* data, DWORD size, DWORD timeoutMs, DWORD& received) {
  io_ = OVERLAPPED{};
  io_.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(event_) | 1);
  BOOL started = ReadFile(pipe, data, size, nullptr, &io_);
  return Finish(pipe, started, timeoutMs, received);
}

DWORD WaitedIo::Finish(HANDLE pipe, BOOL started, DWORD timeoutMs, DWORD& transferred) {
  // The read or write resets the event as it starts. One that completed at
  // once needs no wait.
  transferred = 0;
  if (!started) {
    DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA)
      started = TRUE;
    else if (error != ERROR_IO_PENDING)
      return error;
  }
  if (!started && WaitForSingleObject(event_, timeoutMs) != WAIT_OBJECT_0) {
    CancelIo(pipe);  // issued by this thread: cancels it on Windows XP too
    if (GetOverlappedResult(pipe, &io_, &transferred, TRUE)) return ERROR_SUCCESS;
    // One that ended on its own before the cancel reached it keeps its result.
    const DWORD error = GetLastError();
    return error == ERROR_OPERATION_ABORTED ? WAIT_TIMEOUT : error;
  }
  if (GetOverlappedResult(pipe, &io_, &transferred, FALSE)) return ERROR_SUCCESS;
  return GetLastError();
}

}  // namespace qlx::platform::win32
