/*
 * Opens a file that other processes can share, maps it into memory and offers one-byte locks on
 * it; also allocates zeroed pages and makes a per-user folder under the temporary folder. Open and
 * UserRuntimeFolder accept a path only through IsOursAndPlain, which rejects reparse points, the
 * wrong kind of entry and anything this user does not own. The open file handle is kept in the
 * class's int descriptor slot. TryLock and Unlock convert it back to a handle. The destructor
 * unmaps the view and then closes the handle, which releases any locks still held.
 */
#include "platform/shared_file.h"

#include <vector>

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

// Needs <windows.h> first.
#include <aclapi.h>

namespace qlx::platform {
namespace {

// Reads GetLastError itself, so it has to be called before any other API call that could change
// the last error; the result is "<what> <path> (error N)".
std::string Why(const std::string& what, const std::string& path) {
  return what + " " + path + " (error " + std::to_string(GetLastError()) + ")";
}

// Handles fit 32 bits on every Windows, so that 32- and 64-bit processes can
// share them: the descriptor slot of the neutral class holds one.
int HandleToDescriptor(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}
HANDLE DescriptorToHandle(int descriptor) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(descriptor));
}

std::vector<uint8_t> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // With no buffer, this call only reports the size it needs.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> buffer(size);
  std::vector<uint8_t> sid;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const uint8_t* bytes = static_cast<const uint8_t*>(user);
    // Copies the SID out of the token buffer, so the result stays valid after `buffer` is freed.
    sid.assign(bytes, bytes + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

// True when `handle` names a plain file or folder (as asked) that is no link
// and that this user owns.
bool IsOursAndPlain(HANDLE handle, bool folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // `owner` points inside `descriptor`, so the LocalFree below must come after EqualSid.
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const std::vector<uint8_t> user = CurrentUserSid();
  const bool ours =
      !user.empty() && owner != nullptr && EqualSid(owner, const_cast<uint8_t*>(user.data()));
  LocalFree(descriptor);
  return ours;
}

// Splits the offset into two 32-bit halves; for 0x100000005, Offset is 5 and OffsetHigh is 1.
OVERLAPPED AtOffset(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Only grows the file and never shrinks it: a 100-byte file becomes `size` bytes, and a file
// already at or above `size` is left as it is.
bool GrowTo(HANDLE file, size_t size) {
  LARGE_INTEGER current{};
  if (!GetFileSizeEx(file, &current)) return false;
  if (static_cast<uint64_t>(current.QuadPart) >= size) return true;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

}  // namespace

std::unique_ptr<SharedFile> SharedFile::Open(const std::string& path, size_t size,
                                             std::string& error) {
  // OPEN_REPARSE_POINT opens a link itself instead of its target, so the reparse-point check below
  // sees the link and refuses it. The share flags let other processes open the same file.
  HANDLE file = CreateFileW(win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = Why("cannot open", path);
    return nullptr;
  }
  // GetFileType refuses pipes and devices.
  if (GetFileType(file) != FILE_TYPE_DISK || !IsOursAndPlain(file, false)) {
    CloseHandle(file);
    error = path + " is not a plain file of this user";
    return nullptr;
  }
  HANDLE mapping = nullptr;
  void* memory = nullptr;
  // A mapping size of 0,0 means the file's current size, which GrowTo has made at least `size`. If
  // GrowTo fails, both `mapping` and `memory` stay null and the error below is reported.
  if (GrowTo(file, size) &&
      (mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr)) != nullptr)
    memory = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (mapping != nullptr) CloseHandle(mapping);  // the view keeps the mapping
  if (memory == nullptr) {
    // Built before CloseHandle, so it reports the error of the step that failed.
    error = Why("cannot map", path);
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<SharedFile>(new SharedFile(HandleToDescriptor(file), memory, size));
}

SharedFile::SharedFile(int descriptor, void* memory, size_t size)
    : descriptor_(descriptor), memory_(memory), size_(size) {}

SharedFile::~SharedFile() {
  // The view is unmapped before the handle is closed.
  UnmapViewOfFile(memory_);
  CloseHandle(DescriptorToHandle(descriptor_));  // the system drops our locks
}

// Locks only the byte at `offset`. It returns false at once instead of waiting when a conflicting
// lock is held; shared locks on the same byte can coexist.
bool SharedFile::TryLock(uint64_t offset, bool exclusive) {
  OVERLAPPED at = AtOffset(offset);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(DescriptorToHandle(descriptor_), flags, 0, 1, 0, &at) != 0;
}

void SharedFile::Unlock(uint64_t offset) {
  OVERLAPPED at = AtOffset(offset);
  // The result is ignored; the range has to match an earlier lock exactly.
  UnlockFileEx(DescriptorToHandle(descriptor_), 0, 1, 0, &at);
}

void* AllocateZeroedPages(size_t size) {
  // Committed pages are zero and take memory only when first touched.
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeZeroedPages(void* memory, size_t /*size*/) {
  // `size` is unused because MEM_RELEASE takes 0 and frees the whole reservation.
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

// The user's temporary folder is the user's own on every Windows version.
std::string UserRuntimeFolder(const std::string& name, std::string& error) {
  wchar_t temp[MAX_PATH + 1] = {};
  // The length excludes the terminator, and a result above the buffer means the path did not fit.
  // The path ends with a backslash, so `name` is appended directly.
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) {
    error = "the user's temporary folder is unknown";
    return {};
  }
  const std::wstring folder = std::wstring(temp, length) + win32::Widen(name);
  const std::string narrow = win32::Narrow(folder);
  // An existing folder is accepted here and checked for its owner below.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    error = Why("cannot create", narrow);
    return {};
  }
  // BACKUP_SEMANTICS is needed to open a folder, and READ_CONTROL is enough to read its owner.
  HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const bool ours = handle != INVALID_HANDLE_VALUE && IsOursAndPlain(handle, true);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!ours) {
    error = narrow + " is not a folder of this user";
    return {};
  }
  return narrow;
}

}  // namespace qlx::platform
