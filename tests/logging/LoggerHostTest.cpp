// The logger end to end: a host program run from a temporary program folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/logging/HostCases.h"

namespace {

using qlx::test::DailyName;
using qlx::test::Exists;
using qlx::test::HostProcess;
using qlx::test::kTextModeLineFeed;
using qlx::test::ListFiles;
using qlx::test::ReadFile;
using qlx::test::Records;
using qlx::test::TempFolder;
using qlx::test::WriteFile;

// Programs for HostProcess: each one runs from a temporary folder under the executable name passed
// with it, and that name's module part (LogHost or LogHostW) names the daily files, so the two are
// always passed together.
const std::string& kNarrowHost = qlx::test::NarrowHost();
const std::string& kWideHost = qlx::test::WideHost();

// Each test gets a new program folder, where the host looks for qlxlogger.cfg and where its Log
// folder appears.
class LoggerHostTest : public ::testing::Test {
 protected:
  // Today's daily file is DailyName at offset 0. Other dir values reach the fallback Log_ folder
  // or a save_dir, as in FileInTheWayOfLogGivesLogUnderscore and ConfigurationRedirectsAndFilters.
  std::string TodayFile(const std::string& module = "LogHost", const std::string& dir = "Log") {
    return folder / (dir + "/" + DailyName(module, 0));
  }
  // Replaces the whole configuration. A host that is already running picks it up only once the
  // file's time or size changes, as ReloadsOnChangedModificationTimeOnly and LoggerConfigChange
  // show.
  void Configure(const std::string& content) { WriteFile(folder / "qlxlogger.cfg", content); }

  TempFolder folder;
};

// With threshold 1 and only the file sink, levels 1 to 7 give one record each and level 0 still
// gives none: seven records for eight writes.
TEST_F(LoggerHostTest, RecordHeaderFormAndLevelNames) {
  Configure("[config]\nlog_level = 1\nprint_flag = 1\n");
  int pid = 0;
  {
    // The inner scope ends the host before the file is read, so every record is on disk by then.
    HostProcess host(kNarrowHost, folder, "LogHost.exe");
    // Taken while the host runs, because the first id in each header must equal this process id.
    pid = host.Pid();
    for (int level = 0; level <= 7; ++level) {
      host.Command("write " + std::to_string(level) + " level " + std::to_string(level));
    }
  }
  std::vector<std::string> records = Records(ReadFile(TodayFile()));
  // Indexed by level minus one: level 3 is INFO, 6 is FATAL, and level 7, past FATAL, prints as
  // INFO again.
  const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "INFO"};
  ASSERT_EQ(records.size(), 7u);
  for (int level = 1; level <= 7; ++level) {
    // The pattern must match the whole line: the time, then [process thread], the level name, the
    // logging function's name with a number in parentheses, then the text. Groups 1 and 2 capture
    // the two ids.
    std::regex form(R"(\d\d:\d\d:\d\d \[(\d+) (\d+)\] \[)" + std::string(kNames[level - 1]) +
                    R"(\] \[WriteRecord \(\d+\)\] level )" + std::to_string(level));
    std::smatch ids;
    ASSERT_TRUE(std::regex_match(records[level - 1], ids, form)) << records[level - 1];
    EXPECT_EQ(ids[1], std::to_string(pid));
#if !defined(_WIN32)
    EXPECT_EQ(ids[1], ids[2]) << "the main thread's id equals the process id";
#endif
  }
}

// Without a configuration the threshold is INFO. Of levels 0 to 7, only 3 to 7 are kept, which
// makes five records; the first is level 3 and the last is level 7, and both show as INFO.
TEST_F(LoggerHostTest, DefaultThresholdDropsTraceDebugAndLevelZero) {
  {
    HostProcess host(kNarrowHost, folder, "LogHost.exe");
    for (int level = 0; level <= 7; ++level) host.Command("write " + std::to_string(level) + " x");
  }
  std::vector<std::string> records = Records(ReadFile(TodayFile()));
  ASSERT_EQ(records.size(), 5u);
  EXPECT_NE(records[0].find("[INFO]"), std::string::npos);
  EXPECT_NE(records[4].find("[INFO]"), std::string::npos) << "level 7 prints as INFO";
}

// A line break in the text cannot forge a record: every record stays one
// line in the file, on the console and in the debugger output, in both
// variants.
TEST(LoggerLineBreaks, AreWrittenEscapedWithExactlyOneCrlf) {
  const std::pair<const std::string*, const char*> hosts[] = {{&kNarrowHost, "LogHost"},
                                                              {&kWideHost, "LogHostW"}};
  for (const auto& [program, module] : hosts) {
    SCOPED_TRACE(module);
    TempFolder folder;
    std::string console, debugger;
    {
      HostProcess host(*program, folder, std::string(module) + ".exe");
      // The command text holds backslash sequences for line breaks. The file must show them as
      // backslash-n and backslash-r inside one record, never as real breaks.
      console = host.Command("write 3 a\\nb\\r\\n");
      // Written raw, the text after the break would read as a third record of level ERROR. The
      // count of two below rules that out.
      console += host.Command("write 3 name\\n12:00:00 [1 1] [ERROR] forged");
      // Collected while the host still runs, before the scope ends it.
      debugger = host.DebuggerOutput();
    }
    const std::vector<std::string> records =
        Records(ReadFile(folder / ("Log/" + DailyName(module, 0))));
    ASSERT_EQ(records.size(), 2u);
    // Records gives each line without its own CRLF, so what follows the header's last "] " is the
    // escaped text alone.
    EXPECT_EQ(records[0].substr(records[0].rfind("] a")), "] a\\nb\\r\\n");
    EXPECT_EQ(records[1].substr(records[1].rfind("] name")),
              "] name\\n12:00:00 [1 1] [ERROR] forged");
    EXPECT_EQ(Records(console).size(), 2u);
    // The debugger sink must carry exactly the same records as the file.
    EXPECT_EQ(Records(debugger), records);
  }
}

// A program in a folder with a non-ASCII name logs into the "Log" folder
// there: the narrow variant writes the record text's bytes unchanged, the
// wide one in code page 936 ("光盘" is B9E2 C5CC there).
TEST(LoggerProgramFolder, NonAsciiNameHoldsTheLogFolder) {
  struct Case {
    const std::string* program;
    const char* module;
    const char* expected;
  };
  // Each expected tail runs from the header's last "] " to the end of the file, CRLF included. The
  // narrow host's tail repeats the bytes the command sends.
  const Case cases[] = {{&kNarrowHost, "LogHost", "] \xE5\x85\x89\xE7\x9B\x98\r\n"},
                        {&kWideHost, "LogHostW", "] \xB9\xE2\xC5\xCC\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    qlx::testsupport::TempFolder folder("\xE6\x97\xA5\xE5\xBF\x97-");  // "日志-"
    {
      HostProcess host(*c.program, folder, std::string(c.module) + ".exe");
      host.Command("write 3 \xE5\x85\x89\xE7\x9B\x98");
    }
    const std::string content = ReadFile(folder / ("Log/" + DailyName(c.module, 0)));
    // Checked first because substr at npos would throw instead of failing the test.
    ASSERT_NE(content.rfind("] "), std::string::npos) << "no record in " << folder.Path();
    EXPECT_EQ(content.substr(content.rfind("] ")), c.expected);
  }
}

// print_flag is a bit set: 1 is the file, 2 the console, 4 the debugger. For example, flag 5 must
// reach the file and the debugger but not the console, and flag 0 reaches none.
TEST(LoggerPrintFlag, EachBitSelectsOneSink) {
  for (int flag = 0; flag <= 7; ++flag) {
    SCOPED_TRACE("print_flag = " + std::to_string(flag));
    TempFolder folder;
    WriteFile(folder / "qlxlogger.cfg", "[config]\nprint_flag = " + std::to_string(flag) + "\n");
    std::string console, debugger;
    {
      HostProcess host(kNarrowHost, folder, "LogHost.exe");
      console = host.Command("write 3 hello sinks");
      debugger = host.DebuggerOutput();
    }
    bool inFile = ReadFile(folder / ("Log/" + DailyName("LogHost", 0))).find("hello sinks") !=
                  std::string::npos;
    bool inDebugger = debugger.find("hello sinks\r\n") != std::string::npos;
    EXPECT_EQ(inFile, (flag & 1) != 0);
    // A console record ends in CR followed by whatever a text-mode stream writes for a line feed
    // on this platform, which kTextModeLineFeed holds.
    EXPECT_EQ(console.find("hello sinks\r" + kTextModeLineFeed) != std::string::npos,
              (flag & 2) != 0);
    EXPECT_EQ(inDebugger, (flag & 4) != 0);
  }
}

// The module command renames the module mid-run. Records after it go to a daily file of the new
// name, while the old file keeps only what came before.
TEST_F(LoggerHostTest, SetModuleNameNamesLaterFiles) {
  {
    HostProcess host(kNarrowHost, folder, "LogHost.exe");
    host.Command("write 3 before");
    host.Command("module Dravent");
    host.Command("write 3 after");
  }
  // ListFiles gives the names sorted, so the expected pair is written in that order.
  EXPECT_EQ(ListFiles(folder / "Log"),
            (std::vector<std::string>{DailyName("Dravent", 0), DailyName("LogHost", 0)}));
  EXPECT_NE(ReadFile(TodayFile("Dravent")).find("after"), std::string::npos);
  EXPECT_EQ(ReadFile(TodayFile()).find("after"), std::string::npos);
}

// Two threads write 400 records of 300 letters each. A record broken by the other thread would
// fail the whole-line pattern or change the count of 800.
TEST_F(LoggerHostTest, TwoThreadsNeverInterleaveWithinALine) {
  Configure("[config]\nprint_flag = 1\n");
  const std::string text(300, 'z');
  {
    HostProcess host(kNarrowHost, folder, "LogHost.exe");
    host.Command("threads 2 400 " + text);
  }
  std::vector<std::string> records = Records(ReadFile(TodayFile()));
  ASSERT_EQ(records.size(), 800u);
  const std::regex form(R"(\d\d:\d\d:\d\d \[\d+ \d+\] \[INFO\] \[\S+ \(\d+\)\] z{300})");
  for (const std::string& record : records) ASSERT_TRUE(std::regex_match(record, form)) << record;
}

// A plain file named Log blocks the folder, so records go to Log_ instead and the file is left as
// it was.
TEST_F(LoggerHostTest, FileInTheWayOfLogGivesLogUnderscore) {
  WriteFile(folder / "Log", "not a folder");
  {
    HostProcess host(kNarrowHost, folder, "LogHost.exe");
    host.Command("write 3 moved");
  }
  EXPECT_NE(ReadFile(TodayFile("LogHost", "Log_")).find("moved"), std::string::npos);
  EXPECT_EQ(ReadFile(folder / "Log"), "not a folder");
}

TEST_F(LoggerHostTest, WideVariantWritesCp936AndIgnoresConfigAndRetention) {
  // If the wide variant read this, print_flag 0 would silence every sink, and retention would
  // delete its 2000-01-01 file, far outside 30 days. Both surviving shows it does neither.
  Configure("[config]\nprint_flag = 0\n");
  std::filesystem::create_directory(folder / "Log");
  WriteFile(folder / "Log/LogHostW 2000-01-01.log", "old");
  std::string console;
  {
    HostProcess host(kWideHost, folder, "LogHostW.exe");
    console = host.Command("write 3 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 end");
  }
  std::string content = ReadFile(TodayFile("LogHostW"));
  // "中文" in code page 936, and one "?" for the emoji it cannot represent.
  EXPECT_EQ(content.substr(content.rfind("] ")), "] \xD6\xD0\xCE\xC4 ? end\r\n");
  // The console gets the text's bytes unchanged, unlike the file.
  EXPECT_NE(console.find("\xE4\xB8\xAD\xE6\x96\x87"), std::string::npos);
  EXPECT_TRUE(Exists(folder / "Log/LogHostW 2000-01-01.log"));
}

// Configuration end to end; the parser's cases are in LoggerConfigTest.
TEST_F(LoggerHostTest, ConfigurationRedirectsAndFilters) {
  std::filesystem::create_directory(folder / "elsewhere");
  // Covers the syntax the parser accepts: a line starting with # is a comment and text after ; is
  // cut. So print_flag is 1, and save_dir ends before ";old".
  Configure("# settings\n[config]\nprint_flag = 1 ; file only\nlog_level = 5\nsave_dir = " +
            (folder / "elsewhere") + ";old\n");
  std::string console;
  {
    HostProcess host(kNarrowHost, folder, "LogHost.exe");
    console = host.Command("write 3 dropped") + host.Command("write 5 kept");
  }
  // File only, so nothing reaches the console. Level 3 falls below the threshold of 5, and the
  // default Log folder is never used.
  EXPECT_EQ(console, "");
  std::string content = ReadFile(TodayFile("LogHost", "elsewhere"));
  EXPECT_EQ(content.find("dropped"), std::string::npos);
  EXPECT_NE(content.find("kept"), std::string::npos);
  EXPECT_FALSE(Exists(TodayFile()));
}

TEST_F(LoggerHostTest, ReloadsOnChangedModificationTimeOnly) {
  const std::string config = folder / "qlxlogger.cfg";
  // Set 100 seconds before the folder's time, so a later rewrite can be stamped with exactly the
  // same time as this one.
  const long long then = qlx::test::Modified(folder.Path()) - 100;
  Configure("[config]\nprint_flag = 1\nlog_level = 5\n");
  qlx::test::SetModified(config, then);
  HostProcess host(kNarrowHost, folder, "LogHost.exe");
  host.Command("write 3 one");
  // Same size as the first content, with only the digit differing. With the time set back too,
  // nothing tells the logger the file changed.
  Configure("[config]\nprint_flag = 1\nlog_level = 3\n");
  qlx::test::SetModified(config, then);
  host.Command("write 3 two");
  // One second later the file is read again, and threshold 3 keeps "three".
  qlx::test::SetModified(config, then + 1);
  host.Command("write 3 three");
  // Rewritten without stamping, so its time now differs. print_flag 0 turns every sink off and
  // "four" goes nowhere.
  Configure("[config]\nprint_flag = 0\n");
  host.Command("write 5 four");
  // Without the file the defaults return: level 3 is kept and written to both the file and the
  // console.
  std::filesystem::remove(config);
  std::string console = host.Command("write 3 five");

  std::string content = ReadFile(TodayFile());
  EXPECT_EQ(content.find("one"), std::string::npos);
  EXPECT_EQ(content.find("two"), std::string::npos) << "same time: not re-read";
  EXPECT_NE(content.find("three"), std::string::npos);
  EXPECT_EQ(content.find("four"), std::string::npos);
  EXPECT_NE(content.find("five"), std::string::npos) << "deletion restores the defaults";
  EXPECT_NE(console.find("five"), std::string::npos);
}

// A second edit within the same second is applied: the time is compared at
// the file system's precision, and the size with it.
TEST(LoggerConfigChange, WithinOneSecondIsSeen) {
  struct Case {
    const char* name;
    const char* second;  // configuration after the edit
    long nanosecondsBefore;
    long nanosecondsAfter;
  };
  // In the first case the two times differ only below the second, 0.1 against 0.6 seconds. In the
  // second the times are identical, but "03" makes the file one byte longer.
  const Case cases[] = {
      {"same size, later in the second", "[config]\nprint_flag = 1\nlog_level = 3\n", 100000000,
       600000000},
      {"same time, other size", "[config]\nprint_flag = 1\nlog_level = 03\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string config = folder / "qlxlogger.cfg";
    const long long second = qlx::test::Modified(folder.Path()) - 100;
    WriteFile(config, "[config]\nprint_flag = 1\nlog_level = 5\n");
    qlx::test::SetModifiedPrecisely(config, second, c.nanosecondsBefore);
    HostProcess host(kNarrowHost, folder, "LogHost.exe");
    host.Command("write 3 dropped");
    WriteFile(config, c.second);
    qlx::test::SetModifiedPrecisely(config, second, c.nanosecondsAfter);
    host.Command("write 3 applied");
    const std::string content = ReadFile(folder / ("Log/" + DailyName("LogHost", 0)));
    EXPECT_EQ(content.find("dropped"), std::string::npos);
    EXPECT_NE(content.find("applied"), std::string::npos);
  }
}

// A configuration far too large for one is not read, and no record waits
// for it: the defaults apply (no plain file at all: LoggerHostPosixTest).
TEST(LoggerConfigFile, OverOneMebibyteIsNotRead) {
  // Over 1 MiB of comment follows a print_flag of 0. Had the file been read, nothing would be
  // logged.
  qlx::test::ExpectConfigurationIgnored([](const std::string& path) {
    WriteFile(path, "[config]\nprint_flag = 0\n" + std::string(1 << 20, '#') + "\n");
  });
}

TEST_F(LoggerHostTest, FailedLoadKeepsTheSettings) {
  const std::string config = folder / "qlxlogger.cfg";
  Configure("[config]\nprint_flag = 1\nlog_level = 5\n");
  // Moved 10 seconds back so the broken rewrite below gets a different time and is sure to be
  // reloaded.
  qlx::test::SetModified(config, qlx::test::Modified(config) - 10);
  std::string console;
  {
    HostProcess host(kNarrowHost, folder, "LogHost.exe");
    host.Command("write 5 applied");
    // An unclosed section header fails the load. The log_level 1 before it must not apply, and the
    // earlier settings (file only, threshold 5) stay.
    Configure("[config]\nlog_level = 1\n[broken\n");
    host.Command("write 3 still dropped");
    console = host.Command("write 5 still file only");
  }

  std::string content = ReadFile(TodayFile());
  EXPECT_NE(content.find("applied"), std::string::npos);
  EXPECT_EQ(content.find("still dropped"), std::string::npos);
  EXPECT_NE(content.find("still file only"), std::string::npos);
  EXPECT_EQ(console, "");
  // Read once the host has ended: a redirected standard error may be
  // buffered until then (Windows).
  EXPECT_EQ(ReadFile(folder / "stderr.txt"), "not found match" + kTextModeLineFeed);
}

TEST_F(LoggerHostTest, BadInputLosesOnlyTheFileSink) {
  struct Case {
    const char* name;
    std::string config;  // empty: qlxlogger.cfg is made a directory
  };
  // Each case runs in its own folder, and the record must still reach the console under the
  // defaults. The junk case gives its length explicitly so the leading NUL is kept.
  const Case cases[] = {
      {"save_dir missing", "[config]\nsave_dir = " + (folder / "missing") + "\n"},
      {"unreadable configuration", ""},
      {"binary junk", std::string("\0\xff[\x01=\n[[\n", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder run;
    if (c.config.empty()) {
      std::filesystem::create_directory(run / "qlxlogger.cfg");
    } else {
      WriteFile(run / "qlxlogger.cfg", c.config);
    }
    HostProcess host(kNarrowHost, run, "LogHost.exe");
    EXPECT_NE(host.Command("write 3 survives").find("survives"), std::string::npos);
  }
  // The missing save_dir lies in the fixture's folder, which no case touches, and it must not have
  // been created.
  EXPECT_FALSE(Exists(folder / "missing"));
}

// Retention: the module's daily files outside 30 days and oversized recent
// ones go; everything else in the folder stays.
class RetentionTest : public ::testing::TestWithParam<bool> {};

// A 110 MiB file from yesterday goes only when the size limit is on, while one of exactly 100 MiB
// stays either way. Day 29 stays and day 30 goes. Matching ignores case, so the upper-case recent
// name stays and the lower-case day-45 name goes. Anything not of the module's exact daily form
// stays, including other modules and a folder named like a daily file.
TEST_P(RetentionTest, FirstRecordOfTheDayCleansTheModulesOwnFiles) {
  const bool sizeLimit = GetParam();
  TempFolder folder;
  const std::string log = folder / "Log";
  std::filesystem::create_directory(log);
  // Writes three bytes and then resizes, so the large files stay sparse.
  auto make = [&](const std::string& name, uintmax_t size = 3) {
    WriteFile(log + "/" + name, "old");
    std::filesystem::resize_file(log + "/" + name, size);
  };
  const std::string oversized = DailyName("LogHost", 1);
  // DailyName with an empty module starts with the space and the date. Its first 11 characters are
  // the space and the date, and an upper-case extension is added to them.
  const std::string capitalised = "LOGHOST" + DailyName("", 2).substr(0, 11) + ".LOG";
  const std::string atLimit = DailyName("LogHost", 3);
  const std::string day29 = DailyName("LogHost", 29);
  make(oversized, 110ull << 20);  // sparse
  make(capitalised);
  make(atLimit, 104857600);
  make(day29);
  make(DailyName("LogHost", 30));
  make(DailyName("loghost", 45));
  make("LogHost 2020-01-01.log");
  make("LogHost.log");
  make("LogHostTest 2020-01-01.log");
  make("LogHost 2020-01-01.log.txt");
  make("Other 2020-01-01.log");
  std::filesystem::create_directory(log + "/LogHost 2020-01-02.log");

  {
    HostProcess host(kNarrowHost, folder, "LogHost.exe");
    host.Command(sizeLimit ? "sizelimit on" : "sizelimit off");
    host.Command("write 3 today");
  }

  std::vector<std::string> expected = {atLimit,
                                       capitalised,
                                       day29,
                                       "LogHost 2020-01-01.log.txt",
                                       "LogHost.log",
                                       "LogHostTest 2020-01-01.log",
                                       "Other 2020-01-01.log",
                                       DailyName("LogHost", 0)};
  if (!sizeLimit) {
    expected.push_back(oversized);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListFiles(log), expected);
  EXPECT_TRUE(std::filesystem::is_directory(log + "/LogHost 2020-01-02.log"));
}

// Names the two runs On and Off.
INSTANTIATE_TEST_SUITE_P(SizeLimit, RetentionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
