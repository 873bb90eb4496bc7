// qlxhost command-line cases that need a POSIX system: colour on a
// pseudo-terminal, and file names Windows cannot hold.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HostRunner.h"

namespace qlx::host::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HostCliPosix : public SuiteHostFolder {};

TEST_F(HostCliPosix, PlanJsonStaysValidForOddFileNames) {
  TempFolder data;
  data.MakeFile("odd/quote\"tab\tlatin1-\xE9.bin", 10);
  RunResult result = folder_->Run({"plan", data.Path() + "/odd", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto disc = ParseObject(result.out)->getArray("discs")->getObject(0);
  auto entries = disc->getArray("entries");
  ASSERT_EQ(entries->size(), 2u);  // the folder and the file
  // The byte that is not UTF-8 becomes U+FFFD; everything else is kept.
  EXPECT_EQ(entries->getObject(1)->getValue<std::string>("name"),
            "quote\"tab\tlatin1-\xEF\xBF\xBD.bin");
}

TEST_F(HostCliPosix, ColourOnlyOnATerminal) {
  TempFolder data;
  data.MakeFile("a.bin", 4096);
  const std::vector<std::string> args = {"plan", data.Path() + "/a.bin"};
  EXPECT_THAT(folder_->RunInTerminal(args).out, HasSubstr("\x1b[1mDisc"));
  EXPECT_THAT(folder_->RunInTerminal(args, {{"NO_COLOR", "1"}}).out, Not(HasSubstr("\x1b[")));
  RunResult piped = folder_->Run(args);
  EXPECT_THAT(piped.out, HasSubstr("Disc"));
  EXPECT_THAT(piped.out, Not(HasSubstr("\x1b[")));
}

}  // namespace
}  // namespace qlx::host::test
