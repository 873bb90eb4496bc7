#include "platform/shared_file.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win32/user_folder.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform {

namespace {

std::string Why(const std::string& what, const std::string& path) {
  return path + ": " + what + " (error " + std::to_string(GetLastError()) + ")";
}

HANDLE FileOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// A plain file and not a link: a link (reparse point) is opened as itself.
// Owner and access rights are not examined yet: callers keep these files in
// UserRuntimeFolder, inside the user's profile, which other users cannot enter.
bool IsOwnFile(HANDLE file, const std::string& path, std::string& error) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = path + " is not a regular file";
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    error = path + " is a symbolic link";
  } else {
    return true;
  }
  return false;
}

bool Grow(HANDLE file, size_t size) {
  LARGE_INTEGER current;
  if (!GetFileSizeEx(file, &current)) return false;
  if (static_cast<uint64_t>(current.QuadPart) >= size) return true;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

void* Map(HANDLE file, size_t size) {
  const uint64_t bytes = size;
  HANDLE mapping =
      CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                         static_cast<DWORD>(bytes), nullptr);
  if (mapping == nullptr) return nullptr;
  void* memory = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  CloseHandle(mapping);  // the view keeps the mapping
  return memory;
}

}  // namespace

SharedFile::SharedFile(int descriptor, void* memory, size_t size)
    : descriptor_(descriptor), memory_(memory), size_(size) {}

// The handle is kept as a C run-time descriptor, as the header's layout has it.
std::unique_ptr<SharedFile> SharedFile::Open(const std::string& path, size_t size,
                                             std::string& error) {
  HANDLE file = CreateFileW(win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError() == ERROR_ACCESS_DENIED ? path + " is not a regular file"
                                                  : Why("cannot open", path);
    return nullptr;
  }
  void* memory = nullptr;
  if (IsOwnFile(file, path, error)) {
    if (!Grow(file, size)) {
      error = Why("cannot grow", path);
    } else if ((memory = Map(file, size)) == nullptr) {
      error = Why("cannot map", path);
    }
  }
  const int descriptor =
      memory ? _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY) : -1;
  if (descriptor < 0) {
    if (memory) UnmapViewOfFile(memory);
    if (error.empty()) error = Why("cannot keep", path);
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<SharedFile>(new SharedFile(descriptor, memory, size));
}

SharedFile::~SharedFile() {
  UnmapViewOfFile(memory_);
  _close(descriptor_);
}

// Windows locks do not convert: a lock this process holds on the byte is
// given up first, so that the new kind replaces it.
bool SharedFile::TryLock(uint64_t offset, bool exclusive) {
  HANDLE file = FileOf(descriptor_);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  UnlockFileEx(file, 0, 1, 0, &at);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

void SharedFile::Unlock(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  UnlockFileEx(FileOf(descriptor_), 0, 1, 0, &at);
}

void* AllocateZeroedPages(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeZeroedPages(void* memory, size_t /*size*/) {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

std::string UserRuntimeFolder(const std::string& name, std::string& error) {
  return win32::UserLocalFolder(name, error);
}

}  // namespace qlx::platform
