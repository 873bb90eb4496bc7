#include "platform/version.h"

#include "platform/win32/windows_api.h"

namespace qlx::platform {
namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

// The kernel's own answer: GetVersionExW reports at most 6.2 to programs
// without a compatibility manifest, RtlGetVersion the real version.
bool AskKernel(OSVERSIONINFOW& info) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  auto query = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  return query != nullptr && query(&info) == 0;
}

}  // namespace

bool GetWindowsVersion(WindowsVersion& version) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!AskKernel(info) && !GetVersionExW(&info)) return false;
  version.platformId = info.dwPlatformId;
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  return true;
}

}  // namespace qlx::platform
