// The configuration file parser.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "logging/IniFile.h"
#include "tests/logging/HostRunner.h"

namespace {

using QLXSdk::CIniFile;

class IniFileTest : public ::testing::Test {
 protected:
  // Standard error is captured around Load, so messages holds exactly what the parser printed for
  // this content.
  int Load(const std::string& content) {
    qlx::test::WriteFile(path, content);
    ::testing::internal::CaptureStderr();
    int result = ini.Load(path);
    messages = ::testing::internal::GetCapturedStderr();
    return result;
  }

  qlx::test::TempFolder folder;
  // Members are initialised in declaration order, so folder exists before path is built from it.
  std::string path = folder / "qlxlogger.cfg";
  CIniFile ini;
  std::string messages;
};

TEST_F(IniFileTest, FindsValuesBySectionAndKey) {
  struct Case {
    const char* content;
    const char* section;
    const char* key;
    bool found;
    const char* value;
  };
  const std::string longValue(4990, 'v');
  // The line is 5001 characters before its newline, and the value must come back whole.
  const std::string longLine = "[config]\nsave_dir = " + longValue + "\n";
  // Section names and keys compare exactly, including spaces and case. Keys before any section
  // belong to section "". ';' and '#' end a value, and the first duplicate wins. Blank lines and
  // CRs are skipped, and an '=' after the first one stays in the value.
  const Case cases[] = {
      {"[config]\nlog_level = 2\n", "config", "log_level", true, "2"},
      {"[ config ]\nlog_level = 2\n", "config", "log_level", false, ""},
      {"[ config ]\nlog_level = 2\n", " config ", "log_level", true, "2"},
      {"[Config]\nlog_level = 2\n", "config", "log_level", false, ""},
      {"[config]\nLog_Level = 2\n", "config", "log_level", false, ""},
      {"log_level = 2\n[config]\n", "config", "log_level", false, ""},
      {"log_level = 2\n[config]\n", "", "log_level", true, "2"},
      {"[config]\nsave_dir = D:\\Logs;old\n", "config", "save_dir", true, "D:\\Logs"},
      {"[config]\nsave_dir = D:\\Logs # old ; older\n", "config", "save_dir", true, "D:\\Logs"},
      {"[config]\nlog_level = 1\nlog_level = 4\n", "config", "log_level", true, "1"},
      {"[config]\n \t \nkey = v\n", "config", "key", true, "v"},
      {"[config]\r\nkey = v\r\r\n", "config", "key", true, "v"},
      {"[config] trailing\nkey = a = b\n", "config", "key", true, "a = b"},
      {"[config]\nkey =\n", "config", "key", true, ""},
      {"[config]\n# key = v\n", "config", "key", false, ""},
      {"[config]\n", "config", "key", false, ""},
      {"[]\nkey = v\n[config]\n", "config", "key", false, ""},
      {longLine.c_str(), "config", "save_dir", true, longValue.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_EQ(Load(c.content), 0);
    std::string value;
    // GetValue returns 0 when found and -1 otherwise; value is fresh each round, so a missing key
    // must leave it empty.
    EXPECT_EQ(ini.GetValue(c.section, c.key, &value, nullptr), c.found ? 0 : -1);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(IniFileTest, ReportsMalformedLinesWordForWord) {
  struct Case {
    const char* content;
    int result;
    const char* messages;
  };
  // Messages are compared byte for byte, newline included, and an empty section or an unparsable
  // line still gives result 0.
  const Case cases[] = {
      {"[config\nkey = v\n", -1, "not found match\n"},
      {"[a]\n[b]\n[a]\n", -1, "section is exist already:a\n"},
      {"[]\nx = 1\n[config]\nkey = v\n", 0, "section is empty\n"},
      {"[config]\njunk line ; note\nkey = v\n", 0, "parse paramerter fail [junk line]\n"},
      {"# only\n; comments\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(Load(c.content), c.result);
    EXPECT_EQ(messages, c.messages);
  }
  // After "section is empty" the later section is still read.
  Load("[]\nx = 1\n[config]\nkey = v\n");
  EXPECT_EQ(ini.GetString("config", "key", nullptr), "v") << "the load goes on";
}

TEST_F(IniFileTest, MissingFileFailsSilentlyAndForgetsEarlierContent) {
  ASSERT_EQ(Load("[config]\nkey = v\n"), 0);
  ::testing::internal::CaptureStderr();
  // A failed load prints nothing and discards what the earlier load stored.
  EXPECT_EQ(ini.Load(folder / "absent.cfg"), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ini.GetValue("config", "key", nullptr, nullptr), -1);
}

TEST_F(IniFileTest, KeepsCommentsWithTheirItems) {
  ASSERT_EQ(Load("# head\n[config]\n# a\n; b\nkey = v # tail\n"), 0);
  std::string value, comment;
  ASSERT_EQ(ini.GetValue("config", "key", &value, &comment), 0);
  // Comment lines above the item are joined with "\n", and the trailing comment is appended with
  // no separator: "# a\n; b" + "# tail". "# head" precedes the section and is not attached.
  EXPECT_EQ(comment, "# a\n; b# tail");
}

TEST(IniFileNumbers, ConvertsLikeADecimalParser) {
  const std::pair<const char*, int> cases[] = {
      {"3", 3},  {"0x4", 0}, {" 12abc", 12}, {"-3", -3},
      {"+7", 7}, {"abc", 0}, {"", 0},        {"99999999999", 2147483647},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(QLXSdk::ParseDecimal(text), value) << text;
}

TEST_F(IniFileTest, GetIntTellsWhetherTheKeyExists) {
  ASSERT_EQ(Load("[config]\nprint_flag = 0x4\n"), 0);
  bool found = false;
  // GetInt returns 0 both for "0x4" and for an absent key, so only found tells them apart.
  EXPECT_EQ(ini.GetInt("config", "print_flag", &found), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(ini.GetInt("config", "log_level", &found), 0);
  EXPECT_FALSE(found);
}

}  // namespace

namespace {

TEST_F(IniFileTest, ReadsFilesOfAtMostOneMebibyte) {
  const std::string head = "[config]\nkey = v\n";
  const std::pair<size_t, int> cases[] = {{CIniFile::kMaxFileBytes, 0},
                                          {CIniFile::kMaxFileBytes + 1, -1}};
  for (const auto& [size, result] : cases) {
    SCOPED_TRACE(size);
    // 17 header bytes, size − 18 '#' characters and a newline make exactly `size` bytes; the '#'
    // line is a comment, so only the size differs between the cases.
    EXPECT_EQ(Load(head + std::string(size - head.size() - 1, '#') + "\n"), result);
    EXPECT_EQ(ini.GetString("config", "key", nullptr), result == 0 ? "v" : "");
  }
}

}  // namespace
