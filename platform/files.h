#pragma once
// File-system services: attributes, directory creation and enumeration,
// deletion and whole-record appends. Paths are UTF-8 strings (turned into the
// system's wide paths on Windows); "\\" in the system's path formats stands for
// the platform separator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::platform {

// The platform's path separator.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

struct FileAttributes {
  bool exists = false;
  bool isDirectory = false;
  bool isRegular = false;       // a plain file: not a folder, FIFO, device or socket
  uint64_t size = 0;            // bytes; 0 for directories
  int64_t modifiedSeconds = 0;  // modification time, whole seconds since 1970 (UTC)
  // The same time at the file system's own precision, in nanoseconds.
  int64_t modifiedNanoseconds = 0;
};

// Attributes of whatever is at `path` (links followed); `exists` is false
// when nothing is there or it cannot be examined.
FileAttributes GetAttributes(const std::string& path);

// Creates one directory (its parent must exist). False when it could not be
// created, including when something already exists there.
bool MakeDirectory(const std::string& path);

struct DirectoryEntry {
  std::string name;  // entry name without folder
  bool isDirectory = false;
};

// The entries of `folder` whose names match the Windows-style wildcard
// `pattern` ('*' any run of characters, '?' exactly one), compared without
// regard to ASCII letter case; "." and ".." are never listed. Empty when the
// folder cannot be read. Order is the system's enumeration order.
std::vector<DirectoryEntry> FindEntries(const std::string& folder, std::string_view pattern);

// Whether `name` matches the wildcard `pattern` as FindEntries matches.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Deletes the file at `path` (never a directory). False when it failed.
bool RemoveFile(const std::string& path);

// Opens `path` for appending (created when missing, binary, shared with
// other writers), writes `size` bytes with one call and closes it. False when
// the file could not be opened or the write was short. A link as the last
// component is never followed: it cannot be opened, so a link planted in a
// folder others may write never redirects the bytes.
bool AppendToFile(const std::string& path, const void* data, size_t size);

enum class AppendResult {
  kWritten,  // all bytes written
  kMissing,  // no file at the path: nothing written
  kFailed,   // could not open (a link included) or write
};

enum class ReadResult {
  kRead,        // the whole file is in `content`
  kMissing,     // nothing at the path
  kNotRegular,  // a folder, FIFO, device or socket: not read
  kTooLarge,    // more than the bytes allowed: not read
  kFailed,      // could not be opened or read
};

// Reads the plain file at `path` (links followed) whole into `content`,
// when it holds at most `maxBytes`. Never waits: a FIFO or device found at
// the path, even one put there while the call runs, is not read.
ReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content);

// AppendToFile for a file that must exist already: never creates it, and
// tells a missing file apart from other failures (one open instead of a
// status query and an open).
AppendResult AppendToExistingFile(const std::string& path, const void* data, size_t size);

// Creates the file at `path` holding `size` bytes. False when anything is
// there already, a link included (it is left as it is), or the file could
// not be made or written whole: a name nobody else can have planted.
bool CreateNewFile(const std::string& path, const void* data, size_t size);

}  // namespace qlx::platform
