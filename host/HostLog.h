#pragma once
// qlxhost's own records, written with the plug-ins' records into its log:
// what was asked (the command line) and what went wrong, for the operator
// who reads the log after a job.
#include <string>
#include <vector>

#include "host/Cli.h"

namespace qlx::host {

// Writes "<topic>: <text>" at `level` (a QLXSdk log level).
void LogRecord(int level, const std::string& topic, const std::string& text);

// The command as given, "qlxhost <command> <positionals> --option value...",
// in the order of `rules`.
std::string CommandLine(const std::string& command, const ParsedArgs& args,
                        const std::vector<OptionRule>& rules);

}  // namespace qlx::host
