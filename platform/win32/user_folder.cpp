/*
 * Returns "<local application data>\<name>", creating the folder when it is missing. The folder is
 * accepted when it is a folder and not a reparse point; unlike UserRuntimeFolder, its owner is not
 * checked.
 */
#include "platform/win32/user_folder.h"

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

// After <windows.h>, which it needs.
#include <shlobj.h>

namespace qlx::platform::win32 {

std::string UserLocalFolder(const std::string& name, std::string& error) {
  wchar_t base[MAX_PATH];
  // CSIDL_FLAG_CREATE also creates the base folder when it is missing.
  if (FAILED(
          SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base))) {
    error = "the user's local application data folder is unknown";
    return {};
  }
  const std::wstring folder = std::wstring(base) + L"\\" + Widen(name);
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    error = Narrow(folder) + ": cannot create";
    return {};
  }
  // Refuses a file, or a link or junction, standing where the folder should be.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    error = Narrow(folder) + " is not a folder of this user";
    return {};
  }
  return Narrow(folder);
}

}  // namespace qlx::platform::win32
