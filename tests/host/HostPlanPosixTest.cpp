// qlxhost plan cases that need a POSIX system: symbolic links, permissions
// that bind, and names Windows cannot hold (control characters, bytes that
// are not UTF-8, a backslash inside a name).
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HostRunner.h"

namespace qlx::host::test {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Tests run against folder_ from SuiteHostFolder; only the test of unreadable folders builds its
// own program folder.
class HostPlanPosix : public SuiteHostFolder {};

TEST_F(HostPlanPosix, LeftOutFilesArePrintedAndInJsonAlsoBehindALinkedFolder) {
  // The plug-in follows the link and leaves the large file behind it out,
  // and a link back up the tree leads to a folder already walked: the plan
  // must name both, as well as the large file in the item's own folder.
  TempFolder data;
  // small.bin fits a 100 KiB disc; large.bin at 200 KiB and inner.bin at 300 KiB exceed one, so
  // both are left out.
  data.MakeFile("up/small.bin", 1000);
  data.MakeFile("up/large.bin", 200 * 1024);
  data.MakeFile("other/inner.bin", 300 * 1024);
  // The relative target is resolved from up/, so other/inner.bin is reached as
  // up/linked/inner.bin.
  fs::create_directory_symlink("../other", data.Path() + "/up/linked");
  fs::create_directories(data.Path() + "/up/sub");
  // ".." from up/sub leads back to up, which has already been walked: it is reported instead of
  // walked again.
  fs::create_directory_symlink("..", data.Path() + "/up/sub/loop");
  // gone.bin does not exist, so this link leads nowhere.
  fs::create_symlink("gone.bin", data.Path() + "/up/sub/dangling");
  const std::string up = data.Path() + "/up";
  // --follow-links is needed here; without it, links leading outside the item refuse the whole
  // plan (see the next test).
  const std::vector<std::string> args = {"plan", up, "--size", "100KiB", "--follow-links"};

  RunResult human = folder_->Run(args);
  ASSERT_EQ(human.exitCode, 0) << human.err;
  EXPECT_THAT(human.out, AllOf(HasSubstr("Left out: 4 files or folders"),
                               HasSubstr(up + "/sub/dangling: a link that leads nowhere"),
                               HasSubstr(up + "/large.bin: larger than one disc"),
                               HasSubstr(up + "/linked/inner.bin: larger than one disc"),
                               HasSubstr(up + "/sub/loop: a folder reached a second time")));
  // The count is repeated on stderr as a warning while the exit code stays 0.
  EXPECT_THAT(human.err, HasSubstr("4 files or folders are left out"));

  std::vector<std::string> jsonArgs = args;
  jsonArgs.push_back("--json");
  RunResult json = folder_->Run(jsonArgs);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto leftOut = ParseObject(json.out)->getArray("left_out");
  std::vector<std::string> sources;
  // Each left-out entry carries its source and a non-empty reason.
  for (unsigned i = 0; i < leftOut->size(); ++i) {
    sources.push_back(leftOut->getObject(i)->getValue<std::string>("source"));
    EXPECT_FALSE(leftOut->getObject(i)->getValue<std::string>("reason").empty());
  }
  EXPECT_THAT(sources, ::testing::UnorderedElementsAre(up + "/large.bin", up + "/linked/inner.bin",
                                                       up + "/sub/loop", up + "/sub/dangling"));
  // After the four left out, small.bin is the only file placed on a disc.
  EXPECT_THAT(FileSources(ParseObject(json.out)), ::testing::ElementsAre(up + "/small.bin"));
}

TEST_F(HostPlanPosix, LinksLeadingOutsideAnItemAreRefusedUnlessFollowed) {
  TempFolder data;
  data.MakeFile("outside/secret.txt", 10);
  data.MakeFile("upload/mine.txt", 10);
  data.MakeFile("upload/sub/inside.txt", 10);
  // A relative link to a sibling folder and an absolute link to a file both lead outside;
  // alias.txt stays inside and is never named.
  fs::create_directory_symlink("../outside", data.Path() + "/upload/settings");
  fs::create_symlink(data.Path() + "/outside/secret.txt", data.Path() + "/upload/sub/key");
  fs::create_symlink("mine.txt", data.Path() + "/upload/alias.txt");  // stays inside: fine
  const std::string item = data.Path() + "/upload";

  // Without --follow-links, the plan is refused with exit code 1 and nothing on stdout; each
  // outside link is listed with its resolved target.
  RunResult refused = folder_->Run({"plan", item});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, AllOf(HasSubstr("2 links lead outside the item"),
                                 HasSubstr("upload/settings -> " + data.Path() + "/outside"),
                                 HasSubstr("upload/sub/key -> " + data.Path() + "/outside/secret"),
                                 HasSubstr("--follow-links"), Not(HasSubstr("alias.txt"))));
  EXPECT_THAT(refused.out, ::testing::IsEmpty());

  // When links are followed, each one becomes an ordinary entry under its link name, for example
  // settings/secret.txt and sub/key.
  RunResult followed = folder_->Run({"plan", item, "--follow-links", "--json"});
  ASSERT_EQ(followed.exitCode, 0) << followed.err;
  EXPECT_THAT(FileSources(ParseObject(followed.out)),
              ::testing::UnorderedElementsAre(item + "/alias.txt", item + "/mine.txt",
                                              item + "/settings/secret.txt", item + "/sub/key",
                                              item + "/sub/inside.txt"));
}

TEST_F(HostPlanPosix, UnreadableFoldersAreNamedAsSuchAndLeftOutInsideAnItem) {
  // Permissions do not bind the superuser: qlxhost then runs as an
  // unprivileged user, from a program folder that user can reach, on data
  // that user owns.
  const bool superuser = qlx::testsupport::IsSuperuser();
  // AnyUser reach lets the unprivileged user get into both folders; otherwise the caller runs
  // qlxhost and owner reach is enough.
  const auto reach = superuser ? qlx::testsupport::Reach::AnyUser : qlx::testsupport::Reach::Owner;
  const User user = superuser ? User::Unprivileged : User::Caller;
  HostFolder program(reach);
  TempFolder data(reach);
  data.MakeFile("set/ok.bin", 10);
  data.MakeFile("set/locked/secret.bin", 10);
  data.MakeFile("closed/a.bin", 10);
  qlx::testsupport::GiveToUnprivilegedUser(data.Path());
  // Both folders are closed only for the two runs and opened again before any check, so the
  // temporary folder can still be walked when it is removed.
  fs::permissions(data.Path() + "/set/locked", fs::perms::none);
  fs::permissions(data.Path() + "/closed", fs::perms::none);
  RunResult item = program.Run({"plan", data.Path() + "/closed"}, {}, 60, user);
  RunResult inside = program.Run({"plan", data.Path() + "/set"}, {}, 60, user);
  fs::permissions(data.Path() + "/set/locked", fs::perms::owner_all);
  fs::permissions(data.Path() + "/closed", fs::perms::owner_all);
  // An unreadable item is an error, with exit code 1 and no mention of fitting.
  EXPECT_EQ(item.exitCode, 1);
  EXPECT_THAT(item.err, AllOf(HasSubstr(data.Path() + "/closed: cannot be read: permission denied"),
                              Not(HasSubstr("fit"))));
  // An unreadable folder inside an item is only left out, and the plan succeeds.
  EXPECT_EQ(inside.exitCode, 0) << inside.err;
  EXPECT_THAT(inside.out, HasSubstr("set/locked: cannot be read: permission denied"));
}

TEST_F(HostPlanPosix, NamesAreEscapedOnTheTerminalAndRecoverableInJson) {
  TempFolder data;
  // This name holds control bytes 0x07 and 0x1B but is still valid UTF-8, so it gets no
  // source_bytes.
  data.MakeFile("odd/bell\x07-\x1b[31mred", 10);
  // A lone 0xE9 is not valid UTF-8.
  data.MakeFile("odd/latin1-\xE9.bin", 10);
  RunResult tree = folder_->Run({"plan", data.Path() + "/odd", "-v"});
  ASSERT_EQ(tree.exitCode, 0) << tree.err;
  // Such bytes are printed as \xNN with uppercase hex digits, and the raw bytes never reach the
  // terminal.
  EXPECT_THAT(tree.out, AllOf(HasSubstr("bell\\x07-\\x1B[31mred"), HasSubstr("latin1-\\xE9.bin"),
                              Not(HasSubstr("\x1b")), Not(HasSubstr("\x07"))));

  RunResult json = folder_->Run({"plan", data.Path() + "/odd", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto entries = ParseObject(json.out)->getArray("discs")->getObject(0)->getArray("entries");
  int withBytes = 0;
  for (unsigned k = 0; k < entries->size(); ++k) {
    auto entry = entries->getObject(k);
    if (!entry->has("source_bytes")) continue;
    ++withBytes;
    std::string hex;
    // source_bytes is the whole source path in lowercase hex, two digits per byte with the high
    // nibble first, so 0xE9 becomes "e9".
    for (unsigned char c : data.Path() + "/odd/latin1-\xE9.bin") {
      static const char kDigits[] = "0123456789abcdef";
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    EXPECT_EQ(entry->getValue<std::string>("source_bytes"), hex);
  }
  EXPECT_EQ(withBytes, 1);  // only the name that is not UTF-8
}

TEST_F(HostPlanPosix, NamesWithABackslashAreRefused) {
  TempFolder data;
  data.MakeFile("set/plain.txt", 1);
  // A backslash is an ordinary name character only on POSIX, and a name holding one is refused;
  // the count names just that file.
  data.MakeFile("set/back\\slash.txt", 1);
  RunResult result = folder_->Run({"plan", data.Path() + "/set"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, AllOf(HasSubstr("1 name holds a backslash"),
                                HasSubstr("set/back\\slash.txt"), Not(HasSubstr("plain"))));
}

TEST_F(HostPlanPosix, ListsReplaceAPlantedLinkInsteadOfWritingThroughIt) {
  TempFolder data;
  data.MakeFile("set/a.bin", 10);
  const std::string victim = data.MakeFile("victim.txt", 0);
  // victim starts empty and is then given known text, which must survive the run.
  std::ofstream(victim) << "keep me";
  const std::string lists = data.Path() + "/lists";
  fs::create_directories(lists);
  // disc-01.list is planted as a link to victim, and the run must replace the link with a regular
  // file instead of writing through it.
  fs::create_symlink(victim, lists + "/disc-01.list");
  RunResult result = folder_->Run({"plan", data.Path() + "/set", "--lists", lists});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(lists + "/disc-01.list"));
}

TEST_F(HostPlanPosix, ALinkToAnItemIsTheSameFolderUnderASecondName) {
  TempFolder data;
  data.MakeFile("sample/photos/a.jpg", 10);
  // album is a link to sample/photos, so the two items name the same folder and count as one
  // collision; nothing goes to stdout.
  fs::create_directory_symlink("sample/photos", data.Path() + "/album");
  const std::string d = data.Path();
  RunResult result = folder_->Run({"plan", d + "/sample/photos", d + "/album"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, ::testing::IsEmpty());
  EXPECT_THAT(result.err, HasSubstr(" 1 collision"));
  EXPECT_THAT(result.err, HasSubstr("the same files: " + d + "/sample/photos and " + d + "/album"));
}

}  // namespace
}  // namespace qlx::host::test
