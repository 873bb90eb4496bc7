/*
 * Formats record headers and daily log file names, and decides which files log retention keeps.
 * RetentionKeepList builds the names of the days to keep. ClassifyLogFile first checks that a
 * directory entry has the form "<module> YYYY-MM-DD.log", comparing the module prefix without
 * regard to ASCII case. It then looks the name up in that keep list, also without regard to case.
 * Line breaks are escaped in both narrow and UTF-16 text.
 */
#include "logging/LogFiles.h"

#include "logging/Logger.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace QLXSdk {
namespace {

// Only A to Z are changed, so bytes outside ASCII, such as those of a UTF-8 module name, must
// match exactly.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// " YYYY-MM-DD.log" with digits where the template has 'D'.
bool IsDateSuffix(std::string_view suffix) {
  // A 'D' accepts any digit without a range check. Every other character is lowered and compared
  // with the all-lowercase template, so ".LOG" matches too.
  constexpr std::string_view kTemplate = " DDDD-DD-DD.log";
  if (suffix.size() != kTemplate.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    bool matches = kTemplate[i] == 'D' ? IsDigit(suffix[i]) : AsciiLower(suffix[i]) == kTemplate[i];
    if (!matches) return false;
  }
  return true;
}

template <class Char>
void AppendEscapingLineBreaks(std::basic_string<Char>& record, std::basic_string_view<Char> text) {
  // The zero ends the set, so find_first_of reads it as a C string of two break characters.
  constexpr Char kBreaks[] = {Char('\r'), Char('\n'), Char(0)};
  size_t start = 0;
  // Each break character is escaped on its own, so "a\r\nb" becomes a, backslash, r, backslash, n,
  // b on one line.
  for (size_t at; (at = text.find_first_of(kBreaks, start)) != text.npos; start = at + 1) {
    record.append(text, start, at - start);
    record += Char('\\');
    record += text[at] == Char('\r') ? Char('r') : Char('n');
  }
  // Appends the rest after the last break, or the whole text when it has none.
  record.append(text, start, text.npos);
}

}  // namespace

void AppendOnOneLine(std::string& record, std::string_view text) {
  AppendEscapingLineBreaks(record, text);
}

void AppendOnOneLine(std::u16string& record, std::u16string_view text) {
  AppendEscapingLineBreaks(record, text);
}

std::string FormatHeader(int hour, int minute, int second, uint32_t processId, uint32_t threadId,
                         int level) {
  return FormatString("%02d:%02d:%02d [%u %u] [%s] ", hour, minute, second, processId, threadId,
                      LevelName(level));
}

std::string DailyFileName(const std::string& moduleName, int year, int month, int day) {
  return FormatString("%s %04d-%02d-%02d.log", moduleName.c_str(), year, month, day);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  path += qlx::platform::kPathSeparator;
  path += name;
  return path;
}

std::vector<std::string> RetentionKeepList(const std::string& moduleName, int64_t nowSeconds,
                                           int keepDays) {
  std::vector<std::string> names;
  for (int i = 0; i < keepDays; ++i) {
    // The date of each earlier day comes from stepping back i times 86400 seconds, then converting
    // to local time. A keepDays of 3 gives today and the two days before it; a keepDays of 0 or
    // less gives an empty list, so every daily file counts as expired.
    qlx::platform::CalendarTime date = qlx::platform::LocalTime(nowSeconds - int64_t{i} * 86400);
    names.push_back(DailyFileName(moduleName, date.year, date.month, date.day));
  }
  return names;
}

bool IsDailyFileOf(std::string_view name, std::string_view moduleName) {
  // The strict size check keeps both substr calls in range and needs at least one character after
  // the module name.
  return name.size() > moduleName.size() &&
         EqualsIgnoringCase(name.substr(0, moduleName.size()), moduleName) &&
         IsDateSuffix(name.substr(moduleName.size()));
}

RetentionVerdict ClassifyLogFile(std::string_view name, std::string_view moduleName,
                                 const std::vector<std::string>& keepList) {
  // The keep list is compared without regard to case, so a file whose name differs from a kept
  // name only in case still counts as recent.
  if (!IsDailyFileOf(name, moduleName)) return RetentionVerdict::kNotOurs;
  for (const std::string& kept : keepList) {
    if (EqualsIgnoringCase(name, kept)) return RetentionVerdict::kRecent;
  }
  return RetentionVerdict::kExpired;
}

}  // namespace QLXSdk
