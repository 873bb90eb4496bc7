/*
 * Simulates a disc-publishing robot library: SimWorld answers each library call from per-robot
 * settings it keeps itself and from disc positions kept in the Station object, all guarded by
 * lock_. Initialize must return 0 before any handle lookup succeeds, and Destroy undoes that. Disc
 * moves first take the robot's arm part (and the printer part when an end is the printer), then
 * check the move and carry the disc in two locked steps with a pause between. Each finished move
 * and print is appended to the journal. World builds the single instance on first use.
 */
#include "sim/robot/SimState.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/text.h"
#include "sim/robot/SimCall.h"
#include "sim/robot/SimRobot.h"

namespace qlx::sim {
namespace {

// Also sizes each robot's per-row flash read counters.
constexpr int kFlashSlots = 10;  // columns and rows the flash memory holds

// Copies `text` into a fixed field of `capacity` code units, zero-terminated.
void CopyText(char16_t* field, size_t capacity, const std::u16string& text) {
  // Truncates to capacity - 1 units so the terminator always fits: with capacity 4, "abcdef"
  // becomes "abc" plus a zero.
  const size_t length = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), length, field);
  field[length] = u'\0';
}

// Takes the capacity from the array's declared size, so fixed struct fields cannot be overrun by a
// wrong count.
template <size_t N>
void CopyText(char16_t (&field)[N], const std::u16string& text) {
  CopyText(field, N, text);
}

std::u16string Utf16(const std::string& text) { return qlx::platform::Utf8ToUtf16(text); }

// True for the three bin codes only; the printer code is not a bin.
bool IsBin(int32_t location) {
  return location == kLocationInputBin || location == kLocationOutputBin ||
         location == kLocationRejectBin;
}

// The discs of one of the robot's bins, top last.
DiscStack& BinDiscs(StationRobot& robot, int32_t location) {
  // Any code other than input or output selects the reject bin. Callers pass only locations that
  // CanTake or CanPut already accepted.
  return location == kLocationInputBin    ? robot.input
         : location == kLocationOutputBin ? robot.output
                                          : robot.reject;
}

// Debug files of the library: one line each time debugging is set up. The
// name is UTF-8 on every system (a narrow name is the ANSI code page's on Windows).
void TouchDebugFile(const char16_t* path, const std::string& line) {
  // A null or empty name means that file is not wanted, so nothing is written.
  if (path == nullptr || *path == u'\0') return;
  std::string name = qlx::platform::Utf16ToUtf8(path);
  // Backslashes become forward slashes so the same name works as a path on every system.
  std::replace(name.begin(), name.end(), '\\', '/');
  // The stream is a temporary, so the file is closed at the end of the line. A file that cannot be
  // opened is skipped without an error.
  std::ofstream(std::filesystem::u8path(name), std::ios::app) << line << "\n";
}

// Microseconds since 1970 (UTC), comparable between processes.
int64_t NowMicroseconds() {
  // The wall clock (not a steady clock) is used so that times written by different processes can
  // be compared in the journal.
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Pause(int milliseconds) {
  // Zero or negative delays return at once.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

// lock_ is initialised from station_, so station_ must be declared before lock_ in the class.
// Without a station the world falls back to its own noStationLock_.
SimWorld::SimWorld(const SimConfig& config, std::unique_ptr<Station> station)
    : config_(config),
      station_(std::move(station)),
      lock_(station_ != nullptr ? station_->Lock() : noStationLock_) {
  const std::vector<RobotHandles> handles = StationHandles(config);
  for (size_t r = 0; r < handles.size(); ++r) {
    SimRobotUnit robot;
    robot.index = static_cast<int>(r);
    robot.handle = handles[r].robot;
    for (size_t d = 0; d < handles[r].drives.size(); ++d) {
      SimDrive drive;
      drive.handle = handles[r].drives[d];
      // The drive letter is the low byte of the handle, e.g. a handle whose low byte is 'D' gives
      // letter 'D'.
      drive.letter = static_cast<char>(drive.handle & 0xff);
      drive.position = static_cast<int>(d);
      // Each drive starts in row equal to its index in the robot, until SetRoboticDrive assigns a
      // place.
      drive.row = drive.position;
      // The serial is derived from robot index, drive index and letter, so it is stable across
      // runs.
      drive.serial = DriveSerial(robot.index, drive.position, drive.letter);
      robot.drives.push_back(drive);
    }
    // One read counter per flash row, used by GetDriveSerialFromFlash.
    robot.flashReads.assign(kFlashSlots, 0);
    robots_.push_back(robot);
  }
}

uint32_t SimWorld::Initialize() {
  // A world built without a station (a setup problem) can never be initialised; ErrorText then
  // explains the problem.
  if (station_ == nullptr) return kErrSetup;
  std::lock_guard<PartLock> hold(lock_);
  // Only an injected result of 0 marks the library as initialised; any other configured result is
  // returned and leaves lookups failing with kErrNotInitialized.
  initialized_ = config_.initResult == 0;
  return config_.initResult;
}

uint32_t SimWorld::Destroy() {
  std::lock_guard<PartLock> hold(lock_);
  // Every later handle lookup fails with kErrNotInitialized until Initialize succeeds again.
  initialized_ = false;
  return 0;
}

uint32_t SimWorld::SetupDebugging(const char16_t* dbgFile, int32_t level,
                                  const char16_t* traceFile) {
  // Writes one header line to each requested file and always reports success; the level only
  // appears in that line.
  TouchDebugFile(dbgFile, "PTRobot simulator debug log, level " + std::to_string(level));
  TouchDebugFile(traceFile, "PTRobot simulator trace");
  return 0;
}

uint32_t SimWorld::SetApplicationID(int32_t) { return 0; }

uint32_t SimWorld::SetOpenCloseFunction(PTOpenCloseFunction function) {
  std::lock_guard<PartLock> hold(lock_);
  // Stored for OpenCloseDrive, which calls it after moving the tray in the station state.
  openClose_ = function;
  return 0;
}

// Caller must hold lock_. Returns the first robot whose handle matches; the pointer stays valid
// because no method here changes robots_ after construction.
uint32_t SimWorld::Robot(int32_t handle, SimRobotUnit*& robot) {
  if (!initialized_) return kErrNotInitialized;
  for (auto& unit : robots_) {
    if (unit.handle == handle) {
      robot = &unit;
      return 0;
    }
  }
  return kErrInvalidRobot;
}

// Runs `act` with lock_ held for its whole duration. The lambdas return 0u so that their return
// type matches the uint32_t error codes.
template <typename Act>
uint32_t SimWorld::OnRobot(int32_t handle, Act act) {
  std::lock_guard<PartLock> hold(lock_);
  SimRobotUnit* robot = nullptr;
  if (const uint32_t error = Robot(handle, robot)) return error;
  return act(*robot);
}

uint32_t SimWorld::RobotDrive(int32_t robotHandle, int32_t driveHandle, SimRobotUnit*& robot,
                              SimDrive*& drive) {
  // A drive handle that belongs to another robot gives kErrInvalidDrive, not a match.
  if (const uint32_t error = Robot(robotHandle, robot)) return error;
  for (auto& unit : robot->drives) {
    if (unit.handle == driveHandle) {
      drive = &unit;
      return 0;
    }
  }
  return kErrInvalidDrive;
}

// For calls that give only a drive handle: searches the drives of every robot. Caller must hold
// lock_.
uint32_t SimWorld::AnyDrive(int32_t handle, SimRobotUnit*& robot, SimDrive*& drive) {
  if (!initialized_) return kErrNotInitialized;
  for (auto& unit : robots_) {
    for (auto& candidate : unit.drives) {
      if (candidate.handle == handle) {
        robot = &unit;
        drive = &candidate;
        return 0;
      }
    }
  }
  return kErrInvalidDrive;
}

uint32_t SimWorld::EnumRobots(int32_t* robots, int32_t* count) {
  std::lock_guard<PartLock> hold(lock_);
  // Pointer checks come before the initialisation check, so null arguments win over
  // kErrNotInitialized.
  if (robots == nullptr || count == nullptr) return kErrInvalidArgument;
  if (!initialized_) return kErrNotInitialized;
  // Failure injection: the first enumRobotsFailures calls fail with a count of 0. The counter only
  // grows on failures, so the call after them succeeds.
  if (enumerations_ < config_.enumRobotsFailures) {
    ++enumerations_;
    *count = 0;
    return kErrEnumFailed;
  }
  const auto found = static_cast<int32_t>(robots_.size());
  // *count is the buffer size on entry and the number of robots on return. With 2 robots and
  // *count of 1, *count becomes 2 and nothing is written.
  if (*count < found) {
    *count = found;
    return kErrBufferTooSmall;
  }
  for (int32_t i = 0; i < found; ++i) robots[i] = robots_[static_cast<size_t>(i)].handle;
  *count = found;
  return 0;
}

uint32_t SimWorld::EnumDrives(int32_t robotHandle, int32_t* drives, int32_t* count) {
  // Checked before the robot lookup, so null pointers win over an invalid robot handle.
  if (drives == nullptr || count == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    const auto found = static_cast<int32_t>(robot.drives.size());
    if (*count < found) {
      *count = found;
      return kErrBufferTooSmall;
    }
    for (int32_t i = 0; i < found; ++i) drives[i] = robot.drives[static_cast<size_t>(i)].handle;
    *count = found;
    return 0u;
  });
}

uint32_t SimWorld::EnumDrivesWithList(int32_t robotHandle, int32_t* drives, int32_t* count,
                                      char16_t* list, int32_t listLength) {
  // The list buffer is checked first, before any drive is enumerated.
  if (list == nullptr || listLength <= 0) return kErrInvalidArgument;
  // EnumDrives takes lock_ itself; the letters below are built afterwards from the handles it
  // wrote, outside the lock.
  if (const uint32_t error = EnumDrives(robotHandle, drives, count)) return error;
  std::u16string letters;  // "D,E"
  for (int32_t i = 0; i < *count; ++i) {
    if (i) letters += u',';
    letters += static_cast<char16_t>(drives[i] & 0xff);
  }
  // The list needs one more unit for the terminator: "D,E" is 3 units and needs listLength of at
  // least 4. On this error drives and *count are already filled in.
  if (letters.size() >= static_cast<size_t>(listLength)) return kErrBufferTooSmall;
  CopyText(list, static_cast<size_t>(listLength), letters);
  return 0;
}

uint32_t SimWorld::SetRoboticDrive(int32_t robotHandle, int32_t driveHandle, int32_t column,
                                   int32_t row) {
  std::lock_guard<PartLock> hold(lock_);
  SimRobotUnit* robot = nullptr;
  SimDrive* drive = nullptr;
  if (const uint32_t error = RobotDrive(robotHandle, driveHandle, robot, drive)) return error;
  // Column and row must both lie in 0..9; the robot and drive are checked first, so a bad handle
  // wins over a bad position.
  if (column < 0 || column >= kFlashSlots || row < 0 || row >= kFlashSlots) {
    return kErrInvalidPosition;
  }
  drive->column = column;
  drive->row = row;
  return 0;
}

uint32_t SimWorld::SetRoboticDriveWithoutEnum(int32_t robotHandle, int32_t driveHandle,
                                              const char16_t* serial, int32_t column, int32_t row) {
  std::lock_guard<PartLock> hold(lock_);
  // Checked before the handle lookup. The stored assignedSerial is not what GetDriveInfo reports,
  // which is the generated serial.
  if (serial == nullptr) return kErrInvalidArgument;
  SimRobotUnit* robot = nullptr;
  SimDrive* drive = nullptr;
  if (const uint32_t error = RobotDrive(robotHandle, driveHandle, robot, drive)) return error;
  if (column < 0 || column >= kFlashSlots || row < 0 || row >= kFlashSlots) {
    return kErrInvalidPosition;
  }
  drive->assignedSerial = serial;
  drive->column = column;
  drive->row = row;
  return 0;
}

uint32_t SimWorld::GetDriveSerialFromFlash(int32_t robotHandle, int32_t column, int32_t row,
                                           char16_t* serial) {
  // On success the buffer is always written, with an empty string when no serial is readable at
  // that spot.
  if (serial == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    if (column < 0 || column >= kFlashSlots || row < 0 || row >= kFlashSlots) {
      return kErrInvalidPosition;
    }
    std::u16string found;
    // The flash records the drives where they sit, not where they are assigned,
    // and numbers the rows of each pair the other way round.
    const int position = row ^ 1;
    int& reads = robot.flashReads[static_cast<size_t>(row)];
    // Only column 0 with an existing drive counts a read, thanks to short-circuiting. With
    // serialReads of 2, the first two reads of a row give an empty serial and the third gives the
    // drive's serial.
    if (column == 0 && position < static_cast<int>(robot.drives.size()) &&
        ++reads > config_.serialReads) {
      found = robot.drives[static_cast<size_t>(position)].serial;
    }
    CopyText(serial, kSerialCapacity, found);
    return 0u;
  });
}

uint32_t SimWorld::SetRobotOptions(int32_t robotHandle, int32_t options) {
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    robot.options = options;
    return 0u;
  });
}

uint32_t SimWorld::GetRobotOptions(int32_t robotHandle, int32_t* options) {
  if (options == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    *options = robot.options;
    return 0u;
  });
}

uint32_t SimWorld::GetDriveInfo(int32_t driveHandle, DrvInfo* info) {
  std::lock_guard<PartLock> hold(lock_);
  if (info == nullptr) return kErrInvalidArgument;
  SimRobotUnit* robot = nullptr;
  SimDrive* drive = nullptr;
  if (const uint32_t error = AnyDrive(driveHandle, robot, drive)) return error;
  // Zeroed first so every field not set below reads as 0 or empty.
  std::memset(info, 0, sizeof *info);
  info->hDrive = drive->handle;
  // Upper-cased for the description, e.g. letter 'd' gives "QLX SIM DVDRW-24X (D:)".
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive->letter)));
  CopyText(info->Description, Utf16(std::string("QLX SIM DVDRW-24X (") + letter + ":)"));
  CopyText(info->Firmware, u"1.07");
  CopyText(info->Serial, drive->serial);
  info->DriveType = kDriveTypeDvdRecorder;
  info->Column = drive->column;
  info->Row = drive->row;
  return 0;
}

uint32_t SimWorld::GetDriveInfo2(int32_t driveHandle, DrvInfo2* info) {
  if (info == nullptr) return kErrInvalidArgument;
  // GetDriveInfo takes lock_ on its own, so lock_ is only taken here afterwards and the drive is
  // looked up again under it.
  if (const uint32_t error = GetDriveInfo(driveHandle, &info->Info)) return error;
  std::lock_guard<PartLock> hold(lock_);
  SimRobotUnit* robot = nullptr;
  SimDrive* drive = nullptr;
  if (const uint32_t error = AnyDrive(driveHandle, robot, drive)) return error;
  std::memset(info->Extra, 0, sizeof info->Extra);
  // The drive's index in the robot's vector is also its index in the station's drive list. A disc
  // id of 0 means no disc.
  const StationDrive& held = Discs(*robot).drives[drive - robot->drives.data()];
  CopyText(info->Extra, held.disc != 0 ? u"Disc loaded" : u"Empty");
  return 0;
}

uint32_t SimWorld::GetRobotInfo(int32_t robotHandle, RobotInfo* info) {
  if (info == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    std::memset(info, 0, sizeof *info);
    info->hRobot = robot.handle;
    CopyText(info->Model, u"QLX Disc Publisher SIM-4");
    info->RobotType = kRobotTypeSim;
    info->NumDrives = static_cast<int32_t>(robot.drives.size());
    info->NumBins = 3;
    info->NumPrinters = 1;
    info->DriveColumns = 1;
    // All drives are reported in one column, one row per drive.
    info->DriveRows = info->NumDrives;
    CopyText(info->Firmware, u"SIM 2.10");
    info->Capabilities = kCapabilityPrinter | kCapabilityRejectBin;
    info->Options = robot.options;
    // At most 10 handles fit; drives beyond that are counted in NumDrives but not listed.
    for (size_t i = 0; i < robot.drives.size() && i < 10; ++i) {
      info->Drives[i] = robot.drives[i].handle;
    }
    info->PrinterType = 1;
    return 0u;
  });
}

uint32_t SimWorld::GetRobotInfo2(int32_t robotHandle, RobotInfo2* info) {
  if (info == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    std::memset(info, 0, sizeof *info);
    info->hRobot = robot.handle;
    // Values8 holds drive count, bins, printers, input capacity and bin capacity, in that order.
    info->Values8[0] = static_cast<int32_t>(robot.drives.size());
    info->Values8[1] = 3;  // bins
    info->Values8[2] = 1;  // printers
    info->Values8[3] = config_.inputDiscs;
    info->Values8[4] = config_.binCapacity;
    info->Fields[0] = kRobotTypeSim;
    info->Fields[1] = robot.options;
    return 0u;
  });
}

uint32_t SimWorld::GetRobotStatus(int32_t robotHandle, RobotStatus* status) {
  if (status == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    std::memset(status, 0, sizeof *status);
    // Always idle: moves and prints run inside the calls and are not reported as a state.
    status->SystemState = kSystemStateIdle;
    const StationRobot& discs = Discs(robot);
    // Blanks not yet taken count as discs in the input bin, together with the discs put back
    // there.
    status->InputBinCount = discs.inputBlanks + discs.input.count;
    status->OutputBinCount = discs.output.count;
    status->PrinterState = 0;
    status->DiscInPrinter = discs.printerDisc != 0 ? 1 : 0;
    return 0u;
  });
}

uint32_t SimWorld::GetRobotStatus2(int32_t robotHandle, RobotStatus2* status) {
  if (status == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    std::memset(status, 0, sizeof *status);
    status->SystemState = kSystemStateIdle;
    const StationRobot& discs = Discs(robot);
    status->BinsA[0] = discs.inputBlanks + discs.input.count;
    status->BinsA[1] = discs.output.count;
    status->BinsA[2] = discs.reject.count;
    // The input capacity is reported as inputDiscs, although CanPut lets the input bin hold up to
    // the larger of it and binCapacity.
    status->BinsB[0] = config_.inputDiscs;
    status->BinsB[1] = config_.binCapacity;
    status->BinsB[2] = config_.binCapacity;
    status->Flags[0] = discs.printerDisc != 0 ? 'P' : '-';
    // Otherwise the flag stays 0 from the memset. The arm holds a disc only while a Carry is
    // pausing, or after a carry that never finished.
    if (discs.armDisc != 0) status->Flags[1] = 'A';  // a disc on its way
    status->Values6[0] = discs.printed;
    // Values6 holds the total labels printed and the last action passed to SystemAction.
    status->Values6[1] = robot.lastAction;
    return 0u;
  });
}

uint32_t SimWorld::GetManufactureInfo(int32_t robotHandle, ManufactureInfo* info) {
  if (info == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    std::memset(info, 0, sizeof *info);
    char serial[16];
    // One-based robot number in seven digits: robot index 0 gives "QXR0000001", which fits the
    // 16-character buffer.
    std::snprintf(serial, sizeof serial, "QXR%07d", robot.index + 1);
    CopyText(info->SerialNumber, Utf16(serial));
    CopyText(info->ManufactureDate, u"2024-03-18");
    for (int i = 0; i < 20; ++i) info->Values[i] = i == 0 ? robot.index + 1 : 0;
    return 0u;
  });
}

uint32_t SimWorld::GetMediaInfo(int32_t robotHandle, DiscInfo* info) {
  if (info == nullptr) return kErrInvalidArgument;
  // The robot handle is only validated; the media answer is the same for every robot.
  return OnRobot(robotHandle, [&](SimRobotUnit&) {
    std::memset(info, 0, sizeof *info);
    CopyText(info->MediaType, u"DVD-R");
    CopyText(info->Manufacturer, u"QLX Media");
    return 0u;
  });
}

uint32_t SimWorld::LoadDrive(int32_t robotHandle, int32_t driveHandle, int32_t from,
                             int32_t clearDrive) {
  // The source must be a bin; a non-zero clearDrive first carries any disc already in the drive to
  // the reject bin.
  return MoveDisc(robotHandle, Place::Bin(from), Place::Drive(driveHandle), clearDrive != 0);
}

uint32_t SimWorld::UnLoadDrive(int32_t robotHandle, int32_t driveHandle, int32_t to) {
  // The target may be a bin or the printer.
  return MoveDisc(robotHandle, Place::Drive(driveHandle), Place::BinOrPrinter(to));
}

uint32_t SimWorld::LoadPrinter(int32_t robotHandle, int32_t from) {
  return MoveDisc(robotHandle, Place::Bin(from), Place::Printer());
}

uint32_t SimWorld::LoadPrinterFromDrive(int32_t robotHandle, int32_t driveHandle) {
  return MoveDisc(robotHandle, Place::Drive(driveHandle), Place::Printer());
}

uint32_t SimWorld::UnLoadPrinter(int32_t robotHandle, int32_t to) {
  return MoveDisc(robotHandle, Place::Printer(), Place::Bin(to));
}

uint32_t SimWorld::MoveDiscBetweenLocations(int32_t robotHandle, int32_t from, int32_t to) {
  // Plain location codes at both ends. Codes that are not a bin or the printer fail later in
  // CanTake or CanPut, and a drive cannot be named this way.
  return MoveDisc(robotHandle, Place::Location(from), Place::Location(to));
}

SimWorld::Busy::Busy(PartLock* part) : part_(part) {
  // Waits up to the part's own limit. The destructor releases only a lock this object actually
  // acquired.
  if (part_ != nullptr) held_ = part_->TryLockFor(part_->Limit());
}

SimWorld::Busy::~Busy() {
  if (part_ != nullptr && held_) part_->unlock();
}

// lock_ is held only for the lookup; MoveDisc and Print must not hold it while they wait for a
// part.
uint32_t SimWorld::LockedRobot(int32_t handle, SimRobotUnit*& robot) {
  std::lock_guard<PartLock> hold(lock_);
  return Robot(handle, robot);
}

uint32_t SimWorld::MoveDisc(int32_t robotHandle, Place source, Place target, bool clearTarget) {
  SimRobotUnit* robot = nullptr;
  if (const uint32_t error = LockedRobot(robotHandle, robot)) return error;
  // The arm part serialises moves of one robot, so no other carry of this robot can run while this
  // one checks and carries.
  const Busy arm(&station_->Arm(robot->index));
  // Only non-drive ends are compared with the printer code, because a drive place carries a drive
  // handle, not a location code.
  const bool atPrinter = (source.kind != Place::Kind::kDrive && source.value == kLocationPrinter) ||
                         (target.kind != Place::Kind::kDrive && target.value == kLocationPrinter);
  const Busy printer(atPrinter ? &station_->Printer(robot->index) : nullptr);
  // Either part not acquired within its limit gives kErrRobotBusy, and nothing is moved.
  if (!arm.Held() || !printer.Held()) return kErrRobotBusy;
  Spot from;
  Spot to;
  bool clear = false;
  {
    std::lock_guard<PartLock> hold(lock_);
    // With the arm part held, a disc still in the arm comes from a carry that stopped between Take
    // and Put, so it is returned to its source before this move is checked.
    RecoverArm(*robot);
    if (const uint32_t error = CheckMove(*robot, source, target, from, to)) return error;
    // Clearing applies only when the target is a drive that already holds a disc.
    clear = clearTarget && to.drive >= 0 && Discs(*robot).drives[to.drive].disc != 0;
  }
  if (clear) {
    // The old disc goes to the reject bin as a separate move with its own pause. If that fails,
    // e.g. with kErrBinFull, the requested move is not made.
    if (const uint32_t error = Carry(*robot, to, Spot{kLocationRejectBin})) return error;
  }
  return Carry(*robot, from, to);
}

// The checks run in a fixed order, which decides the error of a move that is
// wrong in several ways: robot, drives, location codes, source, target.
uint32_t SimWorld::CheckMove(SimRobotUnit& robot, Place source, Place target, Spot& from,
                             Spot& to) {
  // Both ends are resolved first, so an unknown drive at either end wins over any location error.
  if (const uint32_t error = Find(robot, source, from)) return error;
  if (const uint32_t error = Find(robot, target, to)) return error;
  // Two drives never count as the same location here; a drive moved onto itself fails later as an
  // occupied target.
  const bool sameLocation = from.drive < 0 && to.drive < 0 && from.location == to.location;
  if (!source.Accepts() || !target.Accepts() || sameLocation) return kErrInvalidLocation;
  // Only the source is checked here; Carry checks the target, as the world can change while lock_
  // is released.
  return CanTake(robot, from);
}

uint32_t SimWorld::Carry(SimRobotUnit& robot, const Spot& from, const Spot& to) {
  // Disc positions live in the station state, so every change below happens with lock_ held.
  StationRobot& discs = Discs(robot);
  int64_t start = 0;
  {
    std::lock_guard<PartLock> hold(lock_);
    // Checked again under the lock because lock_ was released since CheckMove.
    if (const uint32_t error = CanTake(robot, from)) return error;
    if (const uint32_t error = CanPut(robot, to)) return error;
    start = NowMicroseconds();
    // The source and start time are recorded so that RecoverArm can return the disc if this carry
    // never completes.
    discs.armFromDrive = from.drive;
    discs.armFromLocation = from.location;
    discs.armStartUs = start;
    discs.armDisc = Take(robot, from);
  }
  // The pause runs without lock_, so status calls and other robots go on meanwhile and see the
  // disc in the arm.
  Pause(config_.moveMs);
  int32_t disc = 0;
  {
    std::lock_guard<PartLock> hold(lock_);
    // The disc is read back from the station state rather than kept locally, so the state always
    // says where it is.
    disc = discs.armDisc;
    discs.armDisc = 0;
    Put(robot, to, disc);
  }
  // Journal line: robot handle, disc id, source, target, start and end microseconds.
  JournalMove(robot, disc, from, to, start);
  return 0;
}

// Caller must hold lock_. Journals a move from the source back to itself, with the start time of
// the carry that stopped.
void SimWorld::RecoverArm(SimRobotUnit& robot) {
  StationRobot& discs = Discs(robot);
  if (discs.armDisc == 0) return;
  const int32_t disc = discs.armDisc;
  const Spot back{discs.armFromLocation, discs.armFromDrive};
  discs.armDisc = 0;
  Put(robot, back, disc);
  JournalMove(robot, disc, back, back, discs.armStartUs);
}

void SimWorld::JournalMove(const SimRobotUnit& robot, int32_t disc, const Spot& from,
                           const Spot& to, int64_t startUs) const {
  AppendJournalLine("@move " + std::to_string(robot.handle) + " " + std::to_string(disc) + " " +
                    PlaceName(robot, from) + " " + PlaceName(robot, to) + " " +
                    std::to_string(startUs) + " " + std::to_string(NowMicroseconds()));
}

std::string SimWorld::PlaceName(const SimRobotUnit& robot, const Spot& spot) const {
  // A Spot with a non-negative drive index names that drive; otherwise its location code is used.
  if (spot.drive >= 0) {
    return "drive:" + std::to_string(robot.drives[static_cast<size_t>(spot.drive)].handle);
  }
  switch (spot.location) {
    case kLocationInputBin:
      return "input";
    case kLocationOutputBin:
      return "output";
    case kLocationRejectBin:
      return "reject";
    default:
      // Any code that is not a bin is named as the printer; only checked spots reach this.
      return "printer";
  }
}

bool SimWorld::Place::Accepts() const {
  // Drive, printer and plain location places accept anything here; their codes are checked later
  // by CanTake and CanPut.
  switch (kind) {
    case Kind::kBin:
      return IsBin(value);
    case Kind::kBinOrPrinter:
      return IsBin(value) || value == kLocationPrinter;
    default:
      return true;
  }
}

// Drives are looked up on both ends before any location code is checked.
uint32_t SimWorld::Find(SimRobotUnit& robot, Place place, Spot& spot) const {
  // A non-drive place's value is taken as its location code unchanged.
  if (place.kind != Place::Kind::kDrive) {
    spot.location = place.value;
    return 0;
  }
  for (size_t d = 0; d < robot.drives.size(); ++d) {
    if (robot.drives[d].handle == place.value) {
      // The drive is stored as its index in the robot, which matches the station's drive list.
      spot.drive = static_cast<int>(d);
      return 0;
    }
  }
  return kErrInvalidDrive;
}

uint32_t SimWorld::CanTake(const SimRobotUnit& robot, const Spot& spot) const {
  const StationRobot& discs = station_->Robot(robot.index);
  if (spot.drive >= 0) return discs.drives[spot.drive].disc != 0 ? 0 : kErrNoDiscAtSource;
  switch (spot.location) {
    case kLocationInputBin:
      // The input bin is empty only when no discs are stacked and no blanks remain.
      return discs.input.count == 0 && discs.inputBlanks == 0 ? kErrNoDiscAtSource : 0;
    case kLocationOutputBin:
      return discs.output.count == 0 ? kErrNoDiscAtSource : 0;
    case kLocationRejectBin:
      return discs.reject.count == 0 ? kErrNoDiscAtSource : 0;
    case kLocationPrinter:
      return discs.printerDisc != 0 ? 0 : kErrNoDiscAtSource;
    default:
      return kErrInvalidLocation;
  }
}

uint32_t SimWorld::CanPut(const SimRobotUnit& robot, const Spot& spot) const {
  const StationRobot& discs = station_->Robot(robot.index);
  // A drive or the printer holds at most one disc.
  if (spot.drive >= 0) return discs.drives[spot.drive].disc != 0 ? kErrTargetOccupied : 0;
  const int32_t capacity = config_.binCapacity;
  switch (spot.location) {
    case kLocationInputBin:
      // The input bin holds up to the larger of binCapacity and inputDiscs, counting blanks: with
      // 50 and 100 it is full at 100.
      return discs.inputBlanks + discs.input.count >= std::max(capacity, config_.inputDiscs)
                 ? kErrBinFull
                 : 0;
    case kLocationOutputBin:
      return discs.output.count >= capacity ? kErrBinFull : 0;
    case kLocationRejectBin:
      return discs.reject.count >= capacity ? kErrBinFull : 0;
    case kLocationPrinter:
      return discs.printerDisc != 0 ? kErrTargetOccupied : 0;
    default:
      return kErrInvalidLocation;
  }
}

// The robot's arm closes a drive's tray whenever it takes or puts a disc there.
int32_t SimWorld::Take(SimRobotUnit& robot, const Spot& spot) {
  StationRobot& discs = Discs(robot);
  int32_t disc = 0;
  if (spot.drive >= 0) {
    std::swap(disc, discs.drives[spot.drive].disc);
    discs.drives[spot.drive].trayOpen = 0;
  } else if (spot.location == kLocationPrinter) {
    std::swap(disc, discs.printerDisc);
  } else if (spot.location == kLocationInputBin && discs.input.count == 0) {
    --discs.inputBlanks;
    // Each blank gets a new station-wide id: with lastDiscId at 7, the disc becomes 8.
    disc = ++station_->State().lastDiscId;
  } else {
    DiscStack& bin = BinDiscs(discs, spot.location);
    // The top of a bin is its last filled entry.
    disc = bin.discs[--bin.count];
  }
  return disc;
}

// Caller must have checked CanPut; a bin's next free entry is written without a bound check here.
void SimWorld::Put(SimRobotUnit& robot, const Spot& spot, int32_t disc) {
  StationRobot& discs = Discs(robot);
  if (spot.drive >= 0) {
    discs.drives[spot.drive].disc = disc;
    discs.drives[spot.drive].trayOpen = 0;
  } else if (spot.location == kLocationPrinter) {
    discs.printerDisc = disc;
  } else {
    DiscStack& bin = BinDiscs(discs, spot.location);
    bin.discs[bin.count++] = disc;
  }
}

uint32_t SimWorld::OpenCloseDrive(int32_t driveHandle, int32_t open) {
  PTOpenCloseFunction tray = nullptr;
  {
    std::lock_guard<PartLock> hold(lock_);
    SimRobotUnit* robot = nullptr;
    SimDrive* drive = nullptr;
    if (const uint32_t error = AnyDrive(driveHandle, robot, drive)) return error;
    // The tray state is set in the station under lock_, whatever the robot is doing.
    Discs(*robot).drives[drive - robot->drives.data()].trayOpen = open != 0 ? 1 : 0;
    // The callback is copied under the lock and called after it is released, so it runs without
    // lock_ held.
    tray = openClose_;
  }
  // The application's own tray routine, when it gave one, moves the tray.
  if (tray != nullptr) tray(driveHandle, open != 0 ? 1 : 0);
  // The result of the application's routine is not checked.
  return 0;
}

uint32_t SimWorld::SetPrintCopies(int32_t robotHandle, int32_t copies) {
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    // Checked inside the lock, so an invalid robot handle wins over a bad count.
    if (copies < 1 || copies > kMaxCopies) return kErrInvalidArgument;
    robot.printerSettings.Copies = copies;
    return 0u;
  });
}

// The printer prints one label at a time, print_ms each, while the arm may
// carry other discs.
uint32_t SimWorld::Print(int32_t robotHandle, const char16_t* file, bool needsMergeFile,
                         const char16_t* mergeFile, bool clearMergeList) {
  SimRobotUnit* robot = nullptr;
  if (const uint32_t error = LockedRobot(robotHandle, robot)) return error;
  // A null name gives kErrInvalidArgument, an empty one kErrFileNotFound; the file itself is never
  // opened. The merge file is checked only when needsMergeFile is set.
  if (file == nullptr || (needsMergeFile && mergeFile == nullptr)) return kErrInvalidArgument;
  if (*file == u'\0' || (needsMergeFile && *mergeFile == u'\0')) return kErrFileNotFound;
  // Only the printer part is taken. A MoveDisc touching the printer waits for it, so the disc
  // stays in the printer until the print ends.
  const Busy printer(&station_->Printer(robot->index));
  if (!printer.Held()) return kErrRobotBusy;
  int64_t start = 0;
  {
    std::lock_guard<PartLock> hold(lock_);
    if (Discs(*robot).printerDisc == 0) return kErrPrinterEmpty;
    start = NowMicroseconds();
  }
  Pause(config_.printMs);
  int disc = 0;
  int64_t end = 0;
  {
    std::lock_guard<PartLock> hold(lock_);
    StationRobot& discs = Discs(*robot);
    // Counts labels, not discs: one print with Copies 3 adds 3.
    discs.printed += robot->printerSettings.Copies;
    if (clearMergeList) robot->mergeFields.clear();
    disc = discs.printerDisc;
    end = NowMicroseconds();
  }
  // Journal line: robot handle, disc id, start and end microseconds, then the print file name.
  AppendJournalLine("@print " + std::to_string(robot->handle) + " " + std::to_string(disc) + " " +
                    std::to_string(start) + " " + std::to_string(end) + " " + JournalArg(file));
  return 0;
}

uint32_t SimWorld::AddMergeFields(int32_t robotHandle, const char16_t* field) {
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    // Checked inside the lock, so an invalid robot handle wins over a null field.
    if (field == nullptr) return kErrInvalidArgument;
    robot.mergeFields.push_back(field);
    return 0u;
  });
}

uint32_t SimWorld::ClearMergeList(int32_t robotHandle) {
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    robot.mergeFields.clear();
    return 0u;
  });
}

uint32_t SimWorld::SetPrinterSettings(int32_t robotHandle, const PrinterSettings* settings) {
  if (settings == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    // Quality must lie in 0..kMaxPrintQuality and copies in 1..kMaxCopies; on error the stored
    // settings stay unchanged.
    if (settings->PrintQuality < 0 || settings->PrintQuality > kMaxPrintQuality ||
        settings->Copies < 1 || settings->Copies > kMaxCopies) {
      return kErrInvalidArgument;
    }
    robot.printerSettings = *settings;
    return 0u;
  });
}

uint32_t SimWorld::GetPrinterSettings(int32_t robotHandle, PrinterSettings* settings) {
  if (settings == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    *settings = robot.printerSettings;
    return 0u;
  });
}

uint32_t SimWorld::SetPrinterSettings2(int32_t robotHandle, const PrinterSettings2* settings) {
  if (settings == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    // Stored without any range check.
    robot.printerSettings2 = *settings;
    return 0u;
  });
}

uint32_t SimWorld::GetPrinterSettings2(int32_t robotHandle, PrinterSettings2* settings) {
  if (settings == nullptr) return kErrInvalidArgument;
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    *settings = robot.printerSettings2;
    return 0u;
  });
}

uint32_t SimWorld::KillSystemError(int32_t robotHandle, int32_t) {
  // Only validates the robot handle; there is no error state to clear.
  return OnRobot(robotHandle, [](SimRobotUnit&) { return 0u; });
}

uint32_t SimWorld::SystemAction(int32_t robotHandle, int32_t action) {
  return OnRobot(robotHandle, [&](SimRobotUnit& robot) {
    // The accepted action is only recorded and reported by GetRobotStatus2.
    if (action < 0 || action > kMaxSystemAction) return kErrInvalidArgument;
    robot.lastAction = action;
    return 0u;
  });
}

// Never destroyed: threads of the host may still call while the process ends.
SimWorld& World() {
  // Built once, on the first call, thread-safely as a function-local static.
  static SimWorld* const world = [] {
    const SimConfig& config = Config();
    std::string error;
    std::unique_ptr<Station> station;
    // A configuration problem skips opening the station; a failed open is reported. Either way the
    // world has no station and Initialize returns kErrSetup.
    if (config.problem.empty()) {
      station = Station::Open(config, error);
      if (station == nullptr) ReportSetupProblem(error);
    }
    return new SimWorld(config, std::move(station));
  }();
  return *world;
}

std::u16string ErrorText(uint32_t code) {
  switch (code) {
    case 0:
      return u"No error";
    case kErrInvalidRobot:
      return u"Invalid robot handle";
    case kErrInvalidDrive:
      return u"Invalid drive handle";
    case kErrInvalidLocation:
      return u"Invalid disc location";
    case kErrInvalidArgument:
      return u"Invalid argument";
    case kErrInvalidPosition:
      return u"Invalid drive position";
    case kErrBufferTooSmall:
      return u"Buffer too small";
    case kErrNoDiscAtSource:
      return u"No disc at the source location";
    case kErrTargetOccupied:
      return u"The target location already holds a disc";
    case kErrBinFull:
      return u"The bin is full";
    case kErrPrinterEmpty:
      return u"No disc in the printer";
    case kErrEnumFailed:
      return u"Robot enumeration failed";
    case kErrNotInitialized:
      return u"The robot library is not initialized";
    case kErrFileNotFound:
      return u"Print file not found";
    case kErrRobotBusy:
      return u"The robot stayed busy too long";
    case kErrSetup:
      // Appends the recorded setup problem so the caller sees why the simulator cannot work.
      return Utf16("The robot simulator cannot work: " + SetupProblem());
    case kErrInternal:
      return u"Internal error of the robot library";
    default:
      // Unknown codes are reported with their number, e.g. "Unknown error 42".
      return Utf16("Unknown error " + std::to_string(code));
  }
}

}  // namespace qlx::sim
