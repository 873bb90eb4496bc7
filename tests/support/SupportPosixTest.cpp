// The kit's POSIX-only part: forked children.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ForkedChild.h"
#include "tests/support/HostFolder.h"
#include "tests/support/TempFolder.h"

namespace qlx::testsupport {
namespace {

namespace fs = std::filesystem;

TEST(RunInChild, EntersItsFolderAndIsKilledAfterItsWait) {
  const TempFolder folder("qlx-kit-child-");
  ChildOptions inFolder;
  inFolder.folder = folder.Path();
  // The child returns 0 only when its working folder is the same file as the test's folder;
  // fs::equivalent compares identity, so a different spelling of that path still passes.
  const ChildOutcome entered = RunInChild(
      [&] { return fs::equivalent(fs::current_path(), folder.Path()) ? 0 : 1; }, inFolder);
  EXPECT_TRUE(entered.exited);
  EXPECT_EQ(entered.exitCode, 0);

  ChildOptions brief;
  brief.waitMs = 100;
  const ChildOutcome hung = RunInChild(
      [] {
        // pause() returns only after a signal and the loop pauses again, so the child never ends
        // by itself; with waitMs at 100 the outcome must be a timeout.
        for (;;) pause();
        return 0;
      },
      brief);
  EXPECT_TRUE(hung.timedOut);
  EXPECT_FALSE(hung.exited);
}

}  // namespace
}  // namespace qlx::testsupport
