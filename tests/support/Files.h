#pragma once
// Reading and writing the small files tests make and inspect. Paths are UTF-8.
#include <cstdint>
#include <string>
#include <vector>

namespace qlx::testsupport {

// The whole file, bytes as they are; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Lines of the file, each without its line end ("\n" or "\r\n").
std::vector<std::string> ReadLines(const std::string& path);
// Lines of `text`, each without its line end ("\n" or "\r\n").
std::vector<std::string> LinesOf(const std::string& text);
// Replaces the file's contents with `text`.
void WriteFile(const std::string& path, const std::string& text);
// Copies `from` to `to`, replacing a file already there.
void CopyFile(const std::string& from, const std::string& to);
// Sets the last-write (and last-access) time of the file at `path` to
// `seconds` since 1970-01-01 UTC; false when it could not be set.
// FileTime_posix.cpp and FileTime_win32.cpp implement it.
bool SetModifiedTime(const std::string& path, int64_t seconds);
// The same, `nanoseconds` (0 to 999999999) into that second; Windows keeps
// multiples of 100 ns.
bool SetModifiedTime(const std::string& path, int64_t seconds, int32_t nanoseconds);

// Names of the plain files in `folder`, sorted; empty when it cannot be read.
std::vector<std::string> ListFiles(const std::string& folder);

}  // namespace qlx::testsupport
