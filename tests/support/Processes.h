#pragma once
// Running a program in a process of its own and collecting what it printed.
// The same calls on every system; Processes_posix.cpp and Processes_win32.cpp
// implement them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qlx::testsupport {

// The user id a child takes when it gives up its rights ("nobody").
constexpr uint32_t kUnprivilegedUser = 65534;

struct ProgramRun {
  std::string program;            // path of the executable
  std::vector<std::string> args;  // without the program itself
  std::string folder;             // working folder; empty: the caller's
  // Variables added to (or replacing those of) the caller's environment.
  std::map<std::string, std::string> env;
  // Variables of the caller's environment left out when their name starts
  // with one of these, so that each run sees only what its case sets.
  std::vector<std::string> dropPrefixes;
  // Generous bound: a program still running then is taken for hung and
  // killed together with every process it started in its group.
  int timeoutSeconds = 60;
  // Standard output and error on a pseudo-terminal (POSIX only); both land in `out`.
  bool terminal = false;
  // Runs as kUnprivilegedUser when the caller is the superuser, so that
  // permissions bind it; files it needs must lie in a Reach::AnyUser folder.
  bool unprivileged = false;
};

struct ProgramResult {
  int exitCode = -1;  // -1 when the program was killed, timed out or never started
  bool timedOut = false;
  std::string out;
  std::string err;
};

ProgramResult RunProgram(const ProgramRun& run);

// Sets `name` to `value` in this process's own environment (children inherit it).
void SetOwnVariable(const std::string& name, const std::string& value);

// True when this process is the superuser, whom file permissions do not bind.
bool IsSuperuser();

// Hands `path` and everything below it to kUnprivilegedUser when the caller
// is the superuser (a child running unprivileged may then write there and
// find its permissions binding); does nothing otherwise.
void GiveToUnprivilegedUser(const std::string& path);

}  // namespace qlx::testsupport
