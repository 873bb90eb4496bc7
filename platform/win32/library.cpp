/*
 * Loads a library from a given path, looks up named exports in it, and finds the file path of the
 * module that contains a given address.
 */
#include "platform/library.h"

#include <algorithm>

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform {

LibraryHandle LoadLibraryAt(const std::string& path) {
  // The altered search order looks for the library's own dependencies next to
  // it; it takes a full path with backslashes only.
  std::wstring wide = win32::Widen(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* FindExport(LibraryHandle library, const char* name) {
  // A null library or name gives null without asking the system.
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  // The address is taken as a location inside a module, and the reference count is left unchanged,
  // so the module handle needs no release.
  if (!GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) return {};
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A length equal to the buffer size means the path was cut short. The buffer doubles from
    // MAX_PATH (260, 520, … 33280), and it gives up with an empty string once 33280 is still too
    // small.
    const DWORD length = GetModuleFileNameW(module, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return win32::Narrow(std::wstring_view(buffer.data(), length));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace qlx::platform
