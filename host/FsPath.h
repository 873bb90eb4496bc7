#pragma once
// The host keeps paths as UTF-8 strings. std::filesystem and the file
// streams read a narrow string in the ANSI code page on Windows, so every
// path crosses into and out of them here, to reach the system wide.
#include <filesystem>
#include <string>

namespace qlx::host {

inline std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::u8path(utf8);
}

inline std::string Utf8Path(const std::filesystem::path& path) { return path.u8string(); }

}  // namespace qlx::host
