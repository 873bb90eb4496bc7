// The configuration file parser when memory runs out: an address-space
// limit set in a forked child sized from /proc, Linux only.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "logging/IniFile.h"
#include "tests/logging/HostRunner.h"
#include "tests/support/ForkedChild.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A plug-in must never end the program that loaded it: running out of
// memory for a line fails the load instead of exiting the process.
TEST(IniFileMemory, ExhaustionFailsTheLoadAndTheProcessLives) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit does not mix with ASan";
  qlx::test::TempFolder folder;
  static std::string path;
  path = folder / "huge.cfg";
  {
    std::ofstream out(path, std::ios::binary);
    out << "[config]\nkey = ";
    const std::string block(1 << 20, 'v');
    for (int i = 0; i < 256; ++i) out << block;
    out << "\n";
  }
  const qlx::testsupport::ChildOutcome outcome = qlx::testsupport::RunInChild([] {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64 << 20);
    rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    QLXSdk::CIniFile ini;
    return ini.Load(path) == -1 ? 0 : 1;
  });
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
}

}  // namespace
