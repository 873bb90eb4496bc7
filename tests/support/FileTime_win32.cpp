// SetModifiedTime on Windows: SetFileTime on a handle opened by wide path.
#include <windows.h>

#include <filesystem>

#include "tests/support/Files.h"

namespace qlx::testsupport {

namespace {

// 100-nanosecond ticks between 1601-01-01 (FILETIME's origin) and 1970-01-01.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;
// FILETIME counts 100-nanosecond ticks, so a second is ten million of them.
constexpr int64_t kTicksPerSecond = 10000000;

}  // namespace

bool SetModifiedTime(const std::string& path, int64_t seconds) {
  const std::wstring wide = std::filesystem::u8path(path).wstring();
  // Backup semantics let the handle open a folder as well; the sharing flags keep the open from
  // failing on a file others hold; attribute-write access is all that setting times needs.
  HANDLE file = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // For example, seconds = 1 gives 10000000 + kTicksTo1970 ticks.
  const uint64_t ticks = static_cast<uint64_t>(seconds * kTicksPerSecond + kTicksTo1970);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // A null creation time leaves it as it is; the access and last-write times are both set.
  const bool set = SetFileTime(file, nullptr, &time, &time) != 0;
  // The handle is closed whether or not the times were set.
  CloseHandle(file);
  return set;
}

bool SetModifiedTime(const std::string& path, int64_t seconds, int32_t nanoseconds) {
  const std::wstring wide = std::filesystem::u8path(path).wstring();
  HANDLE file = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const uint64_t ticks =
      static_cast<uint64_t>(seconds * kTicksPerSecond + nanoseconds / 100 + kTicksTo1970);
  const FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  const bool set = SetFileTime(file, nullptr, &time, &time) != 0;
  CloseHandle(file);
  return set;
}

}  // namespace qlx::testsupport
