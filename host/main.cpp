// qlxhost: the reference host. Loads the plug-ins from its own folder, as the
// disc-burning service does, and drives them from the command line.
#include <Poco/Exception.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "host/Commands.h"
#include "platform/console.h"

namespace qlx::host {

namespace {

constexpr const char* kVersion = "qlxhost 1.0";

// Builds a fresh list on each call; the overview lists commands in this order.
std::vector<Command> AllCommands() {
  return {PlanCommand(), RobotCommand(), PublishCommand(), JobsCommand(), UsbCommand()};
}

void PrintOverview(std::ostream& out) {
  out << "Usage: qlxhost COMMAND [ARGS...]\n"
         "\n"
         "Drives the disc-publishing plug-ins found next to this program.\n"
         "\n"
         "Commands:\n";
  for (const auto& command : AllCommands()) {
    // Pads each name to ten columns so the summaries line up, e.g. "usb" gets seven spaces.
    out << "  " << command.name << std::string(10 - command.name.size(), ' ') << command.summary
        << '\n';
  }
  out << "\n"
         "Run 'qlxhost COMMAND --help' for the arguments of a command.\n"
         "Exit codes: 0 success, 1 the job failed, 2 usage error.\n"
         "The plug-ins log to the Log folder next to qlxhost; QLXHOST_CONSOLE_LOG=1\n"
         "shows their records on standard error as well.\n";
}

// Exact, case-sensitive match. The pointer points into `commands` and lives only as long as that
// vector.
const Command* FindCommand(const std::vector<Command>& commands, const std::string& name) {
  for (const auto& command : commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Letters to insert, delete or change to turn `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Levenshtein distance kept in one row: after row i, row[j] is the distance between the first i
  // letters of `a` and the first j of `b`. For example "rbot" to "robot" gives 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j-1, which the inner loop overwrites before it is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three choices are deleting from `a`, inserting into `a`, and changing a letter (free
      // when the letters match).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

UsageError NoSuchCommand(const std::vector<Command>& commands, const std::string& name) {
  for (const auto& command : commands) {
    // The first command within two edits, in AllCommands order, is suggested, e.g. "pubish"
    // suggests "publish".
    if (EditDistance(name, command.name) <= 2) {
      return UsageError("no command '" + name + "'; did you mean '" + command.name + "'?");
    }
  }
  return UsageError("no command '" + name + "'");
}

// --help, -h and --version are recognised only as the first argument.
int Run(const std::vector<std::string>& args, const Console& console) {
  if (args.empty()) {
    PrintOverview(console.Err());
    return kExitUsage;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") {
    PrintOverview(console.Out());
    return kExitOk;
  }
  if (first == "--version") {
    console.Out() << kVersion << '\n';
    return kExitOk;
  }
  const auto commands = AllCommands();
  // "help" alone or "help --help" prints the overview, and "help NAME" prints that command's help.
  if (first == "help") {
    if (args.size() == 1) {
      PrintOverview(console.Out());
      return kExitOk;
    }
    if (args[1] == "--help" || args[1] == "-h") {
      PrintOverview(console.Out());
      return kExitOk;
    }
    const Command* command = FindCommand(commands, args[1]);
    if (command == nullptr) throw NoSuchCommand(commands, args[1]);
    PrintHelp(*command, console.Out());
    return kExitOk;
  }
  const Command* command = FindCommand(commands, first);
  if (command == nullptr) throw NoSuchCommand(commands, first);
  ParsedArgs parsed = ParseArgs({args.begin() + 1, args.end()}, command->options);
  // For "robot" a help request is not answered here but passed on to its run function with the
  // parsed arguments.
  if (parsed.HelpRequested() && command->name != "robot") {
    PrintHelp(*command, console.Out());
    return kExitOk;
  }
  return command->run(parsed, console);
}

}  // namespace

void PrintHelp(const Command& command, std::ostream& out) { out << command.help; }

}  // namespace qlx::host

// Turns each failure into an exit code. The specific handlers come before std::exception and the
// catch-all, because the first matching handler wins; Poco::Exception derives from std::exception.
int main(int argc, char** argv) {
  using namespace qlx::host;
  const Console console = Console::ForProcess();
  std::vector<std::string> args = qlx::platform::ProgramArguments(argc, argv);
  // The help hint names the command only when there is one to ask.
  std::string commandName;
  // Worked out before Run so the hint can still name the command when Run throws. Only whether a
  // match exists is used, not the pointer.
  if (!args.empty() && FindCommand(AllCommands(), args[0]) != nullptr) commandName = args[0];
  try {
    const int code = Run(args, console);
    // Standard output is flushed before anything goes to standard error, so earlier normal output
    // appears ahead of the message.
    console.Out().flush();
    return code;
  } catch (const UsageError& error) {
    console.Out().flush();
    console.Err() << "qlxhost: " << error.what() << '\n'
                  << "Try 'qlxhost " << (commandName.empty() ? "" : commandName + " ")
                  << "--help'.\n";
    return kExitUsage;
  } catch (const JobError& error) {
    console.Out().flush();
    console.Err() << console.PaintErr("qlxhost: error: ", Colour::kRed) << error.what() << '\n';
    return kExitJobFailed;
  } catch (const Poco::Exception& error) {
    // The disc-assignment plug-in lets a few file-system exceptions pass.
    console.Out().flush();
    console.Err() << console.PaintErr("qlxhost: error: ", Colour::kRed) << error.displayText()
                  << '\n';
    return kExitJobFailed;
  } catch (const std::bad_alloc&) {
    // Comes before std::exception so that running out of memory gets its own advice.
    console.Out().flush();
    console.Err() << console.PaintErr("qlxhost: error: ", Colour::kRed)
                  << "out of memory; give the job fewer files at a time\n";
    return kExitJobFailed;
  } catch (const std::exception& error) {
    console.Out().flush();
    console.Err() << console.PaintErr("qlxhost: error: ", Colour::kRed) << error.what() << '\n';
    return kExitJobFailed;
  } catch (...) {
    console.Out().flush();
    console.Err() << console.PaintErr("qlxhost: error: ", Colour::kRed) << "unexpected failure\n";
    return kExitJobFailed;
  }
}
