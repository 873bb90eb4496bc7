/*
 * Turns a parsed command back into a command line for the log, and writes topic-prefixed records
 * through the shared logger; a record is dropped when no logger instance exists.
 */
#include "host/HostLog.h"

#include "logging/Logger.h"

namespace qlx::host {

void LogRecord(int level, const std::string& topic, const std::string& text) {
  if (QLXSdk::CLogger* logger = QLXSdk::CLogger::Instance())
    logger->Write(level, topic + ": " + text);
}

std::string CommandLine(const std::string& command, const ParsedArgs& args,
                        const std::vector<OptionRule>& rules) {
  std::string line = "qlxhost " + command;
  for (const auto& positional : args.Positionals()) line += " " + positional;
  for (const OptionRule& rule : rules) {
    for (const std::string& value : args.Values(rule.name)) {
      // Each value of an option becomes its own "--name value" pair, so an option given twice
      // appears twice; a flag without a value repeats the bare "--name" once per occurrence.
      line += " --" + rule.name + (rule.takesValue ? " " + value : "");
    }
  }
  return line;
}

}  // namespace qlx::host
