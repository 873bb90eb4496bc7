/*
 * Reports the type, size, last-write time and identity of a path, and lists a folder's entries
 * with the status of each. QueryFileStatus opens the path for attributes only and reads everything
 * from that handle. ListFolder enumerates with FindFirstFileW and FindNextFileW and packs all
 * names into one string of zero-terminated names, each addressed by offset and length. Plain files
 * take size and time from the search data, while folders and reparse points go through the same
 * handle query. Win32 errors reach callers only through ResultOf.
 */
#include "platform/file_status.h"

#include "platform/win32/file_time.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform {
namespace {

// Bad names and unreachable network paths count as not found, a sharing violation as access
// denied, and any error not listed as kOtherError.
FileStatusResult ResultOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return FileStatusResult::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return FileStatusResult::kAccessDenied;
    case ERROR_DIRECTORY:
      return FileStatusResult::kNotADirectory;
    default:
      return FileStatusResult::kOtherError;
  }
}

// One open for attributes only (links followed; folders need backup
// semantics to be opened at all) gives type, size, time and identity.
FileStatusResult QueryByHandle(const std::wstring& path, FileStatus& status) {
  HANDLE object = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (object == INVALID_HANDLE_VALUE) return ResultOf(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(object, &info) != 0;
  // The error is read before CloseHandle, which may overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(object);
  if (!known) return ResultOf(error);
  status.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.size = win32::SizeOf(info.nFileSizeHigh, info.nFileSizeLow);
  status.modifiedMicroseconds = win32::MicrosecondsSince1970(info.ftLastWriteTime);
  // Volume serial number and 64-bit file index together give the identity; two paths with the same
  // pair reach the same object.
  status.device = info.dwVolumeSerialNumber;
  status.fileId = win32::SizeOf(info.nFileIndexHigh, info.nFileIndexLow);
  return FileStatusResult::kOk;
}

// A plain file's status comes with the folder listing itself; folders (whose
// identity the walk needs) and links (which must be followed) are opened.
bool NeedsOwnQuery(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
}

// Only "." and ".." match; for example "..x" fails at name[2].
bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

FileStatusResult QueryFileStatus(const std::string& path, FileStatus& status) {
  return QueryByHandle(win32::Widen(path), status);
}

FileStatusResult ListFolder(const std::string& path, FolderListing& listing) {
  listing.names.clear();
  listing.entries.clear();
  const std::wstring folder = win32::Widen(path);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Not a folder: the system says "path not found" or "invalid name".
    if (error != ERROR_FILE_NOT_FOUND) {
      const DWORD attributes = GetFileAttributesW(folder.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return FileStatusResult::kNotADirectory;
      }
    }
    // With "\*" as the pattern, ERROR_FILE_NOT_FOUND means an empty folder, so the empty listing
    // is returned as kOk.
    return error == ERROR_FILE_NOT_FOUND ? FileStatusResult::kOk : ResultOf(error);
  }
  do {
    if (IsDotEntry(found.cFileName)) continue;
    // nameOffset is where this name starts in names: after "a" and "bc", names is "a\0bc\0", so
    // the next offset is 5.
    FolderListing::Entry listed{listing.names.size(), 0, FileStatusResult::kOk, FileStatus{}};
    listing.names += win32::Narrow(found.cFileName);
    // The length leaves out the zero byte appended next.
    listed.nameLength = listing.names.size() - listed.nameOffset;
    listing.names += '\0';
    // For a plain entry, isDirectory, device and fileId stay as FileStatus{} left them.
    if (NeedsOwnQuery(found)) {
      // A folder or link that cannot be opened stays in the listing with its own error result; the
      // listing as a whole still succeeds.
      listed.result = QueryByHandle(folder + L"\\" + found.cFileName, listed.status);
    } else {
      listed.status.size = win32::SizeOf(found.nFileSizeHigh, found.nFileSizeLow);
      listed.status.modifiedMicroseconds = win32::MicrosecondsSince1970(found.ftLastWriteTime);
    }
    listing.entries.push_back(listed);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return FileStatusResult::kOk;
}

}  // namespace qlx::platform
