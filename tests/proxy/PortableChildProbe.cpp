// A program for the child-process tests on every system: started without
// arguments, it writes what it received (its id, working folder, starter
// token, PROBE_MARKER and PROBE_KEPT) to the file named by PROBE_OUT (and its
// id as one more line to PROBE_LAUNCHES, when set), then acts as PROBE_MODE
// says: "exit" ends at once, "hold" waits to be killed,
// "watch" ends when its starter ends (writing PROBE_OUT.gone first), and
// "starter" starts a probe of its own in "watch" mode reporting to
// PROBE_CHILD_OUT, then holds.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/child_process.h"
#include "platform/process.h"

namespace {

namespace pf = qlx::platform;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void Report(const std::string& out) {
  std::error_code error;
  const std::string folder = std::filesystem::current_path(error).u8string();
  {
    std::ofstream report(out + ".tmp");
    report << "pid=" << pf::CurrentProcessId() << "\ncwd=" << folder
           << "\ntoken=" << Env(pf::kParentDeathFdVariable) << "\nmarker=" << Env("PROBE_MARKER")
           << "\nkept=" << Env("PROBE_KEPT") << "\n";
  }
  std::rename((out + ".tmp").c_str(), out.c_str());
}

[[noreturn]] void Hold() {
  for (;;) pf::SleepMilliseconds(1000);
}

}  // namespace

int main() {
  const std::string out = Env("PROBE_OUT");
  Report(out);
  if (!Env("PROBE_LAUNCHES").empty())
    std::ofstream(Env("PROBE_LAUNCHES"), std::ios::app) << pf::CurrentProcessId() << "\n";
  const std::string mode = Env("PROBE_MODE");
  if (mode == "hold") Hold();
  if (mode == "watch") {
    if (pf::WaitForStarterEnd(-1)) std::ofstream(out + ".gone") << "starter gone\n";
    return 0;
  }
  if (mode == "starter") {
    auto child = pf::ChildProcess::Launch(
        pf::ExecutablePath(), {"PROBE_MODE=watch", "PROBE_OUT=" + Env("PROBE_CHILD_OUT")});
    if (!child) return 1;
    child.release();  // only this process's death may end it
    Hold();
  }
  return 0;
}
