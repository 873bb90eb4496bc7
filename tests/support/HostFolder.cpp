/*
 * Wraps a TempFolder that files are copied or written into. Prepare turns the stored environment
 * settings into a ProgramRun whose program lies in that folder and whose working folder is the
 * folder itself.
 */
#include "tests/support/HostFolder.h"

#include <filesystem>

#include "tests/support/Files.h"

namespace qlx::testsupport {

namespace fs = std::filesystem;

std::string BinFile(const std::string& name) { return std::string(QLX_BIN_DIR) + "/" + name; }

std::string TestBinFile(const std::string& name) {
  return std::string(QLX_TEST_BIN_DIR) + "/" + name;
}

HostFolder::HostFolder(const std::string& stem, Reach reach) : folder_(stem, reach) {}

void HostFolder::Add(const std::string& source, const std::string& name) const {
  CopyFile(source, File(name));
}

void HostFolder::AddAllBin() const {
  // Without an error code this iterator throws when the bin folder cannot be read. Only regular
  // files are copied, each under its own name.
  for (const auto& entry : fs::directory_iterator(QLX_BIN_DIR))
    if (entry.is_regular_file()) Add(entry.path().u8string(), entry.path().filename().u8string());
}

void HostFolder::Write(const std::string& name, const std::string& text) const {
  WriteFile(File(name), text);
}

void HostFolder::Remove(const std::string& name) const { fs::remove(fs::u8path(File(name))); }

ProgramRun HostFolder::Prepare(const std::string& program,
                               const std::vector<std::string>& args) const {
  ProgramRun run;
  run.program = File(program);
  run.args = args;
  run.folder = Path();
  run.env = env_;
  run.dropPrefixes = drop_;
  return run;
}

}  // namespace qlx::testsupport
