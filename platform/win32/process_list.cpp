#include "platform/process_list.h"

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

// Needs <windows.h> first.
#include <tlhelp32.h>

namespace qlx::platform {
namespace {

// `path` made full, with backslashes and long names, as the system names
// the executables of processes.
std::wstring SystemForm(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  std::wstring longForm(32768, L'\0');
  length = GetLongPathNameW(full.c_str(), &longForm[0], static_cast<DWORD>(longForm.size()));
  if (length == 0 || length >= longForm.size()) return full;
  longForm.resize(length);
  return longForm;
}

// The executable of process `pid` (the first module of its module list);
// empty when it cannot be examined.
std::wstring ExecutableOf(DWORD pid) {
  HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  if (modules == INVALID_HANDLE_VALUE) return std::wstring();
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  std::wstring path;
  if (Module32FirstW(modules, &module)) path = SystemForm(module.szExePath);
  CloseHandle(modules);
  return path;
}

// True when `path` starts with `prefix`, letter case aside.
bool StartsWithIgnoringCase(const std::wstring& path, const std::wstring& prefix) {
  return path.size() >= prefix.size() &&
         CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, path.c_str(),
                        static_cast<int>(prefix.size()), prefix.c_str(),
                        static_cast<int>(prefix.size())) == CSTR_EQUAL;
}

}  // namespace

std::vector<uint32_t> ProcessesRunningFrom(const std::string& folder) {
  std::wstring prefix = SystemForm(win32::Widen(folder));
  while (!prefix.empty() && prefix.back() == L'\\') prefix.pop_back();
  prefix += L'\\';
  std::vector<uint32_t> running;
  HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (processes == INVALID_HANDLE_VALUE) return running;
  PROCESSENTRY32W process{};
  process.dwSize = sizeof process;
  for (BOOL more = Process32FirstW(processes, &process); more;
       more = Process32NextW(processes, &process)) {
    if (process.th32ProcessID != 0 &&
        StartsWithIgnoringCase(ExecutableOf(process.th32ProcessID), prefix)) {
      running.push_back(process.th32ProcessID);
    }
  }
  CloseHandle(processes);
  return running;
}

}  // namespace qlx::platform
