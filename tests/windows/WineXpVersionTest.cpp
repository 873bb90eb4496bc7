// The Windows version as the robot controller reads it to choose the Windows
// XP path. Run under Wine with this program's version set to Windows XP
// (HKCU\Software\Wine\AppDefaults\<program>\Version = winxp, by the test's
// CTest fixture), it must report NT 5.1.
#include <gtest/gtest.h>

#include "platform/version.h"

namespace {

TEST(WineXpVersion, ReportsTheVersionWineIsSetTo) {
  qlx::platform::WindowsVersion version;
  ASSERT_TRUE(qlx::platform::GetWindowsVersion(version));
  EXPECT_EQ(version.platformId, qlx::platform::kPlatformWin32Nt);
  EXPECT_EQ(version.major, 5u);
  EXPECT_EQ(version.minor, 1u);
}

}  // namespace
