/*
 * Runs qlxhost from a HostFolder and turns each run into a RunResult. Each run method gets a
 * ProgramRun from the wrapped testsupport folder and sets its own options. AddEnv then lays the
 * case's variables over that run, and Execute runs it and normalises the output. Output goes
 * through Lines so that cases compare the same text on every system. The free functions adapt
 * paths and read what qlxhost prints with --json.
 */
#include "HostRunner.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include "tests/support/WineVersion.h"

namespace qlx::host::test {

namespace ts = qlx::testsupport;

namespace {

#if defined(_WIN32)
// On Windows the XP path needs a second executable under this name, added by the constructor.
constexpr char kXpCopy[] = "qlxhost_xp";
#else
// Elsewhere the name is qlxhost itself, so RunOnXp runs the ordinary program.
constexpr char kXpCopy[] = "qlxhost";
#endif

void AddEnv(ts::ProgramRun& run, const std::map<std::string, std::string>& env) {
  // The case's values replace any variable of the same name already in the run.
  for (const auto& [name, value] : env) run.env[name] = value;
  // The robot simulator's state stays in each process unless a case names a file.
  if (env.count("QLX_SIM_STATE") == 0) run.env["QLX_SIM_STATE"] = "";
}

// Text written through the C run time ends its lines with "\r\n" on
// Windows; the cases compare lines.
std::string Lines(std::string text) {
#if defined(_WIN32)
  // Only the '\r' of each pair is erased: "a\r\nb\r\n" becomes "a\nb\n". The search resumes at the
  // erased position, which now holds the '\n'.
  size_t at = 0;
  while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
#endif
  return text;
}

RunResult Execute(ts::ProgramRun run, const std::map<std::string, std::string>& env) {
  AddEnv(run, env);
  const ts::ProgramResult done = ts::RunProgram(run);
  RunResult result;
  result.exitCode = done.exitCode;
  result.out = Lines(done.out);
  // A timed-out run has exit code -1 like a killed one; the leading "timed out" line tells the two
  // apart in a failing case.
  result.err = (done.timedOut ? "timed out\n" : "") + Lines(done.err);
  return result;
}

}  // namespace

HostFolder::HostFolder(ts::Reach reach, const std::string& stem) : folder_(stem, reach) {
  folder_.AddAllBin();
  // The system's own settings of the caller's environment stay out: each
  // run sees only what its case sets.
  folder_.DropEnv("QLX");
  folder_.DropEnv("NO_COLOR");
  // Runs that drop their rights must still be able to enter and write the folder.
  if (reach == ts::Reach::AnyUser) ts::GiveToUnprivilegedUser(Path());
#if defined(_WIN32)
  // The copy gets its own executable name, so a Wine version set for it leaves qlxhost.exe on the
  // system's own version.
  folder_.Add(folder_.File("qlxhost.exe"), std::string(kXpCopy) + ".exe");
#endif
}

RunResult HostFolder::Run(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, int timeoutSeconds,
                          User user) const {
  ts::ProgramRun run = folder_.Prepare("qlxhost", args);
  run.timeoutSeconds = timeoutSeconds;
  run.unprivileged = user == User::Unprivileged;
  return Execute(run, env);
}

RunResult HostFolder::RunOnXp(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env) const {
  // An empty string means the version was set. Otherwise the message becomes err of a -1 result,
  // and nothing is run.
  const std::string failure = ts::SetWineVersion(std::string(kXpCopy) + ".exe", "winxp");
  if (!failure.empty()) return RunResult{-1, "", failure};
  return Execute(folder_.Prepare(kXpCopy, args), env);
}

ts::ProgramRun HostFolder::Prepared(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) const {
  ts::ProgramRun run = folder_.Prepare("qlxhost", args);
  // Unlike Execute, nothing here touches the output; the caller's runner receives the run with the
  // case's variables already applied.
  AddEnv(run, env);
  return run;
}

RunResult HostFolder::RunInTerminal(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) const {
  ts::ProgramRun run = folder_.Prepare("qlxhost", args);
  run.terminal = true;
  return Execute(run, env);
}

bool XpPathAvailable() {
#if defined(_WIN32) && !defined(QLX_WINE_XP_COPY)
  // Without a copy set up by the build, RunOnXp would reach the direct path, so cases on the XP
  // path skip.
  return false;
#else
  return true;
#endif
}

std::string Native(std::string path) {
#if defined(_WIN32)
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
  Poco::JSON::Parser parser;
  // Parsing fails with a Poco exception on invalid JSON, and extraction fails when the top level
  // is not an object.
  return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

std::vector<std::string> FileSources(const Poco::JSON::Object::Ptr& plan) {
  std::vector<std::string> sources;
  auto discs = plan->getArray("discs");
  for (unsigned i = 0; i < discs->size(); ++i) {
    auto entries = discs->getObject(i)->getArray("entries");
    for (unsigned k = 0; k < entries->size(); ++k) {
      auto entry = entries->getObject(k);
      // Entries of any other type are skipped; discs and entries keep their order.
      if (entry->getValue<std::string>("type") == "file") {
        sources.push_back(entry->getValue<std::string>("source"));
      }
    }
  }
  return sources;
}

}  // namespace qlx::host::test
