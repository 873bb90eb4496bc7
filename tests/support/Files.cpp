/*
 * Test file helpers built on std::filesystem and binary streams, with every path converted from
 * UTF-8 through u8path. ReadLines is ReadFile followed by LinesOf, and ListFiles sorts its names
 * so their order does not depend on the file system.
 */
#include "tests/support/Files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qlx::testsupport {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> ReadLines(const std::string& path) { return LinesOf(ReadFile(path)); }

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each "\n" and yields no empty line after a final one, so "a\r\nb\n" gives "a"
  // and "b" once the "\r" is cut.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(fs::u8path(path), std::ios::binary | std::ios::trunc) << text;
}

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(fs::u8path(from), fs::u8path(to), fs::copy_options::overwrite_existing);
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // Passing an error code makes a folder that cannot be opened yield no entries instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator(fs::u8path(folder), error))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qlx::testsupport
