/*
 * Under Wine, runs the system's reg.exe to add a Version value under Wine's AppDefaults key for
 * one file name; in other builds it returns an empty text without doing anything.
 */
#include "tests/support/WineVersion.h"

#include "platform/console.h"
#include "tests/support/Processes.h"

namespace qlx::testsupport {

std::string SetWineVersion(const std::string& fileName, const std::string& version) {
#if defined(QLX_TESTS_UNDER_WINE)
  std::string systemRoot;
  if (!platform::ReadEnvironmentVariable("SystemRoot", systemRoot)) return "SystemRoot is not set";
  ProgramRun reg;
  reg.program = systemRoot + "\\system32\\reg.exe";
  reg.args = {
      "add", "HKCU\\Software\\Wine\\AppDefaults\\" + fileName, "/v", "Version", "/d", version,
      "/f"};
  const ProgramResult result = RunProgram(reg);
  // An empty text means success; any other result carries the exit code and both streams.
  if (result.exitCode == 0) return "";
  return "reg.exe could not set Wine's version " + version + " for " + fileName + " (exit " +
         std::to_string(result.exitCode) + "): " + result.out + result.err;
#else
  (void)fileName;
  (void)version;
  return "";
#endif
}

}  // namespace qlx::testsupport
