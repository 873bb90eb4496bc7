// The Windows version query where the system is not Windows: NT 10.0 unless
// QLX_WINDOWS_VERSION names another, which is how the tests here put the
// controller on the Windows XP path. On Windows the system answers itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/version.h"

namespace {

class WindowsVersionQuery : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("QLX_WINDOWS_VERSION"); }
};

TEST_F(WindowsVersionQuery, ReportsNt10UnlessConfigured) {
  struct Case {
    const char* configured;  // null: variable not set
    bool ok;
    uint32_t major, minor;
  };
  for (const Case& c :
       {Case{nullptr, true, 10, 0}, Case{"", true, 10, 0}, Case{"5.1", true, 5, 1},
        Case{"5.2", true, 5, 2}, Case{"6", true, 6, 0}, Case{"10.0", true, 10, 0},
        Case{"xp", false, 0, 0}, Case{"5.", false, 0, 0}, Case{"5.1.2", false, 0, 0},
        Case{" 5.1", false, 0, 0}, Case{"99999.1", false, 0, 0}}) {
    SCOPED_TRACE(c.configured ? c.configured : "(unset)");
    if (c.configured) {
      setenv("QLX_WINDOWS_VERSION", c.configured, 1);
    } else {
      unsetenv("QLX_WINDOWS_VERSION");
    }
    qlx::platform::WindowsVersion version{7, 7, 7};
    ASSERT_EQ(qlx::platform::GetWindowsVersion(version), c.ok);
    if (c.ok) {
      EXPECT_EQ(version.platformId, qlx::platform::kPlatformWin32Nt);
      EXPECT_EQ(version.major, c.major);
      EXPECT_EQ(version.minor, c.minor);
    } else {
      EXPECT_EQ(version.platformId, 7u);  // left as it was
    }
  }
}

}  // namespace
