// qlxhost cases that only Windows has: there the system's version chooses
// the robot path, and an option that contradicts it is refused rather than
// quietly replaced by the other path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostRunner.h"

namespace qlx::host::test {
namespace {

using ::testing::HasSubstr;

class HostWindows : public SuiteHostFolder {};

TEST_F(HostWindows, AnOptionTheSystemsVersionContradictsIsRefused) {
  RunResult xp = folder_->Run({"robot", "list", "--xp"});
  EXPECT_EQ(xp.exitCode, 1);
  EXPECT_THAT(xp.err, HasSubstr("--xp: this system's Windows version chooses the direct path; "
                                "run without the option"));
  if (!XpPathAvailable()) return;
  RunResult direct = folder_->RunOnXp({"robot", "list", "--direct"});
  EXPECT_EQ(direct.exitCode, 1);
  EXPECT_THAT(direct.err, HasSubstr("--direct: this system's Windows version chooses the Windows "
                                    "XP path; run without the option"));
}

TEST_F(HostWindows, WindowsXpChoosesTheXpPathWithoutAnOption) {
  if (!XpPathAvailable()) GTEST_SKIP() << "this Windows chooses the direct path";
  RunResult result = folder_->RunOnXp({"robot", "list"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("on the Windows XP path the proxy does not enumerate robots"));
}

}  // namespace
}  // namespace qlx::host::test
