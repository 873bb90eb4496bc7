// qlxhost robot ...: robots driven through Dravent.dll, on the direct path or
// the Windows XP path (proxy and agents).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "host/Commands.h"
#include "host/FsPath.h"
#include "host/HostLog.h"
#include "host/Json.h"
#include "host/LogWatch.h"
#include "host/Plugins.h"
#include "host/RobotLocks.h"
#include "host/Robots.h"
#include "host/Text.h"
#include "logging/Logger.h"

namespace qlx::host {

namespace {

// One robot subcommand. RunRobot checks the number of positional arguments after the action name
// against minArgs and maxArgs before calling run. run also receives whether JSON output was asked
// for.
struct RobotAction {
  std::string name;
  std::string arguments;  // as in the usage line
  std::string summary;
  size_t minArgs;
  size_t maxArgs;
  std::function<void(const RobotSession&, const std::vector<std::string>&, bool json,
                     const Console&)>
      run;
};

// capacity is the length of the fixed UTF-16 field being read, such as 100 for a model name.
std::string Wide(const char16_t* text, size_t capacity) { return FromUtf16(text, capacity); }

std::string Hex(int32_t value) {
  char text[16];
  // The cast prints negative values as their unsigned bit pattern, so -1 becomes 0xFFFFFFFF. That
  // is at most 11 characters with the terminator, which fits in 16.
  std::snprintf(text, sizeof text, "0x%X", static_cast<uint32_t>(value));
  return text;
}

void WriteRobotJson(JsonWriter& json, const RobotInfo& info) {
  json.BeginObject()
      .Field("handle", info.hRobot)
      .Field("model", Wide(info.Model, 100))
      .Field("type", info.RobotType)
      .Field("drives", info.NumDrives)
      .Field("bins", info.NumBins)
      .Field("printers", info.NumPrinters)
      .Field("drive_columns", info.DriveColumns)
      .Field("drive_rows", info.DriveRows)
      .Field("firmware", Wide(info.Firmware, 20))
      .Field("capabilities", info.Capabilities)
      .Field("options", info.Options)
      .Field("printer_type", info.PrinterType)
      .EndObject();
}

void ListRobots(const RobotSession& session, const std::vector<std::string>&, bool json,
                const Console& console) {
  const std::vector<int32_t> robots = session.Robots();
  // On the XP path an empty list means the proxy did not enumerate robots, not that none exist, so
  // it becomes an error rather than "No robots found.".
  if (robots.empty() && session.OnXpPath()) {
    throw JobError(
        "on the Windows XP path the proxy does not enumerate robots; list them with "
        "'qlxhost robot list --direct' and give their handles to the other actions");
  }
  std::vector<RobotInfo> infos;
  // infos is filled in the same order as robots, so row i of the table below pairs robots[i] with
  // infos[i].
  for (int32_t robot : robots) infos.push_back(session.Info(robot));
  // JSON output prints an empty array when there are no robots, instead of the text message.
  if (json) {
    JsonWriter writer(console.Out());
    writer.BeginArray();
    for (const auto& info : infos) WriteRobotJson(writer, info);
    writer.EndArray();
    return;
  }
  if (infos.empty()) {
    console.Out() << "No robots found.\n";
    return;
  }
  Table table(
      {"Robot", "Model", "Drives", "Bins", "Printer", "Firmware"},
      {Table::kLeft, Table::kLeft, Table::kRight, Table::kRight, Table::kLeft, Table::kLeft});
  for (size_t i = 0; i < infos.size(); ++i) {
    const RobotInfo& info = infos[i];
    table.AddRow({{HandleText(robots[i]), Colour::kCyan},
                  Wide(info.Model, 100),
                  std::to_string(info.NumDrives),
                  std::to_string(info.NumBins),
                  info.NumPrinters > 0 ? "yes" : "no",
                  Wide(info.Firmware, 20)});
  }
  table.Print(console);
}

void ShowInfo(const RobotSession& session, const std::vector<std::string>& args, bool json,
              const Console& console) {
  const int32_t robot = ParseHandle(args[0], "ROBOT");
  const RobotInfo info = session.Info(robot);
  DiscInfo media{};
  // A return of 0 is treated as success. Otherwise media shows as null in JSON and as "-" in text.
  const bool haveMedia = session.Controller().GetMediaInfo(robot, &media) == 0;
  if (json) {
    JsonWriter writer(console.Out());
    writer.BeginObject().Key("robot");
    WriteRobotJson(writer, info);
    writer.Key("media");
    if (haveMedia) {
      writer.BeginObject()
          .Field("type", Wide(media.MediaType, 20))
          .Field("manufacturer", Wide(media.Manufacturer, 20))
          .EndObject();
    } else {
      writer.Null();
    }
    writer.EndObject();
    return;
  }
  std::string driveList;
  // At most ten drive handles are listed, even if NumDrives reports more.
  for (int32_t i = 0; i < info.NumDrives && i < 10; ++i) {
    driveList += (driveList.empty() ? "" : " ") + HandleText(info.Drives[i]);
  }
  FieldList fields;
  fields.Add("Robot", HandleText(robot));
  fields.Add("Model", Wide(info.Model, 100));
  fields.Add("Type", std::to_string(info.RobotType));
  fields.Add("Firmware", Wide(info.Firmware, 20));
  fields.Add("Drives", std::to_string(info.NumDrives) + " (" + std::to_string(info.DriveColumns) +
                           " columns x " + std::to_string(info.DriveRows) + " rows)");
  fields.Add("Drive handles", driveList.empty() ? "-" : driveList);
  fields.Add("Bins", std::to_string(info.NumBins));
  fields.Add("Printers",
             std::to_string(info.NumPrinters) + " (type " + std::to_string(info.PrinterType) + ")");
  fields.Add("Capabilities", Hex(info.Capabilities));
  fields.Add("Options", Hex(info.Options));
  const std::string mediaType = haveMedia ? Wide(media.MediaType, 20) : std::string();
  const std::string maker = haveMedia ? Wide(media.Manufacturer, 20) : std::string();
  // Media shows "-" when it is unread or its type is empty. A maker is appended as " by …" only
  // when one is present.
  fields.Add("Media", mediaType.empty() ? std::string("-")
                                        : mediaType + (maker.empty() ? "" : " by " + maker));
  fields.Print(console);
}

void ShowStatus(const RobotSession& session, const std::vector<std::string>& args, bool json,
                const Console& console) {
  const int32_t robot = ParseHandle(args[0], "ROBOT");
  RobotStatus status{};
  session.Check(session.Controller().GetRobotStatus(robot, &status),
                "cannot read the status of robot " + HandleText(robot), robot);
  if (json) {
    JsonWriter(console.Out())
        .BeginObject()
        .Field("robot", robot)
        .Field("system_state", status.SystemState)
        .Field("system_error", status.SystemError)
        .Field("input_bin_count", status.InputBinCount)
        .Field("output_bin_count", status.OutputBinCount)
        .Field("printer_state", status.PrinterState)
        .Field("disc_in_printer", status.DiscInPrinter != 0)
        .EndObject();
    return;
  }
  FieldList fields;
  fields.Add("Robot", HandleText(robot));
  fields.Add("System state", std::to_string(status.SystemState));
  // Error 0 shows as "none"; any other code is looked up as text for this robot.
  fields.Add("System error",
             status.SystemError == 0
                 ? std::string("none")
                 : session.ErrorText(static_cast<uint32_t>(status.SystemError), robot));
  fields.Add("Input bin", std::to_string(status.InputBinCount) + " discs");
  fields.Add("Output bin", std::to_string(status.OutputBinCount) + " discs");
  fields.Add("Printer state", std::to_string(status.PrinterState));
  fields.Add("Disc in printer", status.DiscInPrinter != 0 ? "yes" : "no");
  fields.Print(console);
}

void ShowDrives(const RobotSession& session, const std::vector<std::string>& args, bool json,
                const Console& console) {
  const int32_t robot = ParseHandle(args[0], "ROBOT");
  std::vector<DriveInfoEx> drives;
  // Every drive is read before anything is printed, so both outputs come from one complete list.
  for (int32_t drive : session.Drives(robot)) {
    DriveInfoEx info{};
    session.Check(session.Controller().GetDriveInfo(drive, &info),
                  "cannot read drive " + HandleText(drive), robot);
    drives.push_back(info);
  }
  if (json) {
    JsonWriter writer(console.Out());
    writer.BeginArray();
    for (const auto& drive : drives) {
      const DrvInfo& info = drive.Drive.Info;
      writer.BeginObject()
          .Field("drive", DriveName(info.hDrive))
          .Field("handle", info.hDrive)
          .Field("root", Wide(drive.DriveRoot, 4))
          .Field("description", Wide(info.Description, 132))
          .Field("firmware", Wide(info.Firmware, 40))
          .Field("serial", Wide(info.Serial, 40))
          .Field("type", info.DriveType)
          .Field("column", info.Column)
          .Field("row", info.Row)
          .EndObject();
    }
    writer.EndArray();
    return;
  }
  if (drives.empty()) {
    console.Out() << "Robot " << HandleText(robot) << " has no drives.\n";
    return;
  }
  Table table({"Drive", "Handle", "Description", "Firmware", "Serial", "Type", "Col", "Row"},
              {Table::kLeft, Table::kLeft, Table::kLeft, Table::kLeft, Table::kLeft, Table::kRight,
               Table::kRight, Table::kRight});
  for (const auto& drive : drives) {
    const DrvInfo& info = drive.Drive.Info;
    table.AddRow({{Wide(drive.DriveRoot, 4), Colour::kCyan},
                  HandleText(info.hDrive),
                  Wide(info.Description, 132),
                  Wide(info.Firmware, 40),
                  Wide(info.Serial, 40),
                  std::to_string(info.DriveType),
                  std::to_string(info.Column),
                  std::to_string(info.Row)});
  }
  table.Print(console);
}

// Shared success output for actions that do something: the message as a line, or in JSON a result
// of 0 with the message.
void Done(const std::string& message, bool json, const Console& console) {
  if (json) {
    JsonWriter(console.Out())
        .BeginObject()
        .Field("result", 0)
        .Field("message", message)
        .EndObject();
  } else {
    console.Out() << message << '\n';
  }
}

void MoveDisc(const RobotSession& session, const std::vector<std::string>& args, bool json,
              const Console& console) {
  const int32_t robot = ParseHandle(args[0], "ROBOT");
  const int32_t from = ParseLocation(args[1]);
  const int32_t to = ParseLocation(args[2]);
  // Built once so the error and the success message name the same two locations.
  const std::string move = LocationName(from) + " to " + LocationName(to);
  session.Check(session.Controller().MoveDiscBetweenLocations(robot, from, to),
                "cannot move a disc from " + move, robot);
  Done("Moved a disc from " + move + ".", json, console);
}

void PrintLabel(const RobotSession& session, const std::vector<std::string>& args, bool json,
                const Console& console) {
  const int32_t robot = ParseHandle(args[0], "ROBOT");
  std::error_code error;
  // The error_code overload reports a missing or unreadable path as false instead of throwing, and
  // that turns into a JobError.
  if (!std::filesystem::is_regular_file(FsPath(args[1]), error)) {
    throw JobError("no such label file: " + args[1]);
  }
  // The controller is given the absolute, normalized path as UTF-16, and the messages show that
  // same resolved path.
  const std::string file =
      Utf8Path(std::filesystem::absolute(FsPath(args[1]), error).lexically_normal());
  session.Check(session.Controller().PrintFile(robot, ToUtf16(file).c_str(), 0),
                "cannot print " + file, robot);
  Done("Printed " + file + ".", json, console);
}

// A drive given as a handle or as its letter ("E" or "E:").
int32_t ResolveDrive(const RobotSession& session, int32_t robot, const std::string& text) {
  const std::vector<int32_t> drives = session.Drives(robot);  // the proxy needs this first
  // Only a single letter, with or without a colon, counts as a letter. "e" and "E:" select drive
  // E, while "E1" or "12" are parsed as handles.
  const bool letter = (text.size() == 1 || (text.size() == 2 && text[1] == ':')) &&
                      std::isalpha(static_cast<unsigned char>(text[0]));
  if (!letter) return ParseHandle(text, "DRIVE");
  const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  for (int32_t drive : drives) {
    if (DriveLetter(drive) == wanted) return drive;
  }
  // Reached when no drive of the robot has the wanted letter.
  throw JobError("robot " + HandleText(robot) + " has no drive " + wanted + ":");
}

// How the robot's flash answered the serial check of one drive assignment,
// as the controller logged it.
// Reads of the flash the controller makes before it gives up on a serial.
constexpr int kSerialReads = 40;

struct SerialCheck {
  bool logged = false;  // the call's own record was found
  int disagreed = 0;    // reads that returned another serial
  int failed = 0;       // reads that failed
};

// Only records that mention SetRoboticDrive are counted. The hDrive record proves the call was
// logged, and each disagreement or failed read adds one.
SerialCheck ReadSerialCheck(const std::vector<std::string>& records) {
  SerialCheck check;
  for (const auto& record : records) {
    if (record.find("CDraventImpl::SetRoboticDrive") == std::string::npos) continue;
    if (record.find("SetRoboticDrive hDrive:") != std::string::npos) check.logged = true;
    if (record.find("Serial is different: ") != std::string::npos) ++check.disagreed;
    if (record.find("GetDriveSerialFromFlash fail error: ") != std::string::npos) ++check.failed;
  }
  return check;
}

// The drive was assigned but its serial not confirmed: the command fails
// unless forced (RunRobot decides).
struct SerialNotConfirmed {};

void WarnSerialNotConfirmed(const SerialCheck& check, const std::string& serial,
                            const Console& console) {
  console.Err() << console.PaintErr("qlxhost: warning: ", Colour::kYellow);
  // With no record of the call, the counts mean nothing, so only the log folder is named.
  if (!check.logged) {
    console.Err() << "cannot tell whether the robot read serial " << Printable(serial)
                  << " at that position: " << Printable(PluginLogFolder())
                  << " holds no record of the assignment (file logging off?)\n";
    return;
  }
  console.Err() << "the robot never read serial " << Printable(serial)
                << " at that position: " << check.disagreed << " of " << kSerialReads
                << " reads returned another serial"
                << (check.failed != 0 ? ", " + std::to_string(check.failed) + " failed" : "")
                << "; the drive was assigned all the same\n";
}

void AssignDrive(const RobotSession& session, const std::vector<std::string>& args, bool json,
                 const Console& console) {
  const int32_t robot = ParseHandle(args[0], "ROBOT");
  const int32_t drive = ResolveDrive(session, robot, args[1]);
  const uint32_t column = ParseUnsigned32(args[3], "COL");
  const uint32_t row = ParseUnsigned32(args[4], "ROW");
  // The watch is created before the call, so NewRecords holds only records written by this
  // assignment.
  const LogWatch log(PluginLogFolder());
  session.Check(
      session.Controller().SetRoboticDrive(robot, drive, ToUtf16(args[2]).c_str(), column, row),
      "cannot assign drive " + DriveName(drive), robot);
  const SerialCheck check = ReadSerialCheck(log.NewRecords());
  // Confirmed means the call was logged and at least one of the 40 reads neither disagreed nor
  // failed. For example, 39 disagreements and 0 failures still confirm, but 40 do not.
  const bool confirmed = check.logged && check.disagreed + check.failed < kSerialReads;
  // The success line is printed even when the serial is unconfirmed, because the drive was
  // assigned either way.
  Done("Drive " + DriveName(drive) + " assigned to column " + std::to_string(column) + ", row " +
           std::to_string(row) + (confirmed ? "." : ", its serial not confirmed."),
       json, console);
  if (confirmed) return;
  // Standard output is flushed before the warning goes to standard error, so the result line comes
  // first on a terminal.
  console.Out().flush();
  WarnSerialNotConfirmed(check, args[2], console);
  throw SerialNotConfirmed{};
}

void RobotOptions(const RobotSession& session, const std::vector<std::string>& args, bool json,
                  const Console& console) {
  const int32_t robot = ParseHandle(args[0], "ROBOT");
  if (args.size() == 2) {
    // The value is parsed as unsigned and reinterpreted as int32_t, so 0x80000000 is stored as
    // negative but Hex shows it unsigned again.
    const int32_t options = static_cast<int32_t>(ParseUnsigned32(args[1], "VALUE"));
    session.Check(session.Controller().SetRobotOptions(robot, options),
                  "cannot set the options of robot " + HandleText(robot), robot);
  }
  // Options are always read back after any set, so the output shows what the robot reports, not
  // what was asked for.
  int32_t options = 0;
  session.Check(session.Controller().GetRobotOptions(robot, &options),
                "cannot read the options of robot " + HandleText(robot), robot);
  if (json) {
    JsonWriter(console.Out())
        .BeginObject()
        .Field("robot", robot)
        .Field("options", options)
        .EndObject();
  } else {
    console.Out() << "Robot " << HandleText(robot) << " options: " << Hex(options) << '\n';
  }
}

// The order here is the order of the help listing and of lookup in RunRobot. Each entry's argument
// bounds must match how many args its run function indexes.
std::vector<RobotAction> Actions() {
  return {
      {"list", "", "robots with model, drives and firmware", 0, 0, ListRobots},
      {"info", "ROBOT", "the robot's information record and media", 1, 1, ShowInfo},
      {"status", "ROBOT", "bins, printer and error state", 1, 1, ShowStatus},
      {"drives", "ROBOT", "the robot's drives with serials and positions", 1, 1, ShowDrives},
      {"move", "ROBOT FROM TO",
       "move a disc between locations (" + LocationChoices() + " or a number)", 3, 3, MoveDisc},
      {"print", "ROBOT FILE", "print a label file on the disc in the printer", 2, 2, PrintLabel},
      {"assign", "ROBOT DRIVE SERIAL COL ROW",
       "assign a drive (handle or letter) to a position, checking its serial", 5, 5, AssignDrive},
      {"options", "ROBOT [VALUE]", "show the robot options, or set them to VALUE first", 1, 2,
       RobotOptions},
  };
}

const char* kPathHelp =
    "Options:\n"
    "  --xp       Windows XP path: Velnor.dll with one Kestrane.exe agent per robot\n"
    "  --direct   direct path: PTRobot.dll in this process\n"
    "             (without either, QLX_WINDOWS_VERSION decides; on Windows the\n"
    "             system's version decides, and a contradicting option is refused)\n"
    "  --json     machine-readable output\n"
    "  --force    assign: accept a drive whose serial the robot never confirmed\n"
    "             (the drive is assigned either way; without --force the\n"
    "             command then fails)\n"
    "  --no-wait  exit 1 when another command uses the robot (else wait for it)\n";

std::string OverviewHelp() {
  std::string help =
      "Usage: qlxhost robot ACTION [ARGS...] [--xp|--direct] [--json]\n"
      "\n"
      "Drives publishing robots through Dravent.dll. ROBOT is a handle as\n"
      "'qlxhost robot list' shows it. Vendor errors are shown with the vendor's text.\n"
      "\n"
      "Actions:\n";
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  // width becomes the longest usage. "assign ROBOT DRIVE SERIAL COL ROW" is 33 characters, so
  // "list" is followed by 31 spaces and every summary starts in the same column.
  for (const auto& action : Actions()) {
    lines.emplace_back(action.name + (action.arguments.empty() ? "" : " " + action.arguments),
                       action.summary);
    width = std::max(width, lines.back().first.size());
  }
  for (const auto& [usage, summary] : lines) {
    help += "  " + usage + std::string(width + 2 - usage.size(), ' ') + summary + "\n";
  }
  return help + "\n" + kPathHelp;
}

std::string ActionHelp(const RobotAction& action) {
  return "Usage: qlxhost robot " + action.name +
         (action.arguments.empty() ? "" : " " + action.arguments) +
         " [--xp|--direct] [--json]\n\n" + "Shows or does: " + action.summary + ".\n\n" + kPathHelp;
}

// Overloads the options action by signature and returns the option rules the robot command
// accepts. RunRobot also uses them to log the command line.
std::vector<OptionRule> RobotOptions() {
  return {{"xp", 0, false, false},
          {"direct", 0, false, false},
          {"json", 0, false, false},
          {"force", 0, false, false},
          {"no-wait", 0, false, false}};
}

int RunRobot(const ParsedArgs& args, const Console& console) {
  const auto& positionals = args.Positionals();
  // --help with no action prints the overview; without --help, a missing action is a usage error.
  if (positionals.empty()) {
    if (args.HelpRequested()) {
      console.Out() << OverviewHelp();
      return kExitOk;
    }
    throw UsageError(
        "robot needs an action: list, info, status, drives, move, print, assign, options");
  }
  for (const auto& action : Actions()) {
    if (action.name != positionals[0]) continue;
    // Help for an action is answered before the argument count is checked and before any lock or
    // session is opened.
    if (args.HelpRequested()) {
      console.Out() << ActionHelp(action);
      return kExitOk;
    }
    std::vector<std::string> rest(positionals.begin() + 1, positionals.end());
    if (rest.size() < action.minArgs || rest.size() > action.maxArgs) {
      throw UsageError("robot " + action.name + " takes " +
                       (action.arguments.empty() ? std::string("no arguments") : action.arguments));
    }
    const RobotPath path = RobotPathFrom(args);
    // Actions that move discs or change the robot keep other commands off it.
    const bool acts = action.name == "move" || action.name == "print" || action.name == "assign" ||
                      (action.name == "options" && rest.size() == 2);
    std::unique_ptr<RobotLocks> lock;
    if (acts) {
      // The robot handle is the first positional of every acting action. Locking waits for other
      // commands unless --no-wait is given. The unique_ptr holds the lock until RunRobot returns,
      // which is after the session inside try has gone out of scope.
      lock = std::make_unique<RobotLocks>(std::vector<int32_t>{ParseHandle(rest[0], "ROBOT")},
                                          !args.Has("no-wait"), console);
    }
    if (acts)
      LogRecord(QLXSdk::LOG_INFO, "robot",
                "command: " + CommandLine("robot", args, RobotOptions()));
    try {
      // The session is opened inside the try, so a JobError from opening it is logged for acting
      // commands as well as errors from the action.
      RobotSession session(path);
      action.run(session, rest, args.Has("json"), console);
    } catch (const JobError& error) {
      if (acts) LogRecord(QLXSdk::LOG_ERROR, "robot", error.what());
      throw;
    } catch (const SerialNotConfirmed&) {
      // With --force an unconfirmed serial still exits 0, since the drive is assigned either way.
      if (args.Has("force")) return kExitOk;
      console.Err() << "Check the serial and the position, or give --force to accept.\n";
      return kExitJobFailed;
    }
    return kExitOk;
  }
  // Reached only when no action name matches the first positional.
  throw UsageError("no robot action '" + positionals[0] + "'");
}

}  // namespace

Command RobotCommand() {
  Command command;
  command.name = "robot";
  command.summary = "drive robots through Dravent.dll";
  // The help text is built once, here, from the same table of actions RunRobot uses.
  command.help = OverviewHelp();
  command.options = RobotOptions();
  command.run = RunRobot;
  return command;
}

}  // namespace qlx::host
