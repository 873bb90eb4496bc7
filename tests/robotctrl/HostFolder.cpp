/*
 * Sets up a temporary folder holding a copy of the host program, named after the chosen Windows
 * version, runs it with a list of slot calls and reads back what happened. The constructor copies
 * the files, sets the version and the environment, and writes the logger settings. Run joins the
 * calls into one argument list and turns the host's "=> " lines into a pid and one result per
 * call. LogRecords and Journal read the files the controller and the simulator wrote into the
 * folder, and the helpers at the end decode the hex buffers the host printed.
 */
#include "HostFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/Files.h"
#include "tests/support/WineVersion.h"

namespace fs = std::filesystem;

namespace {

// Reads the rest of a "=> " line: the first word is the call's result, and each later
// whitespace-separated word is one hex buffer, kept in argument order. If the result is not a
// number the stream fails, and the buffers stay empty.
SlotResult ParseResult(std::istringstream& line) {
  SlotResult slot;
  line >> slot.result;
  for (std::string buffer; line >> buffer;) slot.buffers.push_back(buffer);
  return slot;
}

struct HostCopy {
  const char* name;         // file name without the executable suffix
  const char* version;      // QLX_WINDOWS_VERSION; empty: the system's own
  const char* wineVersion;  // Wine's version setting for the copy; empty: none
};

// The host copy that runs on `system`.
HostCopy CopyFor(HostSystem system) {
  // Current leaves the switch and gets the plain name with an empty version and no Wine setting,
  // meaning the system's own version; a value outside the enum lands there too.
  switch (system) {
    case HostSystem::Current:
      break;
    case HostSystem::Windows2000:
      return {"DraventHost2000", "5.0", "win2k"};
    case HostSystem::WindowsXp:
      return {"DraventHostXp", "5.1", "winxp"};
    case HostSystem::Windows2003:
      return {"DraventHost2003", "5.2", "win2003"};
    case HostSystem::Windows7:
      return {"DraventHost7", "6.1", "win7"};
    case HostSystem::Windows10:
      return {"DraventHost10", "10.0", "win10"};
  }
  return {"DraventHost", "", ""};
}

}  // namespace

HostFolder::HostFolder(HostSystem system, const std::string& stem)
    : m_folder(stem), m_host(std::string(CopyFor(system).name) + QLX_EXE_SUFFIX) {
  // The same DraventHost binary is copied under the per-system name, so only the file name differs
  // between systems, and that name is what the Wine version setting is tied to.
  Add(qlx::testsupport::TestBinFile(std::string("DraventHost") + QLX_EXE_SUFFIX), m_host);
  AddBin("Dravent.dll");
  const HostCopy copy = CopyFor(system);
  SetEnv("QLX_WINDOWS_VERSION", copy.version);
  // The Wine version is set only when the copy has one; a failure fails the case, but the folder
  // is still built.
  if (*copy.wineVersion != '\0') {
    const std::string failure = qlx::testsupport::SetWineVersion(m_host, copy.wineVersion);
    if (!failure.empty()) ADD_FAILURE() << failure;
  }
  // Each run sees only the settings its case makes.
  m_folder.DropEnv("QLX_");
  SetEnv("QLX_SIM_JOURNAL", Path() + "/journal.txt");
  SetEnv("QLX_SIM_STATE", "");  // the simulator's state stays in each process
  // Records go to the log file only, not into the host's output.
  m_folder.Write("qlxlogger.cfg", "[config]\nprint_flag = 1\n");
}

HostRun HostFolder::Run(const std::vector<SlotCall>& calls) const {
  std::vector<std::string> args;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Calls are separated by a lone "--" argument, so {{"3","a"},{"5"}} becomes 3 a -- 5.
    if (i > 0) args.push_back("--");
    args.insert(args.end(), calls[i].begin(), calls[i].end());
  }
  qlx::testsupport::ProgramRun program = m_folder.Prepare(m_host, args);
  program.timeoutSeconds = 240;  // the slow cases strain the controller's own waits
  const qlx::testsupport::ProgramResult result = qlx::testsupport::RunProgram(program);
  HostRun run;
  run.exitStatus = result.exitCode;
  // Keeps standard output followed by error output, for failure messages; only standard output is
  // parsed below.
  run.output = result.out + result.err;
  std::istringstream output(result.out);
  for (std::string line; std::getline(output, line);) {
    // Only lines starting with "=> " count. "=> pid N" gives the pid; on any other line the first
    // word is skipped and the rest becomes the next call's result, in the order the host printed
    // them.
    if (line.rfind("=> ", 0) != 0) continue;
    std::istringstream fields(line.substr(3));
    std::string first;
    fields >> first;
    if (first == "pid") {
      fields >> run.pid;
    } else {
      run.calls.push_back(ParseResult(fields));
    }
  }
  return run;
}

std::vector<LogRecord> HostFolder::LogRecords() const {
  // The groups are the level, the function (with no spaces) and the record's text; the line number
  // in group 3 is dropped. Lines that don't fit the pattern are skipped. The pattern is static, so
  // it is compiled once.
  static const std::regex record(
      R"(^\d\d:\d\d:\d\d \[\d+ \d+\] \[(\w+)\] \[([^ ]+) \((\d+)\)\] (.*)$)");
  std::vector<LogRecord> records;
  const fs::path logDir = fs::u8path(Path()) / "Log";
  std::error_code error;
  // The error_code form makes a missing Log folder give no records instead of throwing. Only files
  // whose names start with "Dravent" are read, in directory order.
  for (const auto& entry : fs::directory_iterator(logDir, error)) {
    if (entry.path().filename().string().rfind("Dravent", 0) != 0) continue;
    for (const std::string& line : qlx::testsupport::ReadLines(entry.path().u8string())) {
      std::smatch match;
      if (std::regex_match(line, match, record)) {
        records.push_back({match[1], match[2], match[4]});
      }
    }
  }
  return records;
}

std::vector<std::string> HostFolder::Records(const std::string& function,
                                             const std::string& level) const {
  std::vector<std::string> texts;
  for (const LogRecord& record : LogRecords()) {
    if (record.function == function && record.level == level) texts.push_back(record.text);
  }
  return texts;
}

std::vector<JournalEntry> HostFolder::Journal() const {
  return qlx::sim::ReadJournal(Path() + "/journal.txt");
}

std::vector<JournalEntry> HostFolder::Journal(const std::string& function) const {
  std::vector<JournalEntry> entries;
  for (const JournalEntry& entry : Journal()) {
    if (entry.function == function) entries.push_back(entry);
  }
  return entries;
}

HostRun RunHost(const HostFolder& folder, const std::vector<SlotCall>& calls) {
  HostRun run = folder.Run(calls);
  // A nonzero exit status fails the case and shows the whole output, but the run is still returned
  // for further checks.
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  return run;
}

std::vector<int32_t> Int32s(const std::string& hex) {
  std::vector<int32_t> values;
  // Every 8 hex digits make one value, and fewer than 8 left over are ignored. Byte 3 is read
  // first, so it ends up highest: "01000000" gives 1 and "ffffffff" gives -1.
  for (size_t at = 0; at + 8 <= hex.size(); at += 8) {
    uint32_t value = 0;
    for (int byte = 3; byte >= 0; --byte) {
      value = value << 8 | std::stoul(hex.substr(at + 2 * byte, 2), nullptr, 16);
    }
    values.push_back(static_cast<int32_t>(value));
  }
  return values;
}

std::string TextAt(const std::string& hex, size_t byteOffset) {
  std::string text;
  for (size_t at = 2 * byteOffset; at + 4 <= hex.size(); at += 4) {
    // Every 4 hex digits make one UTF-16 unit, low byte first, so "4100" is 0x41. Reading stops at
    // a zero unit or at the end, and units of 0x80 or more become '?'. byteOffset counts bytes, so
    // an offset of 2 starts at the fifth hex digit.
    const unsigned long unit = std::stoul(hex.substr(at + 2, 2) + hex.substr(at, 2), nullptr, 16);
    if (unit == 0) break;
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text;
}

std::string Repeat(const std::string& text, size_t times) {
  std::string repeated;
  // Gives an empty string when times is 0.
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}
