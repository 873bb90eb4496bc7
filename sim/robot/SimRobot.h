#pragma once
// The robot simulator that stands in for the vendor library PTRobot.dll in
// tests and in the demo. It exports the 43 vendor functions (vendor/PTRobotApi.h)
// and keeps the state of its station (below) in a file that processes share;
// this header holds what its users may rely on: handles, locations, codes,
// settings and the journal.
//
// Handles are the same in every process, since an agent receives handles that
// its client enumerated in another process:
//   robot i (0-based)            (i + 1) << 16
//   drive j of robot i           ((i + 1) << 16) | ((j + 1) << 8) | letter
// where letter is 'D' + (i * drives + j) % 23, so the low byte of a drive
// handle is its drive letter ('D', 'E', ... for robot 0). The settings may
// list handles instead (robots, drives below).
//
// Drive positions: drive j of a robot sits in column 0, row j, and is
// assigned there until PTRobot_SetRoboticDrive(WithoutEnum) assigns another
// position (0 to 9 each; PTRobot_GetDriveInfo reports it). The flash memory
// records where the drives sit, whatever position is assigned, and numbers
// the rows of each pair the other way round: the serial of drive j is read
// with PTRobot_GetDriveSerialFromFlash(robot, 0, j ^ 1). A flash position
// without a drive reads as an empty serial with result 0.
//
// Discs: the input bin starts with input_discs blank discs; the output and
// reject bins start empty. Bins are stacks: a disc put back on a bin is the
// next one taken from it. A move needs a disc at its source and room at its
// target, else it fails with a code below and changes nothing. Loading an
// occupied drive fails unless ClearDrive is nonzero, which first sends the
// drive's disc to the reject bin. Printing needs a disc in the printer.
// Every function but Initialize, Destroy, SetupDebugging, SetApplicationID,
// SetOpenCloseFunction, GetErrorString and GetSureThingPreview needs a
// successful PTRobot_Initialize in the process (kErrNotInitialized).
//
// Station state: the discs in bins, drives, printer and arm, the disc
// numbers and the locks of each robot's arm and printer are shared by every
// process that loads the simulator with the same state setting: a file,
// mapped and locked, that outlives the processes (so a host and the agents of
// the Windows XP path act on the same robots). The default file is
// qlx-sim/station.state in $XDG_RUNTIME_DIR when that is the user's private
// folder, else in /tmp/qlx-sim-<uid> (made 0700). A file that is a link, not a
// regular file, another user's or writable by others is refused (kErrSetup).
// A file made for other robots, drives or bins is set up afresh when no
// process uses it, else refused. An empty state setting keeps the state in the
// process, fresh at its first call. Everything else (initialisation, drive
// assignments, options, printer settings, merge lists, flash reads) is the
// process's own.
//
// Timing: a robot has one arm and one printer. Every disc move (load a drive,
// drive to printer, printer or drive to a bin, between bins; clearing a drive
// on load is a move of its own) holds the robot's arm for move_ms; a print
// holds its printer for print_ms; a move to or from the printer holds both.
// A second caller waits for the arm or printer, as the vendor's library does
// while its arm is busy (up to 5 minutes plus two moves and prints, then
// kErrRobotBusy); different robots work in parallel. The disc is in the arm
// during its move (RobotStatus2.Flags[1] is 'A' then). A move that cannot be
// made fails at once and takes no time. A disc left in the arm by a process
// that ended during a move goes back where it came from when the arm is next
// used (journaled as a move from that place to itself).
//
// Settings: environment variables QLX_SIM_<KEY> (key in upper case) or
// "key = value" lines in the file named by QLX_SIM_CONFIG ('#' starts a
// comment line); the environment wins. Read once per process, at the first
// call. Numbers are decimal, 0x hex or 0 octal, clamped to their range; a
// value that is not a number, or a fail_function without fail_result, makes
// every call but PTRobot_GetErrorString fail with kErrSetup, whose error
// text names the setting (also written once to standard error).
//   robots                number of robots (0 to 10, default 1), or a list of
//                         robot handles "1,2,3"
//   drives                drives per robot (0 to 10, default 2), or lists of drive
//                         handles per robot handle "1:101,70; 2:71" (robots not
//                         named have no drives; the low byte is the letter)
//   input_discs           blank discs in the input bin (default 100)
//   bin_capacity          capacity of the output and reject bins (default 100)
//   init_result           result of every PTRobot_Initialize (default 0)
//   enum_robots_failures  the first N PTRobot_EnumRobots calls fail with
//                         kErrEnumFailed and a count of 0 (default 0)
//   delay_ms              calls of delay_function sleep this long before acting
//   delay_function        function names, comma-separated, or "*" for all
//   hang_function         calls of these functions never return
//   exit_function         calls of these functions end the process at once, code 99
//   fail_function         calls of these functions return fail_result, doing nothing
//   fail_result           nonzero code, needed with fail_function
//   move_ms               each disc move by a robot's arm takes this long (default 0)
//   print_ms              each label print takes this long (default 0)
//   state                 the station's state file (default above), or empty
//                         for state of this process only
//   serial_reads          a flash position reports its serial from read N+1 on;
//                         earlier reads give an empty serial and result 0
//   movebd_result         result of PTBD.dll's MoveBD for a known drive (default 0)
// Faults apply after the call is journaled, in the order delay, exit, hang, fail.
//
// Call journal: when QLX_SIM_JOURNAL names a file, every call appends one line
// on entry (before any delay): "<pid> <Function>(<args>)", the arguments joined
// by ", ": integers in decimal, texts as UTF-8 in double quotes (line breaks
// written as \n and \r) or null, out pointers (records, arrays, counts, out
// texts) as out or null, in records as {v, v, ...} of their 32-bit fields,
// callbacks as fn or null. Each line is one write to an O_APPEND file, so
// lines of concurrent threads and processes never mix. PTBD.dll journals
// MoveBD the same way. Each disc move and print adds a line when it ends:
//   <pid> @move <robot> <disc> <from> <to> <startUs> <endUs>
//   <pid> @print <robot> <disc> <startUs> <endUs> "<file>"
// where a disc is numbered when taken blank from the input bin, places are
// input, output, reject, printer or drive:<handle>, and times are
// microseconds since 1970 (UTC). sim/robot/SimJournal.h reads it all back.
//
// PTBD.dll: MoveBD(u"X:") accepts the root of a drive of the configured robots
// ('a'-'z' read as upper case) and returns movebd_result; anything else gives
// kErrInvalidDrive (null: kErrInvalidArgument). It moves no simulated disc.
#include <cstdint>
#include <cstdio>
#include <string>

#include "vendor/PTRobotApi.h"

namespace qlx::sim {

// Disc locations (FromLocation / ToLocation arguments), as the vendor defines them.
using vendor::kLocationInputBin;
using vendor::kLocationOutputBin;
using vendor::kLocationPrinter;
using vendor::kLocationRejectBin;

// Vendor error codes of the simulator (0 is success); all below 500, where
// the system's own codes begin.
constexpr uint32_t kErrInvalidRobot = 10;     // robot handle unknown
constexpr uint32_t kErrInvalidDrive = 11;     // drive handle unknown, or not of this robot
constexpr uint32_t kErrInvalidLocation = 12;  // location code unknown or not allowed here
constexpr uint32_t kErrInvalidArgument = 13;  // null pointer, value out of range
constexpr uint32_t kErrInvalidPosition = 14;  // drive column or row outside 0 to 9
constexpr uint32_t kErrBufferTooSmall = 15;   // count set to the number needed
constexpr uint32_t kErrNoDiscAtSource = 20;
constexpr uint32_t kErrTargetOccupied = 21;  // drive or printer already holds a disc
constexpr uint32_t kErrBinFull = 22;
constexpr uint32_t kErrPrinterEmpty = 23;
constexpr uint32_t kErrRobotBusy = 24;  // the arm or printer stayed busy too long
constexpr uint32_t kErrEnumFailed = 30;
constexpr uint32_t kErrNotInitialized = 31;
constexpr uint32_t kErrFileNotFound = 32;  // empty print file name
// Malformed settings or an unusable state file: every call but
// PTRobot_GetErrorString fails with it; its error text tells why.
constexpr uint32_t kErrSetup = 40;
constexpr uint32_t kErrInternal = 99;

// Record values.
constexpr int32_t kRobotTypeSim = 7;
constexpr int32_t kDriveTypeDvdRecorder = 3;
using vendor::kCapabilityPrinter;
using vendor::kCapabilityRejectBin;
constexpr int32_t kSystemStateIdle = 0;
constexpr int32_t kMaxCopies = 999;
constexpr int32_t kMaxPrintQuality = 4;  // PrinterSettings.PrintQuality 0 to 4, default 2
constexpr int32_t kMaxSystemAction = 15;
constexpr size_t kSerialCapacity = vendor::kSerialMaxUnits;  // code units the flash read may write

constexpr int kMaxRobots = 10;
constexpr int kMaxDrives = 10;

inline int32_t RobotHandle(int robot) { return (robot + 1) << 16; }
inline char DriveLetter(int robot, int drive, int drivesPerRobot) {
  return static_cast<char>('D' + (robot * drivesPerRobot + drive) % 23);
}
inline int32_t DriveHandle(int robot, int drive, int drivesPerRobot) {
  return RobotHandle(robot) | ((drive + 1) << 8) | DriveLetter(robot, drive, drivesPerRobot);
}
// Serial number of drive `drive` of robot `robot` (0-based) whose handle's
// low byte is `letter`, as PTRobot_GetDriveInfo and the flash report it.
inline std::u16string DriveSerial(int robot, int drive, char letter) {
  char text[32];
  std::snprintf(text, sizeof text, "QXS%02d%c%04d", robot % 100, letter,
                1000 + 37 * (drive % 100) + robot % 100);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace qlx::sim
