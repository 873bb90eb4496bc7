#pragma once
// A temporary program folder for the robot controller: the host program,
// Dravent.dll and whatever libraries a case needs, run with an environment
// of its own. Reads back what the host printed, the controller's log records
// and the simulator's journal.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/robot/SimJournal.h"
#include "tests/support/HostFolder.h"

struct SlotResult {
  uint32_t result = 0;
  std::vector<std::string> buffers;  // hex, in argument order
};

struct HostRun {
  int exitStatus = -1;
  int pid = 0;
  std::vector<SlotResult> calls;
  std::string output;  // everything the host wrote
};

struct LogRecord {
  std::string level;     // "INFO", "ERROR"
  std::string function;  // "CDraventImpl::Init"
  std::string text;      // after "(line)] "
};

using JournalEntry = qlx::sim::JournalCall;

using SlotCall = std::vector<std::string>;  // slot number, then its arguments

// The Windows version the host program runs on. Elsewhere QLX_WINDOWS_VERSION
// sets it; on Windows it is the system's answer: Wine answers each version
// for the host copied under that version's name (the tests' set-up registers
// the names).
enum class HostSystem { Current, Windows2000, WindowsXp, Windows2003, Windows7, Windows10 };

class HostFolder {
 public:
  // `stem` starts the folder's name (UTF-8).
  explicit HostFolder(HostSystem system = HostSystem::Current,
                      const std::string& stem = "dravent-");

  const std::string& Path() const { return m_folder.Path(); }

  // Copies `source` into the folder as `name`.
  void Add(const std::string& source, const std::string& name) { m_folder.Add(source, name); }
  // Copies a file of the build's bin folder.
  void AddBin(const std::string& name) { m_folder.AddBin(name); }

  // Environment variable for the host (and the processes it starts).
  void SetEnv(const std::string& name, const std::string& value) { m_folder.SetEnv(name, value); }

  // Runs the host with the calls, in order.
  HostRun Run(const std::vector<SlotCall>& calls) const;

  // Records of the controller's daily log files.
  std::vector<LogRecord> LogRecords() const;
  // Texts of the records of one function and level.
  std::vector<std::string> Records(const std::string& function, const std::string& level) const;

  // Journal of the simulator (QLX_SIM_JOURNAL is set to a file in the folder).
  std::vector<JournalEntry> Journal() const;
  // Journal entries of one function.
  std::vector<JournalEntry> Journal(const std::string& function) const;

 private:
  qlx::testsupport::HostFolder m_folder;
  std::string m_host;  // file name of the host program in the folder
};

// Runs the host; a host that does not end normally fails the case.
HostRun RunHost(const HostFolder& folder, const std::vector<SlotCall>& calls);

// Little-endian int32 values of a hex dump.
std::vector<int32_t> Int32s(const std::string& hex);

// UTF-16 text at the start of a hex dump, up to its terminator.
std::string TextAt(const std::string& hex, size_t byteOffset);

std::string Repeat(const std::string& text, size_t times);
