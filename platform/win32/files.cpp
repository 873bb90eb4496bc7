#include "platform/files.h"

#include "platform/win32/file_time.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform {

FileAttributes GetAttributes(const std::string& path) {
  FileAttributes attributes;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(win32::Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return attributes;
  }
  attributes.exists = true;
  attributes.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  attributes.size =
      attributes.isDirectory ? 0 : win32::SizeOf(data.nFileSizeHigh, data.nFileSizeLow);
  attributes.isRegular =
      !attributes.isDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  attributes.modifiedSeconds = win32::MicrosecondsSince1970(data.ftLastWriteTime) / 1000000;
  attributes.modifiedNanoseconds = win32::NanosecondsSince1970(data.ftLastWriteTime);
  return attributes;
}

bool MakeDirectory(const std::string& path) {
  return CreateDirectoryW(win32::Widen(path).c_str(), nullptr) != 0;
}

std::vector<DirectoryEntry> FindEntries(const std::string& folder, std::string_view pattern) {
  std::vector<DirectoryEntry> entries;
  // Every entry is listed and matched here, so that the match is the same as
  // on other systems (the system's own matching also tries short names).
  std::wstring query = win32::Widen(folder.empty() ? std::string(".") : folder) + L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(query.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    std::string name = win32::Narrow(found.cFileName);
    if (name == "." || name == ".." || !WildcardMatch(pattern, name)) continue;
    entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(win32::Widen(path).c_str()) != 0; }

namespace {

// Appenders take turns on one byte far beyond any content: Wine emulates
// appending as a write at the end it looked up, so two appenders at once may
// write at the same place and one record is lost. Bounded: after about two
// seconds the write goes ahead unlocked, so a frozen holder delays, never stops it.
bool LockForAppend(HANDLE file, OVERLAPPED& at) {
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
    Sleep(attempt < 10 ? 0 : 1);
  }
  return false;
}

// Appends through a handle opened for appending only, shared with every
// other reader and writer, so that concurrent records never overwrite each
// other and a reader may keep the file open. A link (reparse point) as the
// last component is opened as itself and refused, never followed.
AppendResult Append(const std::string& path, const void* data, size_t size, DWORD disposition) {
  HANDLE file =
      CreateFileW(win32::Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return missing ? AppendResult::kMissing : AppendResult::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool plain = GetFileInformationByHandle(file, &info) != 0 &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  OVERLAPPED turn{};
  const bool locked = plain && LockForAppend(file, turn);
  DWORD written = 0;
  const bool wrote = plain && size <= MAXDWORD &&
                     WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) != 0;
  if (locked) UnlockFileEx(file, 0, 1, 0, &turn);
  const bool closed = CloseHandle(file) != 0;
  return wrote && closed && written == size ? AppendResult::kWritten : AppendResult::kFailed;
}

// Reads an open plain file to its end, giving up past `maxBytes` (it may
// grow while it is read).
ReadResult ReadOpenFile(HANDLE file, size_t maxBytes, std::string& content) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return ReadResult::kFailed;
  if (static_cast<uint64_t>(size.QuadPart) > maxBytes) return ReadResult::kTooLarge;
  content.clear();
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return ReadResult::kFailed;
    if (got == 0) return ReadResult::kRead;
    if (content.size() + got > maxBytes) return ReadResult::kTooLarge;
    content.append(buffer, got);
  }
}

}  // namespace

// Devices and pipes are told apart before the open (a folder cannot be
// opened for reading at all) and by the handle's type after it.
ReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content) {
  const std::wstring wide = win32::Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return missing ? ReadResult::kMissing : ReadResult::kFailed;
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return ReadResult::kNotRegular;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ReadResult::kFailed;
  const ReadResult result = GetFileType(file) == FILE_TYPE_DISK
                                ? ReadOpenFile(file, maxBytes, content)
                                : ReadResult::kNotRegular;
  CloseHandle(file);
  return result;
}

bool AppendToFile(const std::string& path, const void* data, size_t size) {
  return Append(path, data, size, OPEN_ALWAYS) == AppendResult::kWritten;
}

AppendResult AppendToExistingFile(const std::string& path, const void* data, size_t size) {
  return Append(path, data, size, OPEN_EXISTING);
}

bool CreateNewFile(const std::string& path, const void* data, size_t size) {
  return Append(path, data, size, CREATE_NEW) == AppendResult::kWritten;
}

}  // namespace qlx::platform
