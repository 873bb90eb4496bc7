#pragma once
// What the host-program cases of every system share.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/logging/HostRunner.h"

namespace qlx::test {

inline const std::string& NarrowHost() {
  static const std::string path = HostProgram("LogHost");
  return path;
}

inline const std::string& WideHost() {
  static const std::string path = HostProgram("LogHostW");
  return path;
}

// The records of a log file or console text, each without its CRLF.
inline std::vector<std::string> Records(const std::string& content) {
  std::vector<std::string> records;
  size_t start = 0;
  for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    records.push_back(content.substr(start, end - start));
  }
  EXPECT_EQ(start, content.size()) << "content does not end in CRLF";
  return records;
}

// Stamps the file at `path` with a time within the second `second`.
using StampFile = std::function<void(const std::string& path, long long second)>;

// A configuration edited twice within one second: the second edit, stamped
// by `after` (the first by `before`), is applied at the next record.
inline void ExpectSecondEditApplied(const std::string& edit, const StampFile& before,
                                    const StampFile& after) {
  TempFolder folder;
  const std::string config = folder / "qlxlogger.cfg";
  const long long second = Modified(folder.Path()) - 100;
  WriteFile(config, "[config]\nprint_flag = 1\nlog_level = 5\n");
  before(config, second);
  HostProcess host(NarrowHost(), folder, "LogHost.exe");
  host.Command("write 3 dropped");
  WriteFile(config, edit);
  after(config, second);
  host.Command("write 3 applied");
  const std::string content = ReadFile(folder / ("Log/" + DailyName("LogHost", 0)));
  EXPECT_EQ(content.find("dropped"), std::string::npos);
  EXPECT_NE(content.find("applied"), std::string::npos);
}

// A configuration made by `make` is not read and no record waits for it:
// the defaults apply.
inline void ExpectConfigurationIgnored(const std::function<void(const std::string&)>& make) {
  TempFolder folder;
  make(folder / "qlxlogger.cfg");
  HostProcess host(NarrowHost(), folder, "LogHost.exe");
  EXPECT_NE(host.Command("write 3 first").find("first"), std::string::npos);
  EXPECT_NE(host.Command("write 3 second").find("second"), std::string::npos);
  EXPECT_FALSE(host.Hung());
  EXPECT_NE(ReadFile(folder / ("Log/" + DailyName("LogHost", 0))).find("second"),
            std::string::npos);
}

}  // namespace qlx::test
