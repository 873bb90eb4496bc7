// The hotplug host program's entry point. CTest runs it once per case, from
// the build folder; each run copies the program into a fresh temporary
// folder together with the libusb-1.0.dll that the case's suite needs, and
// runs the case there, in a process of its own: the plug-in looks for libusb
// in its host's folder, and its singleton lives once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/process.h"
#include "tests/support/HostFolder.h"

namespace fs = std::filesystem;

namespace {

// Set in the environment of the copy that runs the case.
const char* const kInCaseFolder = "QLX_HOTPLUG_IN_CASE_FOLDER";

// Generous bound on one case, so that a case that hangs ends its copy too.
const int kCaseTimeLimitSeconds = 240;

enum class Library { None, Copy, Link };

const char* const kDefaultStem = "wendrik-host-";

struct SuiteFolder {
  const char* suite;
  Library library;
  const char* source;               // file copied or linked as libusb-1.0.dll
  const char* stem = kDefaultStem;  // UTF-8 start of the folder's name
};

// Suites whose folder differs from the default: a copy of the fake libusb.
// The system's libusb (a link to it) exists on Linux only.
const SuiteFolder kSuiteFolders[] = {
    {"WithoutWake", Library::Copy, FAKEUSB_WITHOUT_WAKE_PATH},
    {"MissingLibrary", Library::None, ""},
    {"LackingName", Library::Copy, FAKEUSB_WITHOUT_REGISTER_PATH},
    {"RealLibusb", Library::Link, REAL_LIBUSB_PATH},
    {"NonAsciiFolder", Library::Copy, FAKEUSB_PATH, "wendrik-\u5149\u76d8-"},
};

SuiteFolder FolderOf(const std::string& filter) {
  const std::string suite = filter.substr(0, filter.find('.'));
  for (const SuiteFolder& folder : kSuiteFolders)
    if (suite == folder.suite) return folder;
  return {"", Library::Copy, FAKEUSB_PATH};
}

int RunInCaseFolder(const std::string& self, const std::string& filter) {
  const SuiteFolder folder = FolderOf(filter);
  qlx::testsupport::HostFolder dir(folder.stem);
  const std::string program = std::string("hotplug_host") + QLX_EXE_SUFFIX;
  dir.Add(self, program);
  const std::string library = dir.File("libusb-1.0.dll");
  if (folder.library == Library::Copy) dir.Add(folder.source, "libusb-1.0.dll");
  if (folder.library == Library::Link && *folder.source != '\0')
    fs::create_symlink(folder.source, library);
  dir.SetEnv(kInCaseFolder, "1");
  qlx::testsupport::ProgramRun run = dir.Prepare(program, {"--gtest_filter=" + filter});
  // The case runs from the caller's folder, as CTest started it.
  run.folder.clear();
  run.timeoutSeconds = kCaseTimeLimitSeconds;
  const qlx::testsupport::ProgramResult result = qlx::testsupport::RunProgram(run);
  std::cout << result.out << result.err;
  if (result.timedOut) std::cout << "the case did not end within " << run.timeoutSeconds << " s\n";
  return result.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = qlx::platform::ExecutablePath();
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv(kInCaseFolder) != nullptr || ::testing::GTEST_FLAG(list_tests))
    return RUN_ALL_TESTS();
  const std::string filter = ::testing::GTEST_FLAG(filter);
  if (filter.empty() || filter == "*") {
    std::cerr << "run one case at a time: --gtest_filter=Suite.Case\n";
    return 2;
  }
  try {
    return RunInCaseFolder(self, filter);
  } catch (const std::exception& failure) {
    std::cerr << "cannot prepare the case folder: " << failure.what() << "\n";
    return 1;
  }
}
