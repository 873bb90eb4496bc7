/*
 * Reads a whole regular file into a string, up to a byte limit. It tells missing, not regular, too
 * large and failed apart. Folders are refused from their attributes before the open. After the
 * open, handles that are not disk files are refused. The size is checked first and again while
 * reading, because the file may grow.
 */
#include "platform/files.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform {
namespace {

ReadResult OpenFailure() {
  // Serves both the attribute query and the open: a missing file or folder gives kMissing, and any
  // other error, such as access denied, gives kFailed.
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::kMissing
                                                                        : ReadResult::kFailed;
}

ReadResult ReadOpenFile(HANDLE file, size_t maxBytes, std::string& content) {
  // A pipe or device (CON, a named pipe) is never read: it could wait.
  if (GetFileType(file) != FILE_TYPE_DISK) return ReadResult::kNotRegular;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return ReadResult::kFailed;
  // With maxBytes 1000, a 1001-byte file is refused before any read and content is left untouched.
  if (static_cast<uint64_t>(size.QuadPart) > maxBytes) return ReadResult::kTooLarge;
  // A later kTooLarge or kFailed leaves the bytes read so far in content.
  content.clear();
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return ReadResult::kFailed;
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) return ReadResult::kRead;
    if (content.size() + got > maxBytes) return ReadResult::kTooLarge;
    content.append(buffer, got);
  }
}

}  // namespace

ReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content) {
  const std::wstring wide = win32::Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return OpenFailure();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ReadResult::kNotRegular;
  // Full sharing lets other readers and writers keep using the file, and lets it be deleted, while
  // it is read.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OpenFailure();
  const ReadResult result = ReadOpenFile(file, maxBytes, content);
  CloseHandle(file);
  return result;
}

}  // namespace qlx::platform
