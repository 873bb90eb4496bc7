#pragma once
// A temporary program folder: a small host program copied into a fresh
// folder together with the files a case needs, run from there with an
// environment of its own. For behaviour that depends on the program's folder.
#include <map>
#include <string>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/TempFolder.h"

namespace qlx::testsupport {

// Path of a file of the build's bin folder (deliverables and stand-ins).
std::string BinFile(const std::string& name);
// Path of a file of the build's test folder (host programs of the tests).
std::string TestBinFile(const std::string& name);

class HostFolder {
 public:
  explicit HostFolder(const std::string& stem, Reach reach = Reach::Owner);

  const std::string& Path() const { return folder_.Path(); }
  std::string File(const std::string& name) const { return folder_.File(name); }
  const TempFolder& Folder() const { return folder_; }

  // Copies `source` into the folder as `name`, replacing a file there.
  void Add(const std::string& source, const std::string& name) const;
  // Copies a file of the build's bin folder under its own name.
  void AddBin(const std::string& name) const { Add(BinFile(name), name); }
  // Copies every file of the build's bin folder.
  void AddAllBin() const;
  void Write(const std::string& name, const std::string& text) const;
  void Remove(const std::string& name) const;

  // Environment of every run: `name` set to `value`.
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  // Variables of the test's own environment whose names start with `prefix`
  // stay out of every run.
  void DropEnv(const std::string& prefix) { drop_.push_back(prefix); }

  // A run of `program` (a file of the folder) from the folder as working
  // folder with the folder's environment; adjust it and pass it to RunProgram.
  ProgramRun Prepare(const std::string& program, const std::vector<std::string>& args) const;
  ProgramResult Run(const std::string& program, const std::vector<std::string>& args) const {
    return RunProgram(Prepare(program, args));
  }

 private:
  TempFolder folder_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> drop_;
};

}  // namespace qlx::testsupport
