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
  const std::string d = data.Path();
  const struct {
    std::vector<std::string> args;
    std::string named;  // the path and both sources
  } cases[] = {
      {{d + "/c1/docs", d + "/c2/docs"},
       {"/docs: " + Native(d + "/c1/docs") + " and " + Native(d + "/c2/docs")}},
      {{d + "/c1/docs", d + "/c1/docs"},
       {"/docs: " + Native(d + "/c1/docs") + " and " + Native(d + "/c1/docs")}},
      {{d + "/sample", d + "/sample/photos"},
       {"the same files: " + Native(d + "/sample") + " and " + Native(d + "/sample/photos")}},
      // A folder for every disc and an item that land on one file.
      {{d + "/y/extras", "--every-disc", d + "/x/extras"},
       {"/extras/docs/readme.txt: " + Native(d + "/y/extras/docs/readme.txt") + " and " +
        Native(d + "/x/extras/docs/readme.txt")}},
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
  EXPECT_THAT(result.err,
              AllOf(HasSubstr("25 collisions"),
                    HasSubstr("/extras/f119: " + Native(data.Path() + "/y/extras/f119") + " and " +
                              Native(data.Path() + "/x/extras/f119")),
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
                                HasSubstr("; details in " + Native(folder.Path() + "/Log")),
                                Not(HasSubstr("larger than a disc"))));
}

TEST_F(HostPlan, ListsHoldOneGraftPointFilePerDiscAndThePlan) {
  // The item sits below a folder whose name needs escaping in a list (on
  // Windows two folders: there the backslash is the separator, which a list
  // escapes just as well).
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
  std::string escaped;  // "/we\\\\ird\\=name/set/" after the temporary folder on Linux
  for (char c : Native(base + "/set/")) {
    if (c == '\\' || c == '=') escaped += '\\';
    escaped += c;
  }
  EXPECT_EQ(ReadFile(lists + "/disc-01.list"), "/backup/set/alpha.bin=" + escaped + "alpha.bin\n");
  EXPECT_EQ(ReadFile(lists + "/disc-02.list"),
            "/backup/set/be\\=ta.bin=" + escaped + "be\\=ta.bin\n");
  EXPECT_FALSE(fs::exists(lists + "/disc-07.list"));
  EXPECT_EQ(ParseObject(ReadFile(lists + "/plan.json"))->getValue<int>("disc_count"), 2);
}

}  // namespace
}  // namespace qlx::host::test
