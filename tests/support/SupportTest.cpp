// The kit itself: folders that are fresh and go away, and programs run with
// the environment, folder, bound and user a case asks for.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/Files.h"
#include "tests/support/HostFolder.h"
#include "tests/support/Processes.h"
#include "tests/support/TempFolder.h"

namespace qlx::testsupport {
namespace {

namespace fs = std::filesystem;

// The probe program built beside the tests; its commands are read from its arguments in order.
const std::string kProbe = TestBinFile(std::string("support_probe") + QLX_EXE_SUFFIX);

TEST(TempFolder, IsFreshAndGoesWithEverythingInIt) {
  std::string path;
  {
    const TempFolder first("qlx-kit-");
    const TempFolder second("qlx-kit-");
    EXPECT_NE(first.Path(), second.Path());
    EXPECT_TRUE(fs::is_empty(first.Path()));
    // 5000 bytes under two folders that do not exist yet, so MakeFile must create them first.
    EXPECT_EQ(fs::file_size(first.MakeFile("a/b/sized.bin", 5000)), 5000u);
    EXPECT_EQ(ReadFile(first.Write("c/text.txt", "text")), "text");
    path = first.Path();
  }
  // The destructor must have removed the folder along with both files and their folders.
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempFolder, GoesWithFoldersACaseMadeUnreadable) {
  std::string path;
  {
    const TempFolder folder("qlx-kit-closed-");
    folder.Write("closed/inner/file.txt", "text");
    // The inner folder is closed before the outer one, because once "closed" has no permissions
    // the path to "closed/inner" can no longer be reached.
    fs::permissions(fs::u8path(folder.File("closed/inner")), fs::perms::none);
    fs::permissions(fs::u8path(folder.File("closed")), fs::perms::none);
    path = folder.Path();
  }
  EXPECT_FALSE(fs::exists(fs::u8path(path)));
}

TEST(TempFolder, NamesAreUtf8OnEverySystem) {
  const TempFolder folder(u8"qlx-kit-光盘-é-");
  ASSERT_TRUE(fs::is_directory(fs::u8path(folder.Path())));
  EXPECT_NE(folder.Path().find(u8"光盘-é"), std::string::npos);
  const std::string file = folder.Write(u8"子目录/文件.txt", "text");
  EXPECT_TRUE(fs::exists(fs::u8path(file)));
  EXPECT_EQ(ReadFile(file), "text");
  EXPECT_EQ(ListFiles(folder.File(u8"子目录")), std::vector<std::string>{u8"文件.txt"});
}

TEST(Files, ModifiedTimeIsSetInSecondsSince1970) {
  const TempFolder folder(u8"qlx-kit-");
  for (const char* name : {"plain.txt", u8"时间.txt"}) {
    SCOPED_TRACE(name);
    const std::string file = folder.Write(name, "x");
    // 4102444800 is larger than 2147483647, so the last value checks that times past the 32-bit
    // signed range survive the round trip.
    for (int64_t seconds : {int64_t{100}, int64_t{1500000000}, int64_t{4102444800}}) {
      ASSERT_TRUE(SetModifiedTime(file, seconds));
      EXPECT_EQ(qlx::platform::GetAttributes(file).modifiedSeconds, seconds);
    }
  }
  // A file that does not exist cannot have its time set, so the call reports failure.
  EXPECT_FALSE(SetModifiedTime(folder.File("missing.txt"), 100));
}

// One line of the program's output, without its line end ("\n", or "\r\n"
// from a text-mode stream on Windows).
std::string ReadLine(BackgroundProgram& program, bool* found) {
  std::string line = program.ReadUntil("\n", 60000, found);
  // Dropping one trailing '\r' turns "one\r\n" into "one" as well as "one\n".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Both pipes are opened: the test writes to the program's input and reads its output.
BackgroundStreams Talking() {
  BackgroundStreams streams;
  streams.input = true;
  streams.output = true;
  return streams;
}

TEST(BackgroundProgram, AnswersOverItsStreamsAndEndsWhenItsInputDoes) {
  ProgramRun run;
  run.program = kProbe;
  // The probe echoes its input until it ends, then exits with code 4.
  run.args = {"echo", "exit", "4"};
  BackgroundProgram program(run, Talking());
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.Send("one\ntwo\n"));
  bool found = false;
  EXPECT_EQ(ReadLine(program, &found), "one");
  EXPECT_TRUE(found);
  EXPECT_EQ(ReadLine(program, &found), "two");
  EXPECT_TRUE(found);
  // Closing the input ends the probe's getline loop, so it exits and its output ends; the next
  // read finds no line.
  program.CloseInput();
  EXPECT_EQ(ReadLine(program, &found), "");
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
  // A wait of 0 only checks, and the probe is still sleeping.
  EXPECT_FALSE(sleeper.WaitForExit(0).ended);
  const Ending ending = sleeper.Kill();
  EXPECT_TRUE(ending.ended);
  EXPECT_FALSE(ending.exited);
#if defined(SIGKILL)
  EXPECT_EQ(ending.signal, SIGKILL);
#else
  EXPECT_EQ(ending.signal, 0);  // no signals: ended through its job
#endif

  run.program = TestBinFile("no-such-program");
  // A program that cannot be found leaves Started() false.
  EXPECT_FALSE(BackgroundProgram(run, {}).Started());
}

TEST(RunProgram, GivesWhatTheProgramDidAndWasGiven) {
  const TempFolder folder("qlx-kit-run-");
  SetOwnVariable("QLX_KIT_INHERITED", "from the test");
  SetOwnVariable("QLX_KIT_DROPPED", "from the test");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"exit code", {"exit", "3"}, {}, 3, "", ""},
      {"streams apart",
       {"out", "one", "err", "two", "out", "three"},
       {},
       0,
       "one\nthree\n",
       "two\n"},
      {"inherited", {"env", "QLX_KIT_INHERITED"}, {}, 0, "QLX_KIT_INHERITED=from the test\n", ""},
      {"dropped", {"env", "QLX_KIT_DROPPED"}, {}, 0, "QLX_KIT_DROPPED=(unset)\n", ""},
      {"set",
       {"env", "QLX_KIT_DROPPED"},
       {{"QLX_KIT_DROPPED", "set"}},
       0,
       "QLX_KIT_DROPPED=set\n",
       ""},
      {"replaced",
       {"env", "QLX_KIT_INHERITED"},
       {{"QLX_KIT_INHERITED", "new"}},
       0,
       "QLX_KIT_INHERITED=new\n",
       ""},
      {"folder", {"cwd"}, {}, 0, fs::canonical(folder.Path()).generic_string() + "\n", ""},
  };
  // Every case runs in the same folder with the same drop prefix; only args and env change.
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    ProgramRun run;
    run.program = kProbe;
    run.args = entry.args;
    run.env = entry.env;
    run.folder = folder.Path();
    // "QLX_KIT_DROP" is a prefix of QLX_KIT_DROPPED, so that variable is dropped unless run.env
    // sets it again, as the "set" case shows.
    run.dropPrefixes = {"QLX_KIT_DROP"};
    const ProgramResult result = RunProgram(run);
    EXPECT_EQ(result.exitCode, entry.exitCode);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(LinesOf(result.out), LinesOf(entry.out));
    EXPECT_EQ(LinesOf(result.err), LinesOf(entry.err));
  }
}

TEST(RunProgram, AProgramThatCannotStartOrDoesNotEndHasNoExitCode) {
  ProgramRun missing;
  missing.program = TestBinFile("no-such-program");
  // A program that never started has no exit code, so -1 is reported.
  EXPECT_EQ(RunProgram(missing).exitCode, -1);

  ProgramRun hung;
  hung.program = kProbe;
  // The probe flushes after each command, so "before" is already written when the 600-second sleep
  // is cut off after 1 second.
  hung.args = {"out", "before", "sleep", "600"};
  hung.timeoutSeconds = 1;
  const ProgramResult result = RunProgram(hung);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(LinesOf(result.out), std::vector<std::string>{"before"});
}

// As root the run gives up its rights and the folder lies where that user
// can reach it, even when the temporary folder of the tests is private.
TEST(RunProgram, AnUnprivilegedRunIsBoundByPermissionsWhereverTheTemporaryFolderIs) {
  if (!IsSuperuser()) GTEST_SKIP() << "only the superuser can run a program as another user";
  const TempFolder privateTemp("qlx-kit-private-");
  const std::string previous = fs::temp_directory_path().string();
  // TMPDIR points at an owner-only folder while HostFolder picks its place, then is set back.
  SetOwnVariable("TMPDIR", privateTemp.Path());
  HostFolder folder("qlx-kit-user-", Reach::AnyUser);
  SetOwnVariable("TMPDIR", previous);
  // rfind with position 0 finds only a match at the start, so this checks that the folder does not
  // lie inside the private one.
  EXPECT_NE(folder.Path().rfind(privateTemp.Path(), 0), 0u);
  folder.Add(kProbe, "probe");
  folder.Write("secret.txt", "root's");
  // Only the owner, root, may read the secret, so the unprivileged probe prints "denied" and then
  // "ran", showing that it still ran.
  fs::permissions(folder.File("secret.txt"), fs::perms::owner_read | fs::perms::owner_write);
  ProgramRun run = folder.Prepare("probe", {"read", "secret.txt", "out", "ran"});
  run.unprivileged = true;
  const ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(LinesOf(result.out), (std::vector<std::string>{"denied", "ran"}));
}

}  // namespace
}  // namespace qlx::testsupport
