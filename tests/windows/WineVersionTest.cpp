// The Windows version as the robot controller reads it to choose the Windows
// XP path, under Wine: a program reports the version that Wine's setting for
// its file name gives it, set by the test kit's SetWineVersion right before
// the program runs. This program checks it on a copy of itself.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/version.h"
#include "tests/support/HostFolder.h"
#include "tests/support/WineVersion.h"

namespace {

namespace ts = qlx::testsupport;

constexpr char kProbe[] = "wine_version_probe.exe";
constexpr char kProbeCase[] = "WineVersion.ThisCopyReportsWindowsXp";

TEST(WineVersion, ACopySetToWindowsXpReportsIt) {
  ts::HostFolder folder("qlx-wine-version-");
  folder.Add(ts::TestBinFile("wine_version_test.exe"), kProbe);
  ASSERT_EQ(ts::SetWineVersion(kProbe, "winxp"), "");
  folder.SetEnv("QLX_WINE_VERSION_PROBE", "1");
  const ts::ProgramResult run = folder.Run(kProbe, {std::string("--gtest_filter=") + kProbeCase});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

// Runs only in the copy started by the case above.
TEST(WineVersion, ThisCopyReportsWindowsXp) {
  std::string probe;
  if (!qlx::platform::ReadEnvironmentVariable("QLX_WINE_VERSION_PROBE", probe))
    GTEST_SKIP() << "runs in the copy that ACopySetToWindowsXpReportsIt starts";
  qlx::platform::WindowsVersion version;
  ASSERT_TRUE(qlx::platform::GetWindowsVersion(version));
  EXPECT_EQ(version.platformId, qlx::platform::kPlatformWin32Nt);
  EXPECT_EQ(version.major, 5u);
  EXPECT_EQ(version.minor, 1u);
}

}  // namespace
