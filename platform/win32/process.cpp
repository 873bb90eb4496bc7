/*
 * Gives the running executable's path, the current process and thread ids, and a sleep in
 * milliseconds.
 */
#include "platform/process.h"

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform {
namespace {

// GetModuleFileNameW truncates silently: retry with a larger buffer until the
// whole path fits.
std::string ReadExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) return win32::Narrow(std::wstring_view(buffer.data(), length));
    // After the buffer reaches 33280 characters, a path that still fills it gives an empty string.
    if (buffer.size() >= 32768) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string ExecutablePath() {
  // Read once, on the first call, and copied out on every call; an empty result from that read
  // stays empty.
  static const std::string path = ReadExecutablePath();
  return path;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace qlx::platform
