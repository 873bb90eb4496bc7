#include "platform/process_list.h"

#include <algorithm>
#include <cwctype>

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

// Needs <windows.h> first.
#include <tlhelp32.h>

namespace qlx::platform {
namespace {

// Upper case with backslashes: how Windows compares file names.
std::wstring Comparable(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towupper(c));
  return path;
}

std::wstring FileNamePart(const std::wstring& path) {
  return path.substr(path.find_last_of(L'\\') + 1);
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

// PROCESS_QUERY_LIMITED_INFORMATION, which the headers for Windows XP lack.
constexpr DWORD kQueryLimitedInformation = 0x1000;

// The executable of a live process, empty when it has ended or is hidden.
std::wstring ImageOf(DWORD pid) {
  ImageNameFunction query = ImageNameQuery();
  if (query == nullptr) return {};
  HANDLE process = OpenProcess(kQueryLimitedInformation | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return {};
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  const bool named = query(process, 0, &image[0], &length) != 0;
  CloseHandle(process);
  return running && named ? image.substr(0, length) : std::wstring();
}

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  const DWORD length =
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  return length == 0 || length >= full.size() ? path : full.substr(0, length);
}

}  // namespace

std::vector<uint32_t> ProcessesRunning(const std::string& program) {
  const std::wstring wanted = Comparable(FullPath(Comparable(win32::Widen(program))));
  const std::wstring wantedName = FileNamePart(wanted);
  std::vector<uint32_t> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (Comparable(entry.szExeFile) != wantedName) continue;
    if (Comparable(ImageOf(entry.th32ProcessID)) == wanted) found.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

bool KillProcess(uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (process == nullptr) return false;
  const bool ended = TerminateProcess(process, 1) != 0;
  CloseHandle(process);
  return ended;
}

}  // namespace qlx::platform
