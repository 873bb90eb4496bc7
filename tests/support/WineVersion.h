#pragma once
// The Windows version a program reports under Wine is Wine's setting for the
// program's file name (HKCU\Software\Wine\AppDefaults\<file name>\Version).
// A case that needs a given version makes the setting right before it runs
// the program, so that it depends on no setting made earlier in the run.
#include <string>

namespace qlx::testsupport {

// Gives programs named `fileName` (e.g. "qlxhost_xp.exe") Wine's version
// `version` ("winxp", "win7", ...). Returns an empty text on success, or what
// went wrong. Does nothing unless the tests run under Wine (a Windows build
// run through an emulator).
std::string SetWineVersion(const std::string& fileName, const std::string& version);

}  // namespace qlx::testsupport
