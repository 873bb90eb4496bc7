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
