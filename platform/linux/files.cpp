/*
 * Wraps POSIX file calls: attributes of a path, making and removing entries, listing a folder's
 * names that match a wildcard pattern, appending to or creating files, and reading whole regular
 * files up to a size limit. The three append functions share one helper and differ only in
 * creation flags: create if missing, require an existing file, or require a new one.
 * ReadRegularFile checks the file type before opening and again on the open descriptor, so only a
 * regular file is read.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qlx::platform {
namespace {

bool IsDirectoryEntry(const std::string& folder, const dirent& entry) {
  // d_type settles most entries; only unknown types and symbolic links need a stat, which follows
  // a link to learn whether it ends at a folder.
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
  struct stat status;
  std::string path = folder + kPathSeparator + entry.d_name;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

FileAttributes GetAttributes(const std::string& path) {
  FileAttributes attributes;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return attributes;
  attributes.exists = true;
  attributes.isDirectory = S_ISDIR(status.st_mode);
  attributes.isRegular = S_ISREG(status.st_mode);
  // Directories report size 0; modifiedNanoseconds holds the full time since the epoch, not just
  // the fraction of a second.
  attributes.size = attributes.isDirectory ? 0 : static_cast<uint64_t>(status.st_size);
  attributes.modifiedSeconds = static_cast<int64_t>(status.st_mtime);
  attributes.modifiedNanoseconds =
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return attributes;
}

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

std::vector<DirectoryEntry> FindEntries(const std::string& folder, std::string_view pattern) {
  std::vector<DirectoryEntry> entries;
  // An empty folder name lists the current directory; a folder that cannot be opened gives no
  // entries.
  DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
  if (!directory) return entries;
  while (const dirent* entry = readdir(directory)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !WildcardMatch(pattern, name)) continue;
    entries.push_back({std::string(name), IsDirectoryEntry(folder, *entry)});
  }
  closedir(directory);
  return entries;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

namespace {

AppendResult Append(const std::string& path, const void* data, size_t size, int createFlag) {
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | createFlag;
  int fd = open(path.c_str(), flags, 0666);
  // ENOENT is reported on its own so that AppendToExistingFile can tell a missing file from other
  // failures.
  if (fd < 0) return errno == ENOENT ? AppendResult::kMissing : AppendResult::kFailed;
  ssize_t written;
  do {
    written = write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  bool closed = close(fd) == 0;
  // Success needs the whole buffer written by one write call and a successful close.
  bool whole = closed && written >= 0 && static_cast<size_t>(written) == size;
  return whole ? AppendResult::kWritten : AppendResult::kFailed;
}

// Reads an open plain file to its end, giving up past `maxBytes` (it may grow
// while it is read).
ReadResult ReadOpenFile(int fd, size_t maxBytes, std::string& content) {
  struct stat status;
  if (fstat(fd, &status) != 0) return ReadResult::kFailed;
  if (!S_ISREG(status.st_mode)) return ReadResult::kNotRegular;
  // The up-front size check refuses an oversized file before reading any of it; the per-chunk
  // check below catches a file that grows while it is read.
  if (static_cast<uint64_t>(status.st_size) > maxBytes) return ReadResult::kTooLarge;
  content.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadResult::kFailed;
    if (got == 0) return ReadResult::kRead;
    if (content.size() + static_cast<size_t>(got) > maxBytes) return ReadResult::kTooLarge;
    content.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

ReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content) {
  // Looked at before the open, so that a FIFO or device is never opened at
  // all; O_NONBLOCK covers one swapped in between.
  struct stat status;
  if (stat(path.c_str(), &status) != 0)
    return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  if (!S_ISREG(status.st_mode)) return ReadResult::kNotRegular;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  const ReadResult result = ReadOpenFile(fd, maxBytes, content);
  close(fd);
  return result;
}

bool AppendToFile(const std::string& path, const void* data, size_t size) {
  // Any failure, including a missing folder, becomes false.
  return Append(path, data, size, O_CREAT) == AppendResult::kWritten;
}

AppendResult AppendToExistingFile(const std::string& path, const void* data, size_t size) {
  return Append(path, data, size, 0);
}

bool CreateNewFile(const std::string& path, const void* data, size_t size) {
  // O_EXCL makes this fail when the file already exists.
  return Append(path, data, size, O_CREAT | O_EXCL) == AppendResult::kWritten;
}

}  // namespace qlx::platform
