#include "platform/process_list.h"

#include <algorithm>
#include <cwctype>
#include <functional>

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

// Needs <windows.h> first.
#include <tlhelp32.h>

namespace qlx::platform {
namespace {

// `path` made full, with long names, backslashes and upper case: how the
// system names and compares the executables of processes.
std::wstring Comparable(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  full = length == 0 || length >= full.size() ? path : full.substr(0, length);
  std::wstring longForm(32768, L'\0');
  length = GetLongPathNameW(full.c_str(), &longForm[0], static_cast<DWORD>(longForm.size()));
  std::wstring result =
      length == 0 || length >= longForm.size() ? full : longForm.substr(0, length);
  std::replace(result.begin(), result.end(), L'/', L'\\');
  for (wchar_t& c : result) c = static_cast<wchar_t>(std::towupper(c));
  return result;
}

// QueryFullProcessImageNameW exists from Windows Vista on: looked up at run
// time so that the 32-bit binaries still load on Windows XP.
using ImageNameFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

ImageNameFunction ImageNameQuery() {
  static const ImageNameFunction function = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<ImageNameFunction>(reinterpret_cast<void*>(
                                   GetProcAddress(kernel, "QueryFullProcessImageNameW")));
  }();
  return function;
}

// The executable of process `pid` as its first module names it (Windows XP).
std::wstring FirstModuleOf(DWORD pid) {
  HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  if (modules == INVALID_HANDLE_VALUE) return {};
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  std::wstring path;
  if (Module32FirstW(modules, &module)) path = module.szExePath;
  CloseHandle(modules);
  return path;
}

// PROCESS_QUERY_LIMITED_INFORMATION, which the headers for Windows XP lack.
constexpr DWORD kQueryLimitedInformation = 0x1000;

// The executable of the process `process` (a handle with query rights).
std::wstring ImageOf(HANDLE process, DWORD pid) {
  ImageNameFunction query = ImageNameQuery();
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (query != nullptr && query(process, 0, &image[0], &length) != 0)
    return image.substr(0, length);
  return FirstModuleOf(pid);
}

// A handle of the live process `pid` with `rights` besides querying and
// waiting; null when it has ended or is hidden.
HANDLE OpenLiveProcess(DWORD pid, DWORD rights) {
  const DWORD query =
      ImageNameQuery() != nullptr ? kQueryLimitedInformation : PROCESS_QUERY_INFORMATION;
  HANDLE process = OpenProcess(query | SYNCHRONIZE | rights, FALSE, pid);
  if (process != nullptr && WaitForSingleObject(process, 0) != WAIT_TIMEOUT) {
    CloseHandle(process);
    return nullptr;
  }
  return process;
}

// The executable of a live process, empty when it has ended or is hidden.
std::wstring ImageOf(DWORD pid) {
  HANDLE process = OpenLiveProcess(pid, 0);
  if (process == nullptr) return {};
  std::wstring image = ImageOf(process, pid);
  CloseHandle(process);
  return image;
}

// Ids of the live processes whose comparable executable satisfies `wanted`.
std::vector<uint32_t> LiveProcesses(const std::function<bool(const std::wstring&)>& wanted) {
  std::vector<uint32_t> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == 0) continue;
    const std::wstring image = ImageOf(entry.th32ProcessID);
    if (!image.empty() && wanted(Comparable(image))) found.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

std::vector<uint32_t> ProcessesRunning(const std::string& program) {
  const std::wstring file = Comparable(win32::Widen(program));
  return LiveProcesses([&](const std::wstring& image) { return image == file; });
}

std::vector<uint32_t> ProcessesRunningFrom(const std::string& folder) {
  std::wstring prefix = Comparable(win32::Widen(folder));
  while (!prefix.empty() && prefix.back() == L'\\') prefix.pop_back();
  prefix += L'\\';
  return LiveProcesses([&](const std::wstring& image) { return image.rfind(prefix, 0) == 0; });
}

bool KillProcessRunning(uint32_t pid, const std::string& program) {
  HANDLE process = OpenLiveProcess(pid, PROCESS_TERMINATE);
  if (process == nullptr) return false;
  const bool ended = Comparable(ImageOf(process, pid)) == Comparable(win32::Widen(program)) &&
                     TerminateProcess(process, 1) != 0;
  CloseHandle(process);
  return ended;
}

}  // namespace qlx::platform
