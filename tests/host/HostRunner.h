#pragma once
// Runs qlxhost from a temporary program folder that holds copies of the
// built binaries, the way an integrator installs it, and captures its
// exit code and output.
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/HostFolder.h"
#include "tests/support/TempFolder.h"

namespace qlx::host::test {

struct RunResult {
  int exitCode = -1;  // -1 when the program died from a signal or timed out
  std::string out;
  std::string err;
};

// How a run treats its user.
enum class User {
  Caller,        // the test's own user
  Unprivileged,  // the superuser gives up its rights (qlx::testsupport::RunProgram)
};

class HostFolder {
 public:
  // Copies every file of the build's bin folder into a new temporary folder
  // whose name starts with `stem`; Reach::AnyUser for runs by
  // User::Unprivileged, which also gets the folder.
  explicit HostFolder(qlx::testsupport::Reach reach = qlx::testsupport::Reach::Owner,
                      const std::string& stem = "qlxhost-test-");

  const std::string& Path() const { return folder_.Path(); }
  // Path of a file inside the folder.
  std::string File(const std::string& name) const { return folder_.File(name); }
  void Remove(const std::string& name) const { folder_.Remove(name); }
  void Write(const std::string& name, const std::string& text) const { folder_.Write(name, text); }

  // Runs qlxhost with `args` and extra environment variables, from the
  // folder as working directory; kills it after `timeoutSeconds`.
  RunResult Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 60,
                User user = User::Caller) const;
  // The same on the Windows XP path where the system's version chooses it
  // (Windows): a copy that Wine presents Windows XP to. Elsewhere qlxhost
  // itself, whose --xp stands for that version. See XpPathAvailable.
  RunResult RunOnXp(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}) const;
  // The run of qlxhost with `args` and extra environment variables, for a
  // runner of the caller's choice.
  qlx::testsupport::ProgramRun Prepared(const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& env) const;
  // The same with standard output and error on a pseudo-terminal; both end
  // up in `out`.
  RunResult RunInTerminal(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {}) const;

 private:
  qlx::testsupport::HostFolder folder_;
};

// A fresh, empty temporary folder removed with the object; MakeFile creates
// `relative` (and its folders) with `size` bytes, sparse when large.
class TempFolder : public qlx::testsupport::TempFolder {
 public:
  explicit TempFolder(qlx::testsupport::Reach reach = qlx::testsupport::Reach::Owner)
      : qlx::testsupport::TempFolder("qlxhost-data-", reach) {}
};

using qlx::testsupport::ReadFile;

// A test suite whose cases share one program folder, made once per suite
// (copying the binaries is the slow part of a case).
class SuiteHostFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = std::make_unique<HostFolder>(); }
  static void TearDownTestSuite() { folder_.reset(); }
  static inline std::unique_ptr<HostFolder> folder_;
};

// Whether RunOnXp reaches the Windows XP path: on Windows only under Wine,
// where the build sets the version of the copy up.
bool XpPathAvailable();

// `path` (UTF-8, "/" between names) as the system writes it: with "\"
// between names on Windows.
std::string Native(std::string path);

// The JSON object qlxhost printed with --json.
Poco::JSON::Object::Ptr ParseObject(const std::string& text);

// Source paths of the files of a plan printed with --json, in disc order.
std::vector<std::string> FileSources(const Poco::JSON::Object::Ptr& plan);

}  // namespace qlx::host::test
