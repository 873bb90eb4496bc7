#include "platform/file_lock.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win32/user_folder.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform {

namespace {

HANDLE OpenForLock(const std::string& path, DWORD disposition) {
  // A link (reparse point) is opened as itself and then refused.
  return CreateFileW(win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool PlainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// The whole-file lock is one byte far beyond any content.
bool LockWhole(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

}  // namespace

FileLock::~FileLock() { Unlock(); }

// The handle is kept as a C run-time descriptor; closing it ends the lock,
// and the system ends it with the process.
LockResult FileLock::TryLock(const std::string& path, bool create) {
  Unlock();
  HANDLE file = OpenForLock(path, create ? OPEN_ALWAYS : OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return missing ? LockResult::kMissing : LockResult::kRefused;
  }
  if (!PlainFile(file)) {
    CloseHandle(file);
    return LockResult::kRefused;
  }
  if (!LockWhole(file, LOCKFILE_EXCLUSIVE_LOCK)) {
    const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(file);
    return busy ? LockResult::kBusy : LockResult::kRefused;
  }
  const int handle = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR);
  if (handle < 0) {
    CloseHandle(file);
    return LockResult::kRefused;
  }
  handle_ = handle;
  return LockResult::kLocked;
}

bool FileLock::IsHeldElsewhere(const std::string& path) {
  HANDLE file = OpenForLock(path, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool held = !LockWhole(file, 0) && GetLastError() == ERROR_LOCK_VIOLATION;
  CloseHandle(file);  // also drops the shared lock just taken
  return held;
}

void FileLock::Unlock() {
  if (handle_ < 0) return;
  _close(handle_);
  handle_ = -1;
}

bool PrivateRuntimeFolder(const std::string& name, std::string& folder) {
  std::string error;
  folder = win32::UserLocalFolder(name, error);
  return !folder.empty();
}

}  // namespace qlx::platform
