// qlxhost plan as an operator uses it: sizes, what is left out, refused
// inputs, the lower bound, per-disc lists and names that are not plain text.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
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

class HostPlan : public SuiteHostFolder {};

// Source paths of the plan's files, in disc order.
std::vector<std::string> FileSources(const Poco::JSON::Object::Ptr& plan) {
  std::vector<std::string> sources;
  auto discs = plan->getArray("discs");
  for (unsigned i = 0; i < discs->size(); ++i) {
    auto entries = discs->getObject(i)->getArray("entries");
    for (unsigned k = 0; k < entries->size(); ++k) {
      auto entry = entries->getObject(k);
      if (entry->getValue<std::string>("type") == "file") {
        sources.push_back(entry->getValue<std::string>("source"));
      }
    }
  }
  return sources;
}

TEST_F(HostPlan, SizeUnitsAreDecimalOrBinaryAsWritten) {
  TempFolder data;
  const std::string file = data.MakeFile("a.bin", 10);
  const struct {
    const char* size;
    uint64_t bytes;
  } cases[] = {
      {"4096", 4096},
      {"4.7GB", 4700000000ull},
      {"4.7gb", 4700000000ull},
      {"700MB", 700000000ull},
      {"4kB", 4000},
      {"1TB", 1000000000000ull},
      {"700MiB", 734003200ull},
      {"2.5KiB", 2560},
      {"4.3GiB", 4617089843ull},  // 4.3 * 2^30 = 4617089843.2, cut to whole bytes
      {"4096B", 4096},
      {"0x1000", 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    RunResult result = folder_->Run({"plan", file, "--size", c.size, "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ParseObject(result.out)->getValue<uint64_t>("capacity"), c.bytes);
  }
}

TEST_F(HostPlan, SizesThatAreNoDiscAreUsageErrors) {
  TempFolder data;
  const std::string file = data.MakeFile("a.bin", 10);
  const struct {
    const char* size;
    const char* message;
  } cases[] = {
      {"0", "less than one byte"},
      {"0.0001B", "less than one byte"},
      {"-5", "not a size"},
      {"4.7XB", "not a size"},
      {"4.7G", "not a size"},  // a bare letter says neither power of ten nor of two
      {"1.2.3GB", "not a size"},
      {"GB", "not a size"},
      {"18446744073709551616", "too large"},
      {"20000000TB", "too large"},
      {"16777216TiB", "too large"},
      {"1.0000000001GB", "decimals"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    RunResult result = folder_->Run({"plan", file, "--size", c.size});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr(c.message));
  }
}

TEST_F(HostPlan, LeftOutFilesArePrintedAndInJsonAlsoBehindALinkedFolder) {
  // The plug-in follows the link and leaves the large file behind it out,
  // and a link back up the tree leads to a folder already walked: the plan
  // must name both, as well as the large file in the item's own folder.
  TempFolder data;
  data.MakeFile("up/small.bin", 1000);
  data.MakeFile("up/large.bin", 200 * 1024);
  data.MakeFile("other/inner.bin", 300 * 1024);
  fs::create_directory_symlink("../other", data.Path() + "/up/linked");
  fs::create_directories(data.Path() + "/up/sub");
  fs::create_directory_symlink("..", data.Path() + "/up/sub/loop");
  fs::create_symlink("gone.bin", data.Path() + "/up/sub/dangling");
  const std::string up = data.Path() + "/up";
  const std::vector<std::string> args = {"plan", up, "--size", "100KiB", "--follow-links"};

  RunResult human = folder_->Run(args);
  ASSERT_EQ(human.exitCode, 0) << human.err;
  EXPECT_THAT(human.out, AllOf(HasSubstr("Left out: 4 files or folders"),
                               HasSubstr(up + "/sub/dangling: a link that leads nowhere"),
                               HasSubstr(up + "/large.bin: larger than one disc"),
                               HasSubstr(up + "/linked/inner.bin: larger than one disc"),
                               HasSubstr(up + "/sub/loop: a folder reached a second time")));
  EXPECT_THAT(human.err, HasSubstr("4 files or folders are left out"));

  std::vector<std::string> jsonArgs = args;
  jsonArgs.push_back("--json");
  RunResult json = folder_->Run(jsonArgs);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto leftOut = ParseObject(json.out)->getArray("left_out");
  std::vector<std::string> sources;
  for (unsigned i = 0; i < leftOut->size(); ++i) {
    sources.push_back(leftOut->getObject(i)->getValue<std::string>("source"));
    EXPECT_FALSE(leftOut->getObject(i)->getValue<std::string>("reason").empty());
  }
  EXPECT_THAT(sources, ::testing::UnorderedElementsAre(up + "/large.bin", up + "/linked/inner.bin",
                                                       up + "/sub/loop", up + "/sub/dangling"));
  EXPECT_THAT(FileSources(ParseObject(json.out)), ::testing::ElementsAre(up + "/small.bin"));
}

TEST_F(HostPlan, LinksLeadingOutsideAnItemAreRefusedUnlessFollowed) {
  TempFolder data;
  data.MakeFile("outside/secret.txt", 10);
  data.MakeFile("upload/mine.txt", 10);
  data.MakeFile("upload/sub/inside.txt", 10);
  fs::create_directory_symlink("../outside", data.Path() + "/upload/settings");
  fs::create_symlink(data.Path() + "/outside/secret.txt", data.Path() + "/upload/sub/key");
  fs::create_symlink("mine.txt", data.Path() + "/upload/alias.txt");  // stays inside: fine
  const std::string item = data.Path() + "/upload";

  RunResult refused = folder_->Run({"plan", item});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, AllOf(HasSubstr("2 links lead outside the item"),
                                 HasSubstr("upload/settings -> " + data.Path() + "/outside"),
                                 HasSubstr("upload/sub/key -> " + data.Path() + "/outside/secret"),
                                 HasSubstr("--follow-links"), Not(HasSubstr("alias.txt"))));
  EXPECT_THAT(refused.out, ::testing::IsEmpty());

  RunResult followed = folder_->Run({"plan", item, "--follow-links", "--json"});
  ASSERT_EQ(followed.exitCode, 0) << followed.err;
  EXPECT_THAT(FileSources(ParseObject(followed.out)),
              ::testing::UnorderedElementsAre(item + "/alias.txt", item + "/mine.txt",
                                              item + "/settings/secret.txt", item + "/sub/key",
                                              item + "/sub/inside.txt"));
}

TEST_F(HostPlan, TheInputBoundStopsAWalkThatGrowsTooLarge) {
  TempFolder data;
  for (const char* name : {"a", "b", "c", "d"}) data.MakeFile(std::string("set/") + name, 1);
  RunResult stopped = folder_->Run({"plan", data.Path() + "/set", "--max-files", "3"});
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_THAT(stopped.err,
              AllOf(HasSubstr("more than 3 files and folders"), HasSubstr("--max-files")));
  EXPECT_EQ(folder_->Run({"plan", data.Path() + "/set", "--max-files", "5"}).exitCode, 0);
  EXPECT_EQ(folder_->Run({"plan", data.Path() + "/set", "--max-files", "many"}).exitCode, 2);
}

TEST_F(HostPlan, TwoSourcesForOnePathAreRefusedNamingBoth) {
  TempFolder data;
  data.MakeFile("c1/docs/readme.txt", 10);
  data.MakeFile("c2/docs/readme.txt", 20);
  data.MakeFile("sample/photos/a.jpg", 10);
  data.MakeFile("x/extras/docs/readme.txt", 10);
  data.MakeFile("y/extras/docs/readme.txt", 10);
  fs::create_directory_symlink("sample/photos", data.Path() + "/album");
  const std::string d = data.Path();
  const struct {
    std::vector<std::string> args;
    std::string named;  // the path and both sources
  } cases[] = {
      {{d + "/c1/docs", d + "/c2/docs"}, {"/docs: " + d + "/c1/docs and " + d + "/c2/docs"}},
      {{d + "/c1/docs", d + "/c1/docs"}, {"/docs: " + d + "/c1/docs and " + d + "/c1/docs"}},
      {{d + "/sample", d + "/sample/photos"},
       {"the same files: " + d + "/sample and " + d + "/sample/photos"}},
      {{d + "/sample/photos", d + "/album"},  // a link to the same folder
       {"the same files: " + d + "/sample/photos and " + d + "/album"}},
      // A folder for every disc and an item that land on one file.
      {{d + "/y/extras", "--every-disc", d + "/x/extras"},
       {"/extras/docs/readme.txt: " + d + "/y/extras/docs/readme.txt and " + d +
        "/x/extras/docs/readme.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"plan"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = folder_->Run(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, ::testing::IsEmpty());
    EXPECT_THAT(result.err, HasSubstr(" 1 collision"));
    EXPECT_THAT(result.err, HasSubstr(c.named));
  }
}

TEST_F(HostPlan, ManyCollisionsAreCountedAndTheFirstTwentyNamed) {
  TempFolder data;
  for (int i = 0; i < 25; ++i) {
    data.MakeFile("x/extras/f" + std::to_string(100 + i), 1);
    data.MakeFile("y/extras/f" + std::to_string(100 + i), 1);
  }
  RunResult result =
      folder_->Run({"plan", data.Path() + "/y/extras", "--every-disc", data.Path() + "/x/extras"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, AllOf(HasSubstr("25 collisions"),
                                HasSubstr("/extras/f119: " + data.Path() + "/y/extras/f119 and " +
                                          data.Path() + "/x/extras/f119"),
                                Not(HasSubstr("/extras/f120:")), HasSubstr("and 5 more")));
}

TEST_F(HostPlan, LowerBoundCountsFilesLargerThanHalfADisc) {
  // Three files of 60 KiB on 100 KiB discs fill 180 KiB: two discs by size,
  // but no two of them share a disc, so three is the least and optimal.
  TempFolder data;
  for (const char* name : {"a", "b", "c"}) data.MakeFile(std::string("set/") + name, 60 * 1024);
  const std::string set = data.Path() + "/set";
  RunResult json = folder_->Run({"plan", set, "--size", "100KiB", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto plan = ParseObject(json.out);
  EXPECT_EQ(plan->getValue<int>("disc_count"), 3);
  EXPECT_EQ(plan->getValue<int>("lower_bound"), 3);
  EXPECT_TRUE(plan->getValue<bool>("optimal"));
  RunResult human = folder_->Run({"plan", set, "--size", "100KiB"});
  EXPECT_THAT(human.out, AllOf(HasSubstr("on 3 discs; optimal"), Not(HasSubstr("saves"))));
}

TEST_F(HostPlan, LowerBoundCases) {
  // Sizes in KiB on discs of 100 KiB.
  const struct {
    std::vector<int> sizes;
    int bound;
    int discs;  // next fit, by name
  } cases[] = {
      {{30, 30, 30}, 1, 1},
      {{60, 60, 60}, 3, 3},
      // No 44 fits beside a 60: only a threshold above 0 shows the fourth disc.
      {{60, 60, 60, 44}, 4, 4},
      // Exactly half a disc is not more than half: two share a disc in the
      // bound, though next fit, which keeps every disc below full, cannot.
      {{50, 50, 50, 50}, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes));
    TempFolder data;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      data.MakeFile("set/f" + std::to_string(i),
                    static_cast<unsigned long long>(c.sizes[i]) * 1024);
    }
    RunResult result = folder_->Run({"plan", data.Path() + "/set", "--size", "100KiB", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto plan = ParseObject(result.out);
    EXPECT_EQ(plan->getValue<int>("lower_bound"), c.bound);
    EXPECT_EQ(plan->getValue<int>("disc_count"), c.discs);
    EXPECT_EQ(plan->getValue<bool>("optimal"), c.bound == c.discs);
  }
}

TEST_F(HostPlan, WholeFoldersByDefaultAndTheSplitLevelOnRequest) {
  // Two small top folders share one disc unless a split level asks for a
  // disc per folder; the saving is then named as at most one disc.
  TempFolder data;
  data.MakeFile("share/one/a.bin", 1000);
  data.MakeFile("share/two/b.bin", 1000);
  const std::string share = data.Path() + "/share";
  RunResult whole = folder_->Run({"plan", share, "--disc", "CD"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_THAT(whole.out, AllOf(HasSubstr("split level 0"), HasSubstr("in 2 files"),
                               HasSubstr("on 1 disc; optimal")));
  RunResult split = folder_->Run({"plan", share, "--disc", "CD", "--split", "1"});
  ASSERT_EQ(split.exitCode, 0) << split.err;
  EXPECT_THAT(split.out, HasSubstr("on 2 discs; lower bound 1 disc, so another order or split "
                                   "level saves at most 1"));
  RunResult one = folder_->Run({"plan", share + "/one", "--disc", "CD"});
  EXPECT_THAT(one.out, HasSubstr("in 1 file ("));
  RunResult help = folder_->Run({"plan", "--help"});
  EXPECT_THAT(help.out, AllOf(HasSubstr("0 (default)"), HasSubstr("disc of its own")));
}

TEST_F(HostPlan, FailuresNameTheirOwnCause) {
  TempFolder data;
  data.MakeFile("big.bin", 10 * 1024);
  data.MakeFile("sector.bin", 2049);
  data.MakeFile("set/a.bin", 1024);
  data.MakeFile("extras/x.bin", 8 * 1024);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{data.Path() + "/big.bin", "--size", "4KiB"}, "takes 10.0 KiB, more than a disc's 4.0 KiB"},
      // Sizes that look alike rounded are shown in bytes.
      {{data.Path() + "/sector.bin", "--size", "4090"}, "takes 4096 B, more than a disc's 4090 B"},
      {{data.Path() + "/set", "--size", "4KiB", "--every-disc", data.Path() + "/extras"},
       "the folders for every disc take 8.0 KiB, more than a disc's 4.0 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"plan"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = folder_->Run(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, AllOf(HasSubstr(c.message), Not(HasSubstr("do not fit"))));
  }
}

TEST(HostPlanRefusal, APluginRefusalQuotesItsRecordAndPointsToTheLog) {
  // A disc type of no capacity passes the host's own checks of a folder (its
  // files are only left out); the plug-in then refuses the job and says why
  // in its log.
  HostFolder folder;
  folder.Write("assign_disc.ini", "CD_MaxMB = 0\n");
  TempFolder data;
  data.MakeFile("set/a.bin", 10);
  RunResult result = folder.Run({"plan", data.Path() + "/set", "--disc", "CD"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, AllOf(HasSubstr("get disc max size fail. disc: 1"),
                                HasSubstr("; details in " + folder.Path() + "/Log"),
                                Not(HasSubstr("larger than a disc"))));
}

TEST_F(HostPlan, UnreadableFoldersAreNamedAsSuchAndLeftOutInsideAnItem) {
  // Permissions do not bind the superuser: qlxhost then runs as an
  // unprivileged user, from a program folder that user can reach, on data
  // that user owns.
  const bool superuser = qlx::testsupport::IsSuperuser();
  const auto reach = superuser ? qlx::testsupport::Reach::AnyUser : qlx::testsupport::Reach::Owner;
  const User user = superuser ? User::Unprivileged : User::Caller;
  HostFolder program(reach);
  TempFolder data(reach);
  data.MakeFile("set/ok.bin", 10);
  data.MakeFile("set/locked/secret.bin", 10);
  data.MakeFile("closed/a.bin", 10);
  qlx::testsupport::GiveToUnprivilegedUser(data.Path());
  fs::permissions(data.Path() + "/set/locked", fs::perms::none);
  fs::permissions(data.Path() + "/closed", fs::perms::none);
  RunResult item = program.Run({"plan", data.Path() + "/closed"}, {}, 60, user);
  RunResult inside = program.Run({"plan", data.Path() + "/set"}, {}, 60, user);
  fs::permissions(data.Path() + "/set/locked", fs::perms::owner_all);
  fs::permissions(data.Path() + "/closed", fs::perms::owner_all);
  EXPECT_EQ(item.exitCode, 1);
  EXPECT_THAT(item.err, AllOf(HasSubstr(data.Path() + "/closed: cannot be read: permission denied"),
                              Not(HasSubstr("fit"))));
  EXPECT_EQ(inside.exitCode, 0) << inside.err;
  EXPECT_THAT(inside.out, HasSubstr("set/locked: cannot be read: permission denied"));
}

TEST_F(HostPlan, NamesAreEscapedOnTheTerminalAndRecoverableInJson) {
  TempFolder data;
  data.MakeFile("odd/bell\x07-\x1b[31mred", 10);
  data.MakeFile("odd/latin1-\xE9.bin", 10);
  RunResult tree = folder_->Run({"plan", data.Path() + "/odd", "-v"});
  ASSERT_EQ(tree.exitCode, 0) << tree.err;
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
    for (unsigned char c : data.Path() + "/odd/latin1-\xE9.bin") {
      static const char kDigits[] = "0123456789abcdef";
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    EXPECT_EQ(entry->getValue<std::string>("source_bytes"), hex);
  }
  EXPECT_EQ(withBytes, 1);  // only the name that is not UTF-8
}

TEST_F(HostPlan, NamesWithABackslashAreRefused) {
  TempFolder data;
  data.MakeFile("set/plain.txt", 1);
  data.MakeFile("set/back\\slash.txt", 1);
  RunResult result = folder_->Run({"plan", data.Path() + "/set"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, AllOf(HasSubstr("1 name holds a backslash"),
                                HasSubstr("set/back\\slash.txt"), Not(HasSubstr("plain"))));
}

TEST_F(HostPlan, ListsHoldOneGraftPointFilePerDiscAndThePlan) {
  // The item sits below a folder whose name needs escaping in a list.
  TempFolder data;
  const std::string base = data.Path() + "/we\\ird=name";
  data.MakeFile("we\\ird=name/set/alpha.bin", 60 * 1024);
  data.MakeFile("we\\ird=name/set/be=ta.bin", 50 * 1024);
  const std::string lists = data.Path() + "/out/lists";
  fs::create_directories(lists);
  std::ofstream(lists + "/disc-07.list") << "stale\n";  // from an earlier plan
  RunResult result = folder_->Run(
      {"plan", base + "/set", "--size", "100KiB", "--target", "backup", "--lists", lists});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Wrote 2 lists and plan.json"));
  const std::string escaped = data.Path() + "/we\\\\ird\\=name/set/";
  EXPECT_EQ(ReadFile(lists + "/disc-01.list"), "/backup/set/alpha.bin=" + escaped + "alpha.bin\n");
  EXPECT_EQ(ReadFile(lists + "/disc-02.list"),
            "/backup/set/be\\=ta.bin=" + escaped + "be\\=ta.bin\n");
  EXPECT_FALSE(fs::exists(lists + "/disc-07.list"));
  EXPECT_EQ(ParseObject(ReadFile(lists + "/plan.json"))->getValue<int>("disc_count"), 2);
}

TEST_F(HostPlan, ListsReplaceAPlantedLinkInsteadOfWritingThroughIt) {
  TempFolder data;
  data.MakeFile("set/a.bin", 10);
  const std::string victim = data.MakeFile("victim.txt", 0);
  std::ofstream(victim) << "keep me";
  const std::string lists = data.Path() + "/lists";
  fs::create_directories(lists);
  fs::create_symlink(victim, lists + "/disc-01.list");
  RunResult result = folder_->Run({"plan", data.Path() + "/set", "--lists", lists});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(lists + "/disc-01.list"));
}

}  // namespace
}  // namespace qlx::host::test
