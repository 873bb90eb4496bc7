// qlxhost's command line: exit codes, help, and plan through Partivo.dll.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "HostRunner.h"

namespace qlx::host::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Each test runs qlxhost through the fixture's `folder_`.
class HostCli : public SuiteHostFolder {};

struct UsageCase {
  std::vector<std::string> args;
  const char* message;  // part of the error text
};

// A malformed command line must exit with 2, print nothing on standard output and explain on
// standard error. "-1" and "1.5s" are refused for --seconds although "1.5" is accepted in the USB
// test below, and 86401 is refused as one past the limit.
TEST_F(HostCli, UsageErrorsExitWithTwoAndExplainOnStandardError) {
  const UsageCase cases[] = {
      {{}, "Usage: qlxhost COMMAND"},
      {{"burn"}, "no command 'burn'"},
      {{"plan"}, "at least one PATH"},
      {{"plan", ".", "--disc", "HDDVD"}, "CD|DVD|DVDDL|BD25|BD50|BD100|BD128"},
      {{"plan", ".", "--disc", "DVD", "--size", "4096"}, "not both"},
      {{"plan", ".", "--size", "lots"}, "not a size"},
      {{"plan", ".", "--sort", "colour"}, "name, size, time, none"},
      {{"plan", ".", "--split", "x"}, "not a number"},
      {{"plan", ".", "--disc"}, "needs a value"},
      {{"plan", ".", "--frobnicate"}, "unknown option"},
      {{"robot"}, "needs an action"},
      {{"robot", "fly"}, "no robot action 'fly'"},
      {{"robot", "info"}, "takes ROBOT"},
      {{"robot", "move", "1", "input"}, "takes ROBOT FROM TO"},
      {{"robot", "list", "--xp", "--direct"}, "not both"},
      {{"usb"}, "needs an action"},
      {{"usb", "watch", "--seconds", "-1"}, "not a number"},
      {{"usb", "watch", "--seconds", "1.5s"}, "not a number"},
      {{"usb", "watch", "--seconds", "86401"}, "more than 86400 seconds"},
      {{"publish"}, "at least one PATH"},
      {{"publish", ".", "--burn-seconds", "soon"}, "not a number of seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult result = folder_->Run(c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.out, IsEmpty());
    EXPECT_THAT(result.err, HasSubstr(c.message));
  }
}

// Only a close spelling earns a suggestion: "plna" gets "did you mean 'plan'?", while for
// "frobnicate" the newline right after the quote shows that no suggestion follows.
TEST_F(HostCli, AnUnknownCommandIsAnsweredWithAHintThatWorks) {
  // The hint must name a command line that itself succeeds.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"plna"}, "no command 'plna'; did you mean 'plan'?"},
      {{"robto", "list"}, "did you mean 'robot'?"},
      {{"help", "nosuch"}, "no command 'nosuch'\n"},
      {{"frobnicate"}, "no command 'frobnicate'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult result = folder_->Run(c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_THAT(result.err, HasSubstr("Try 'qlxhost --help'."));
  }
  // The suggested "qlxhost --help" must itself succeed.
  EXPECT_EQ(folder_->Run({"--help"}).exitCode, 0);
}

// Help on every command, given as --help, -h or "help COMMAND", goes to standard output with exit
// 0 and nothing on standard error.
TEST_F(HostCli, EveryCommandHasHelp) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},         {"help", "plan"},    {"help", "--help"},
      {"plan", "--help"}, {"robot", "--help"}, {"robot", "move", "--help"},
      {"publish", "-h"},  {"usb", "--help"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult result = folder_->Run(args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.out, HasSubstr("Usage: qlxhost"));
    EXPECT_THAT(result.err, IsEmpty());
  }
}

TEST_F(HostCli, PlanJsonListsDiscsSizesAndTargetPaths) {
  // Next fit by name on 100 KiB discs: alpha (60 KiB) alone, then beta and
  // gamma together; the first disc is not revisited for gamma.
  TempFolder data;
  data.MakeFile("set/alpha.bin", 60 * 1024);
  data.MakeFile("set/beta.bin", 50 * 1024);
  // 30·1024 − 100 = 30620 bytes, which rounds up to 30 KiB, so the aligned total is 140 KiB while
  // the plain total is 100 bytes short of it.
  data.MakeFile("set/gamma.bin", 30 * 1024 - 100);  // rounds up to whole sectors
  RunResult result = folder_->Run(
      {"plan", data.Path() + "/set", "--size", "100KiB", "--target", "backup", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto plan = ParseObject(result.out);
  EXPECT_EQ(plan->getValue<int>("disc_count"), 2);
  // Two discs are also the fewest possible, since 140 KiB does not fit one 100 KiB disc.
  EXPECT_EQ(plan->getValue<int>("lower_bound"), 2);
  EXPECT_EQ(plan->getValue<uint64_t>("capacity"), 100u * 1024);
  EXPECT_EQ(plan->getValue<uint64_t>("total_size"), 140u * 1024 - 100);
  EXPECT_EQ(plan->getValue<uint64_t>("total_aligned_size"), 140u * 1024);
  auto discs = plan->getArray("discs");
  ASSERT_EQ(discs->size(), 2u);

  struct Expected {
    uint64_t aligned;
    int files;
    std::vector<std::string> fileTargets;
  };
  // Disc 1 holds beta (50 KiB) and gamma (30 KiB aligned) = 80 KiB; targets start with "\backup"
  // from --target and then the item's folder name.
  const Expected expected[] = {
      {60 * 1024, 1, {"\\backup\\set\\alpha.bin"}},
      {80 * 1024, 2, {"\\backup\\set\\beta.bin", "\\backup\\set\\gamma.bin"}}};
  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto disc = discs->getObject(i);
    EXPECT_EQ(disc->getValue<int>("index"), static_cast<int>(i));
    EXPECT_EQ(disc->getValue<uint64_t>("aligned_size"), expected[i].aligned);
    EXPECT_EQ(disc->getValue<int>("files"), expected[i].files);
    std::vector<std::string> fileTargets;
    auto entries = disc->getArray("entries");
    for (unsigned k = 0; k < entries->size(); ++k) {
      auto entry = entries->getObject(k);
      // Only file entries are collected; the folder entries of each disc are skipped.
      if (entry->getValue<std::string>("type") == "file") {
        fileTargets.push_back(entry->getValue<std::string>("target"));
      }
    }
    EXPECT_EQ(fileTargets, expected[i].fileTargets);
  }
}

TEST_F(HostCli, PlanPutsEveryDiscFoldersOnEachDisc) {
  TempFolder data;
  // Two 60 KiB files cannot share a 100 KiB disc, so there are two discs and the extras must
  // appear on both.
  data.MakeFile("set/one.bin", 60 * 1024);
  data.MakeFile("set/two.bin", 60 * 1024);
  data.MakeFile("extras/index.txt", 100);
  RunResult result = folder_->Run({"plan", data.Path() + "/set", "--size", "100KiB", "--every-disc",
                                   data.Path() + "/extras", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto discs = ParseObject(result.out)->getArray("discs");
  ASSERT_EQ(discs->size(), 2u);
  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto entries = discs->getObject(i)->getArray("entries");
    std::vector<std::string> targets;
    for (unsigned k = 0; k < entries->size(); ++k) {
      targets.push_back(entries->getObject(k)->getValue<std::string>("target"));
    }
    // The every-disc folder lands at the disc's root under its own name.
    EXPECT_THAT(targets, ::testing::Contains("\\extras\\index.txt"));
  }
}

// One MiB is 1024 × 1024 bytes, so the two files make the 4.0 MiB total that the output must show.
TEST_F(HostCli, PlanForHumansShowsDiscsAndTheLowerBound) {
  TempFolder data;
  data.MakeFile("one/a.bin", 3 * 1024 * 1024);
  data.MakeFile("two/b.bin", 1 * 1024 * 1024);
  // Split level 1 puts each top-level folder's subfolders on new discs; here
  // the two items are separate folders at depth 0, so they share a disc.
  RunResult result =
      folder_->Run({"plan", data.Path() + "/one", data.Path() + "/two", "--disc", "CD", "-v"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("CD discs of 690.0 MiB"));
  EXPECT_THAT(result.out, HasSubstr("4.0 MiB"));
  EXPECT_THAT(result.out, HasSubstr("on 1 disc; optimal"));
  EXPECT_THAT(result.out, HasSubstr("a.bin"));       // the tree of -v
  // Output here goes through a pipe, not a terminal, so no escape sequences may appear.
  EXPECT_THAT(result.out, Not(HasSubstr("\x1b[")));  // no colour into a file
}

// Failures of the job itself exit with 1, unlike usage errors, which exit with 2; a 10 KiB file
// cannot fit a 4 KiB disc.
TEST_F(HostCli, PlanFailuresExitWithOne) {
  TempFolder data;
  data.MakeFile("big.bin", 10 * 1024);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"plan", data.Path() + "/missing"}, "no such file or folder"},
      {{"plan", data.Path() + "/big.bin", "--size", "4KiB"}, "more than a disc's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult result = folder_->Run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr(c.message));
  }
}

// A bad --robot value is a usage error (2) and a missing label file a job failure (1); neither may
// report the missing input.
TEST_F(HostCli, PublishChecksItsOwnOptionsBeforePlanning) {
  // The input is missing too: the plan would fail, but the options are
  // checked first, so the operator need not wait for a plan to learn of them.
  TempFolder data;
  const std::string missing = data.Path() + "/missing";
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"publish", missing, "--robot", "first"}, 2, "--robot: 'first' is not a number"},
      {{"publish", missing, "--label", data.Path() + "/none.lbl"}, 1, "no such label file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult result = folder_->Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_THAT(result.err, Not(HasSubstr("no such file or folder")));
  }
}

// A host folder of the test's own, so removing the plug-in affects no other test.
TEST(HostFolderPlugins, MissingPluginIsAJobFailureNamingTheFile) {
  HostFolder folder;
  folder.Remove("Partivo.dll");
  TempFolder data;
  data.MakeFile("a.bin", 1);
  RunResult result = folder.Run({"plan", data.Path() + "/a.bin"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("Partivo.dll"));
}

TEST_F(HostCli, UsbWatchReportsScriptedArrivalAndRemoval) {
  // A device present at the start is not reported; the scripted arrival and
  // removal are, with vendor:product in hex and the bus address.
  TempFolder script;
  const std::string path = script.Path() + "/usb.script";
  // One device is present from the start and must not be reported; the later "attach" and "detach"
  // lines must each give one event.
  std::ofstream(path) << "device 1d6b 0002 1\n"
                         "at 200 attach 04b4 8613 7\n"
                         "at 500 detach 7\n";
  RunResult result =
      folder_->Run({"usb", "watch", "--seconds", "2"}, {{"QLX_FAKEUSB_SCRIPT", path}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // std::regex: GoogleTest's own expressions on Windows know no {n}.
  EXPECT_TRUE(std::regex_match(
      result.out, std::regex("[-0-9]{10} [:.0-9]{12}  arrived  ID 04b4:8613  address 7\n"
                             "[-0-9]{10} [:.0-9]{12}  removed  ID 04b4:8613  address 7\n")))
      << result.out;

  RunResult json =
      folder_->Run({"usb", "watch", "--seconds", "1.5", "--json"}, {{"QLX_FAKEUSB_SCRIPT", path}});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::istringstream lines(json.out);
  std::string line;
  std::vector<std::string> events;
  // With --json each output line is one JSON object, one per event.
  while (std::getline(lines, line)) {
    auto event = ParseObject(line);
    EXPECT_EQ(event->getValue<std::string>("vendor_id"), "04b4");
    EXPECT_EQ(event->getValue<std::string>("product_id"), "8613");
    EXPECT_EQ(event->getValue<int>("address"), 7);
    events.push_back(event->getValue<std::string>("event"));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"arrived", "removed"}));
}

// Without libusb-1.0.dll the watch is a job failure that names the missing file.
TEST(HostFolderPlugins, UsbWatchWithoutLibusbFailsWithOne) {
  HostFolder folder;
  folder.Remove("libusb-1.0.dll");
  RunResult result = folder.Run({"usb", "watch", "--seconds", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("libusb-1.0.dll"));
}

}  // namespace
}  // namespace qlx::host::test
