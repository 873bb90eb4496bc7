#include "tests/logging/HostRunner.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace qlx::test {

bool Exists(const std::string& path) { return fs::exists(fs::u8path(path)); }

void SetModified(const std::string& path, long long seconds) {
  qlx::testsupport::SetModifiedTime(path, seconds);
}

long long Modified(const std::string& path) {
  return qlx::platform::GetAttributes(path).modifiedSeconds;
}

std::string DailyName(const std::string& module, int daysAgo) {
  const time_t when = time(nullptr) - static_cast<time_t>(daysAgo) * 86400;
  const tm local = *std::localtime(&when);  // the tests' own thread only
  char name[512];
  std::snprintf(name, sizeof name, "%s %04d-%02d-%02d.log", module.c_str(), local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday);
  return name;
}

}  // namespace qlx::test
