// The module's logger and the log statement streams. Compiled once per
// variant (QLX_LOGGER_WIDE selects the wide one).
#include "logging/Logger.h"

#include <atomic>
#include <charconv>
#include <cstdio>

#include "logging/IniFile.h"
#include "logging/LogFiles.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace QLXSdk {
namespace {

// Set when the module's logger has been destroyed at unload; records of
// later static destructors are dropped instead of touching a dead object.
std::atomic<bool> loggerDestroyed{false};

std::string FilePathOf(const qlx::platform::CalendarTime& date, const std::string& saveDir,
                       const std::string& moduleName) {
  return JoinPath(saveDir, DailyFileName(moduleName, date.year, date.month, date.day));
}

// One clock reading per record serves header and file name, so a record
// never lands in the file of a day other than its header's.
std::string HeaderAt(const qlx::platform::CalendarTime& now, int level) {
  return FormatHeader(now.hour, now.minute, now.second, qlx::platform::CurrentProcessId(),
                      qlx::platform::CurrentThreadId(), level);
}

// Adds no line break; each record already ends in "\r\n".
void WriteToConsole(const std::string& text) { std::fputs(text.c_str(), stdout); }

}  // namespace

std::string CLoggerHeader::Format() const { return HeaderAt(qlx::platform::LocalNow(), level); }

inline namespace QLX_LOGGER_VARIANT {

// Returns null once the destructor has raised the flag. Log statements run from later static
// destructors then drop their records, and the function-local static is never touched again.
CLogger* CLogger::Instance() {
  if (loggerDestroyed.load(std::memory_order_acquire)) return nullptr;
  static CLogger logger;
  return &logger;
}

CLogger::CLogger() {
  qlx::platform::SetChineseLocale();
  // The empty name and folder make Init derive both from the module path.
  Init(std::string(), std::string(), LOG_INFO, PRINT_FILE | PRINT_CONSOLE | PRINT_DEBUGGER);
}

CLogger::~CLogger() { loggerDestroyed.store(true, std::memory_order_release); }

// The folder is created before the lock is taken. When the path exists but is not a directory, "_"
// is appended, so a file named "Log" leads to a folder "Log_".
void CLogger::Init(std::string moduleName, std::string saveDir, int level, int printFlag) {
  std::string extension, baseName, folder;
  SplitModulePath(extension, baseName, folder);
  if (moduleName.empty()) moduleName = baseName;
  if (saveDir.empty()) saveDir = folder + "Log";
  qlx::platform::FileAttributes existing = qlx::platform::GetAttributes(saveDir);
  if (!existing.exists) {
    MakeDirs(saveDir);
  } else if (!existing.isDirectory) {
    saveDir += "_";
    MakeDirs(saveDir);
  }
  // Only the assignments are under the lock, so records being written see either the old settings
  // or the new ones, never a mix.
  std::lock_guard<CRecordLock> hold(lock);
  this->saveDir = saveDir;
  this->moduleName = moduleName;
  this->level = level;
  this->printFlag = printFlag;
#if !defined(QLX_LOGGER_WIDE)
  // The narrow variant keeps these values as the fallback that ReloadConfig restores when the file
  // or a key is missing.
  configPath = folder + "qlxlogger.cfg";
  defaultSaveDir = saveDir;
  defaultLevel = level;
  defaultPrintFlag = printFlag;
#endif
}

void CLogger::SetModuleName(const std::string& name) {
  std::lock_guard<CRecordLock> hold(lock);
  moduleName = name;
}

void CLogger::SetSizeLimitEnabled(bool enabled) {
#if !defined(QLX_LOGGER_WIDE)
  std::lock_guard<CRecordLock> hold(lock);
  sizeLimitEnabled = enabled;
#else
  (void)enabled;
#endif
}

void CLogger::Write(int level, const std::string& message) {
  WriteRecord(level, &message, nullptr);
}

void CLogger::Write(int level, const std::u16string& message) {
  WriteRecord(level, nullptr, &message);
}

#if !defined(QLX_LOGGER_WIDE)

void CLogger::WriteRecord(int level, const std::string* narrow, const std::u16string* wide) {
  try {
    // The record is built before taking the lock, which then covers only
    // the configuration check, retention and the sinks.
    const qlx::platform::CalendarTime now = qlx::platform::LocalNow();
    std::string text = HeaderAt(now, level);
    // Either input ends up as UTF-8 text on one line; wide text is converted first.
    if (narrow)
      AppendOnOneLine(text, *narrow);
    else
      AppendOnOneLine(text, qlx::platform::Utf16ToUtf8(*wide));
    text += "\r\n";
    std::lock_guard<CRecordLock> hold(lock);
    // The file is checked on every record, under the lock, since it can change the level, the
    // folder and the sinks. The level test therefore follows it, after the record has already been
    // built.
    ReloadConfig();
    if (level < this->level) return;
    if (printFlag & PRINT_FILE) AppendToDailyFile(FilePathOf(now, saveDir, moduleName), text);
    if (printFlag & PRINT_DEBUGGER) qlx::platform::DebugOutput(text);
    if (printFlag & PRINT_CONSOLE) WriteToConsole(text);
  } catch (...) {
    // Logging never fails its caller; a record that cannot be built is lost.
  }
}

// Retention runs when today's file does not exist yet, just before the
// record creates it.
void CLogger::AppendToDailyFile(const std::string& path, const std::string& text) {
  using qlx::platform::AppendResult;
  // Only a missing file leads to cleaning and creating it; any other failed append is not retried.
  if (qlx::platform::AppendToExistingFile(path, text.data(), text.size()) ==
      AppendResult::kMissing) {
    // Cleaning runs at most once per new daily file, before that file exists.
    CleanLogFiles();
    qlx::platform::AppendToFile(path, text.data(), text.size());
  }
}

void CLogger::ReloadConfig() {
  qlx::platform::FileAttributes file = qlx::platform::GetAttributes(configPath);
  if (!file.exists) {
    saveDir = defaultSaveDir;
    level = defaultLevel;
    printFlag = defaultPrintFlag;
    return;
  }
  // Two edits within one second differ in the finer digits of the time, or
  // else most likely in the size.
  const ConfigStamp stamp{file.modifiedNanoseconds, file.size};
  // An unchanged modification time and size skip parsing.
  if (configRead && stamp == configStamp) return;
  // The stamp is stored before loading. A file that is unreadable or not a regular file is then
  // not retried until it changes, and the settings stay as they were.
  configRead = true;
  configStamp = stamp;
  CIniFile config;
  if (!file.isRegular || config.Load(configPath) != 0) return;
  bool found = false;
  int value = config.GetInt("config", "print_flag", &found);
  // A key that is present but has no digits gives 0, since GetInt returns ParseDecimal of the
  // text.
  printFlag = found ? value : defaultPrintFlag;
  value = config.GetInt("config", "log_level", &found);
  level = found ? value : defaultLevel;
  std::string directory = config.GetString("config", "save_dir", &found);
  // A new save_dir is used as written, without being created here.
  saveDir = directory.empty() ? defaultSaveDir : directory;
}

void CLogger::CleanLogFiles() {
  std::vector<std::string> keepList =
      RetentionKeepList(moduleName, qlx::platform::NowSeconds(), keepDays);
  // The platform pattern is loose, so ClassifyLogFile checks the exact form again; folders are
  // skipped.
  for (const auto& entry : qlx::platform::FindEntries(saveDir, moduleName + "*.log")) {
    if (entry.isDirectory) continue;
    std::string path = JoinPath(saveDir, entry.name);
    switch (ClassifyLogFile(entry.name, moduleName, keepList)) {
      case RetentionVerdict::kNotOurs:
        break;
      case RetentionVerdict::kExpired:
        qlx::platform::RemoveFile(path);
        break;
      case RetentionVerdict::kRecent:
        // A recent file is removed only when the size limit is on and the file is larger than 100
        // MiB.
        if (sizeLimitEnabled) {
          qlx::platform::FileAttributes file = qlx::platform::GetAttributes(path);
          if (file.exists && file.size > kRetentionSizeLimit) qlx::platform::RemoveFile(path);
        }
        break;
    }
  }
}

#else  // QLX_LOGGER_WIDE

// The wide variant tests the level first and builds the whole record under the lock. It neither
// reloads the configuration nor runs retention.
void CLogger::WriteRecord(int level, const std::string* narrow, const std::u16string* wide) {
  try {
    std::lock_guard<CRecordLock> hold(lock);
    if (level < this->level) return;
    const qlx::platform::CalendarTime now = qlx::platform::LocalNow();
    std::u16string text = qlx::platform::Utf8ToUtf16(HeaderAt(now, level));
    if (wide)
      AppendOnOneLine(text, *wide);
    else
      AppendOnOneLine(text, qlx::platform::Utf8ToUtf16(*narrow));
    text += u"\r\n";
    if (printFlag & PRINT_FILE) {
      // The file receives code page 936 bytes, while the console gets UTF-8 and the debugger the
      // UTF-16 text.
      std::string bytes = qlx::platform::Utf16ToCp936(text);
      qlx::platform::AppendToFile(FilePathOf(now, saveDir, moduleName), bytes.data(), bytes.size());
    }
    if (printFlag & PRINT_DEBUGGER) qlx::platform::DebugOutputW(text);
    if (printFlag & PRINT_CONSOLE) WriteToConsole(qlx::platform::Utf16ToUtf8(text));
  } catch (...) {
    // Logging never fails its caller; a record that cannot be built is lost.
  }
}

#endif

}  // namespace QLX_LOGGER_VARIANT

// Writing happens when the statement's stream is destroyed. Exceptions are swallowed so that none
// leaves a destructor.
CLoggerStreamA::~CLoggerStreamA() {
  try {
    if (CLogger* logger = CLogger::Instance()) logger->Write(level, str());
  } catch (...) {
  }
}

CLoggerStreamW::~CLoggerStreamW() {
  try {
    if (CLogger* logger = CLogger::Instance()) logger->Write(level, text);
  } catch (...) {
  }
}

CLoggerStreamW& CLoggerStreamW::operator<<(std::u16string_view value) {
  text.append(value.data(), value.size());
  return *this;
}

CLoggerStreamW& CLoggerStreamW::operator<<(const char16_t* value) {
  // A null pointer adds nothing.
  return *this << (value ? std::u16string_view(value) : std::u16string_view());
}

CLoggerStreamW& CLoggerStreamW::operator<<(std::string_view value) {
  text += qlx::platform::Utf8ToUtf16(value);
  return *this;
}

CLoggerStreamW& CLoggerStreamW::operator<<(const char* value) {
  // A null pointer adds nothing.
  return *this << (value ? std::string_view(value) : std::string_view());
}

CLoggerStreamW& CLoggerStreamW::operator<<(double value) {
  return *this << std::string_view(FormatString("%g", value));
}

CLoggerStreamW& CLoggerStreamW::operator<<(const void* value) {
  if (!value) return *this << '0';
  return *this << std::string_view(FormatString("%p", value));
}

CLoggerStreamW& CLoggerStreamW::AppendInteger(long long value, bool isUnsigned) {
  // 24 characters hold the longest result: 20 digits for the largest unsigned value, or a sign and
  // 19 digits. to_chars adds no terminator, so the range up to end.ptr is appended.
  char digits[24];
  // With isUnsigned the bits are read as unsigned, so -1 prints as 18446744073709551615.
  std::to_chars_result end = isUnsigned ? std::to_chars(digits, digits + sizeof digits,
                                                        static_cast<unsigned long long>(value))
                                        : std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, end.ptr);
  return *this;
}

}  // namespace QLXSdk
