/*
 * Notes the byte size of every .log file in a folder when a watch is made, and later reads only
 * what each file gained past that size, keeping the lines whose header carries this process's id.
 * Both steps use LogSizes, which skips files whose size cannot be read and stops quietly on a
 * folder error.
 */
#include "host/LogWatch.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "host/FsPath.h"
#include "platform/process.h"

namespace qlx::host {

namespace {

namespace fs = std::filesystem;

std::map<std::string, uint64_t> LogSizes(const std::string& folder) {
  std::map<std::string, uint64_t> sizes;
  std::error_code error;
  for (fs::directory_iterator it(FsPath(folder), error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() != ".log") continue;
    std::error_code sizeError;
    const uint64_t size = fs::file_size(it->path(), sizeError);
    if (!sizeError) sizes[Utf8Path(it->path())] = size;
  }
  return sizes;
}

}  // namespace

LogWatch::LogWatch(std::string folder) : folder_(std::move(folder)), sizes_(LogSizes(folder_)) {}

std::vector<std::string> LogWatch::NewRecords() const {
  // The record header is "hh:mm:ss [pid tid] [LEVEL] ".
  const std::string ours = " [" + std::to_string(platform::CurrentProcessId()) + " ";
  std::vector<std::string> records;
  for (const auto& [path, size] : LogSizes(folder_)) {
    auto before = sizes_.find(path);
    // A file unseen at the start, or one now shorter than noted, is read from byte 0.
    const uint64_t start = before == sizes_.end() || before->second > size ? 0 : before->second;
    if (start == size) continue;
    std::ifstream file(FsPath(path), std::ios::binary);
    file.seekg(static_cast<std::streamoff>(start));
    std::string line;
    while (std::getline(file, line)) {
      // The 8-character time comes first, so " [pid " must start at index 8. The trailing space
      // keeps pid 12 from matching a record of pid 123.
      if (line.find(ours) == 8) records.push_back(line);
    }
  }
  return records;
}

}  // namespace qlx::host
