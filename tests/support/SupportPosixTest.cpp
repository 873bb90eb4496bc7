// The kit's POSIX-only parts: programs beside the test and forked children.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/BackgroundProgram.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/HostFolder.h"
#include "tests/support/TempFolder.h"

namespace qlx::testsupport {
namespace {

namespace fs = std::filesystem;

const std::string kProbe = TestBinFile("support_probe");

BackgroundStreams Talking() {
  BackgroundStreams streams;
  streams.input = true;
  streams.output = true;
  return streams;
}

TEST(BackgroundProgram, AnswersOverItsStreamsAndEndsWhenItsInputDoes) {
  ProgramRun run;
  run.program = kProbe;
  run.args = {"echo", "exit", "4"};
  BackgroundProgram program(run, Talking());
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.Send("one\ntwo\n"));
  bool found = false;
  EXPECT_EQ(program.ReadUntil("\n", 60000, &found), "one");
  EXPECT_TRUE(found);
  EXPECT_EQ(program.ReadUntil("\n", 60000, &found), "two");
  EXPECT_TRUE(found);
  program.CloseInput();
  EXPECT_EQ(program.ReadUntil("\n", 60000, &found), "");
  EXPECT_FALSE(found);  // the output ended
  const Ending ending = program.WaitForExit(60000);
  EXPECT_TRUE(ending.ended && ending.exited);
  EXPECT_EQ(ending.exitCode, 4);
}

TEST(BackgroundProgram, AKilledProgramIsReapedAndAMissingOneNeverStarts) {
  ProgramRun run;
  run.program = kProbe;
  run.args = {"sleep", "600"};
  BackgroundProgram sleeper(run, {});
  ASSERT_TRUE(sleeper.Started());
  EXPECT_FALSE(sleeper.WaitForExit(0).ended);
  const Ending ending = sleeper.Kill();
  EXPECT_TRUE(ending.ended);
  EXPECT_FALSE(ending.exited);
  EXPECT_EQ(ending.signal, SIGKILL);

  run.program = TestBinFile("no-such-program");
  EXPECT_FALSE(BackgroundProgram(run, {}).Started());
}

TEST(RunInChild, EntersItsFolderAndIsKilledAfterItsWait) {
  const TempFolder folder("qlx-kit-child-");
  ChildOptions inFolder;
  inFolder.folder = folder.Path();
  const ChildOutcome entered = RunInChild(
      [&] { return fs::equivalent(fs::current_path(), folder.Path()) ? 0 : 1; }, inFolder);
  EXPECT_TRUE(entered.exited);
  EXPECT_EQ(entered.exitCode, 0);

  ChildOptions brief;
  brief.waitMs = 100;
  const ChildOutcome hung = RunInChild(
      [] {
        for (;;) pause();
        return 0;
      },
      brief);
  EXPECT_TRUE(hung.timedOut);
  EXPECT_FALSE(hung.exited);
}

}  // namespace
}  // namespace qlx::testsupport
