#include "HostRunner.h"

#include <Poco/JSON/Parser.h>

namespace qlx::host::test {

namespace ts = qlx::testsupport;

namespace {

void AddEnv(ts::ProgramRun& run, const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env) run.env[name] = value;
  // The robot simulator's state stays in each process unless a case names a file.
  if (env.count("QLX_SIM_STATE") == 0) run.env["QLX_SIM_STATE"] = "";
}

RunResult Execute(ts::ProgramRun run, const std::map<std::string, std::string>& env) {
  AddEnv(run, env);
  const ts::ProgramResult done = ts::RunProgram(run);
  RunResult result;
  result.exitCode = done.exitCode;
  result.out = done.out;
  result.err = (done.timedOut ? "timed out\n" : "") + done.err;
  return result;
}

}  // namespace

HostFolder::HostFolder(ts::Reach reach) : folder_("qlxhost-test-", reach) {
  folder_.AddAllBin();
  // The system's own settings of the caller's environment stay out: each
  // run sees only what its case sets.
  folder_.DropEnv("QLX");
  folder_.DropEnv("NO_COLOR");
  if (reach == ts::Reach::AnyUser) ts::GiveToUnprivilegedUser(Path());
}

RunResult HostFolder::Run(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, int timeoutSeconds,
                          User user) const {
  ts::ProgramRun run = folder_.Prepare("qlxhost", args);
  run.timeoutSeconds = timeoutSeconds;
  run.unprivileged = user == User::Unprivileged;
  return Execute(run, env);
}

ts::ProgramRun HostFolder::Prepared(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) const {
  ts::ProgramRun run = folder_.Prepare("qlxhost", args);
  AddEnv(run, env);
  return run;
}

RunResult HostFolder::RunInTerminal(const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) const {
  ts::ProgramRun run = folder_.Prepare("qlxhost", args);
  run.terminal = true;
  return Execute(run, env);
}

Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
  Poco::JSON::Parser parser;
  return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

}  // namespace qlx::host::test
