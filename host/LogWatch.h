#pragma once
// What the plug-ins loaded by this process log during one call: the plug-ins
// report some outcomes (a drive serial that never matched) only as records,
// so the host reads the records its own process added to the log files.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qlx::host {

class LogWatch {
 public:
  // Notes how long each log file in `folder` is now.
  explicit LogWatch(std::string folder);

  // Records that this process wrote to any log file of the folder since the
  // watch began (a file begun meanwhile, at midnight, is read whole).
  std::vector<std::string> NewRecords() const;
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::map<std::string, uint64_t> sizes_;
};

}  // namespace qlx::host
