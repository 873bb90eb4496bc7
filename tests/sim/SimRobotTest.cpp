// The simulated robots: handles, disc movements, flash serials, records,
// error strings, injected faults, concurrency and the exported names.
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "SimTestSupport.h"
#include "gtest/gtest.h"
#include "platform/library.h"
#include "sim/robot/SimJournal.h"
#include "sim/robot/SimRobot.h"
#include "tests/support/Exports.h"
#include "tests/support/Wait.h"
#include "vendor/PTBD.h"
#include "vendor/PTRobotApi.h"

namespace {

using namespace qlx::sim;
using simtest::RunChild;

// A compile-time constant, so the captureless lambdas below can use it; the journal prints it as
// 65536.
constexpr int32_t kRobot = 1 << 16;  // RobotHandle(0)

// The count goes in as the array's capacity and comes back as the number of handles written, so
// the vector holds only the returned handles.
std::vector<int32_t> Robots() {
  int32_t robots[10] = {};
  int32_t count = 10;
  EXPECT_EQ(PTRobot_EnumRobots(robots, &count), 0u);
  return std::vector<int32_t>(robots, robots + count);
}

// Same in/out count convention as Robots(), for the drives of one robot.
std::vector<int32_t> Drives(int32_t robot) {
  int32_t drives[10] = {};
  int32_t count = 10;
  EXPECT_EQ(PTRobot_EnumDrives(robot, drives, &count), 0u);
  return std::vector<int32_t>(drives, drives + count);
}

TEST(SimHandles, DriveHandlesCarryTheirLetterAndFollowTheScheme) {
  const auto result = RunChild({{"QLX_SIM_ROBOTS", "3"}, {"QLX_SIM_DRIVES", "2"}}, "", [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    const auto robots = Robots();
    ASSERT_EQ(robots.size(), 3u);
    std::string letters;
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(robots[r], RobotHandle(r));
      const auto drives = Drives(robots[r]);
      ASSERT_EQ(drives.size(), 2u);
      for (int d = 0; d < 2; ++d) {
        // The third argument of DriveHandle matches the configured drive count per robot, here 2.
        EXPECT_EQ(drives[d], DriveHandle(r, d, 2));
        // Masking keeps the low byte; robot 0's first drive gives 'D'.
        letters += static_cast<char>(drives[d] & 0xff);
      }
    }
    EXPECT_EQ(letters, "DEFGHI");
  });
  EXPECT_EQ(result.exitCode, 0);
}

// A list gives the handles exactly: robots 1 and 2; "1:101,70" gives robot 1 the drives 101 and 70
// in that order, and robot 2 none.
TEST(SimHandles, ListedHandlesAreUsedAsGiven) {
  const auto result = RunChild({{"QLX_SIM_ROBOTS", "1,2"}, {"QLX_SIM_DRIVES", "1:101,70"}}, "", [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    EXPECT_EQ(Robots(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Drives(1), (std::vector<int32_t>{101, 70}));
    EXPECT_TRUE(Drives(2).empty());
    DrvInfo info{};
    ASSERT_EQ(PTRobot_GetDriveInfo(101, &info), 0u);
    EXPECT_EQ(info.hDrive, 101);
    // The serial still follows robot index 0, drive index 0 and the handle's low byte; the low
    // byte of 101 is 'e'.
    EXPECT_EQ(std::u16string(info.Serial), DriveSerial(0, 0, 'e'));
  });
  EXPECT_EQ(result.exitCode, 0);
}

// Four robots against a capacity of three.
TEST(SimHandles, EnumerationHonoursTheCapacity) {
  const auto result = RunChild({{"QLX_SIM_ROBOTS", "4"}}, "", [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    int32_t robots[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t count = 3;
    // Too small a capacity reports the needed count through count and writes no entry.
    EXPECT_EQ(PTRobot_EnumRobots(robots, &count), kErrBufferTooSmall);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(robots[0], -1) << "nothing written past a too small capacity";
    // count is still 4 from the call above, so only the null array is at fault here.
    EXPECT_EQ(PTRobot_EnumRobots(nullptr, &count), kErrInvalidArgument);
    int32_t drives[1];
    count = 1;
    EXPECT_EQ(PTRobot_EnumDrives(RobotHandle(0), drives, &count), kErrBufferTooSmall);
    EXPECT_EQ(count, 2);
    count = 10;
    // An unknown robot is refused even though the capacity of 10 would suffice.
    EXPECT_EQ(PTRobot_EnumDrives(12345, robots, &count), kErrInvalidRobot);
  });
  EXPECT_EQ(result.exitCode, 0);
}

// One step of a disc movement scenario and the code it must give.
struct Step {
  // Printed with a failing step; one step leaves it empty.
  const char* what;
  // Deferred so the steps run strictly in order against one shared station.
  std::function<uint32_t()> call;
  uint32_t expected;
};

// Two robots, two input discs and bins that each hold one disc: every expected code depends on
// what the earlier steps left behind.
TEST(SimMovement, RulesOfTheRobot) {
  const auto result = RunChild(
      {{"QLX_SIM_ROBOTS", "2"}, {"QLX_SIM_INPUT_DISCS", "2"}, {"QLX_SIM_BIN_CAPACITY", "1"}}, "",
      [] {
        ASSERT_EQ(PTRobot_Initialize(), 0u);
        // d and e are robot 0's two drives; other is robot 1's first drive, which robot 0 must
        // refuse.
        const int32_t r = RobotHandle(0), d = DriveHandle(0, 0, 2), e = DriveHandle(0, 1, 2);
        const int32_t other = DriveHandle(1, 0, 2);
        // Trace: load D leaves one input disc, D goes to the printer and then to the output bin,
        // which is now full. Loading E empties the input bin, so E's disc can only go back onto
        // it. The clearing load sends D's disc to the reject bin, which is then full, and the last
        // move takes it to the printer.
        const Step steps[] = {
            {"unknown robot", [&] { return PTRobot_LoadDrive(77, d, kLocationInputBin, 0); },
             kErrInvalidRobot},
            {"drive of another robot",
             [&] { return PTRobot_LoadDrive(r, other, kLocationInputBin, 0); }, kErrInvalidDrive},
            {"unknown location", [&] { return PTRobot_LoadDrive(r, d, 9, 0); },
             kErrInvalidLocation},
            {"load from the printer", [&] { return PTRobot_LoadDrive(r, d, kLocationPrinter, 0); },
             kErrInvalidLocation},
            {"nothing in the output bin",
             [&] { return PTRobot_LoadDrive(r, d, kLocationOutputBin, 0); }, kErrNoDiscAtSource},
            {"unload an empty drive", [&] { return PTRobot_UnLoadDrive(r, d, kLocationOutputBin); },
             kErrNoDiscAtSource},
            {"load D", [&] { return PTRobot_LoadDrive(r, d, kLocationInputBin, 0); }, 0},
            {"D is occupied", [&] { return PTRobot_LoadDrive(r, d, kLocationInputBin, 0); },
             kErrTargetOccupied},
            {"print without a disc", [&] { return PTRobot_PrintFile(r, u"label.std", 1); },
             kErrPrinterEmpty},
            {"D to the printer", [&] { return PTRobot_LoadPrinterFromDrive(r, d); }, 0},
            {"printer occupied", [&] { return PTRobot_LoadPrinter(r, kLocationInputBin); },
             kErrTargetOccupied},
            {"print", [&] { return PTRobot_PrintFile(r, u"label.std", 1); }, 0},
            {"print a null file", [&] { return PTRobot_PrintFile(r, nullptr, 1); },
             kErrInvalidArgument},
            {"printer to output", [&] { return PTRobot_UnLoadPrinter(r, kLocationOutputBin); }, 0},
            {"output bin full", [&] { return PTRobot_LoadDrive(r, e, kLocationInputBin, 0); }, 0},
            {"", [&] { return PTRobot_UnLoadDrive(r, e, kLocationOutputBin); }, kErrBinFull},
            {"input bin now empty", [&] { return PTRobot_LoadPrinter(r, kLocationInputBin); },
             kErrNoDiscAtSource},
            {"back onto the input bin",
             [&] { return PTRobot_UnLoadDrive(r, e, kLocationInputBin); }, 0},
            {"the disc put back comes first",
             [&] { return PTRobot_LoadDrive(r, d, kLocationInputBin, 0); }, 0},
            {"D occupied", [&] { return PTRobot_LoadDrive(r, d, kLocationOutputBin, 0); },
             kErrTargetOccupied},
            {"clearing D sends its disc to the reject bin",
             [&] { return PTRobot_LoadDrive(r, d, kLocationOutputBin, 1); }, 0},
            {"reject bin full: no clearing",
             [&] { return PTRobot_LoadDrive(r, d, kLocationRejectBin, 1); }, kErrBinFull},
            {"move between the same location",
             [&] { return PTRobot_MoveDiscBetweenLocations(r, 2, 2); }, kErrInvalidLocation},
            {"move reject to printer", [&] { return PTRobot_MoveDiscBetweenLocations(r, 3, 4); },
             0},
        };
        // EXPECT rather than ASSERT, so every step runs and each mismatch is reported with its
        // label.
        for (const Step& step : steps) EXPECT_EQ(step.call(), step.expected) << step.what;
        // Of the two discs, one stays in D after the clearing load and one sits in the printer, so
        // both bins end up empty.
        RobotStatus status{};
        ASSERT_EQ(PTRobot_GetRobotStatus(r, &status), 0u);
        EXPECT_EQ(status.InputBinCount, 0);
        EXPECT_EQ(status.OutputBinCount, 0);
        EXPECT_EQ(status.DiscInPrinter, 1);
      });
  EXPECT_EQ(result.exitCode, 0);
}

// QLX_SIM_INIT_RESULT makes Initialize return 7, and the later enumeration shows that such a
// result leaves the library uninitialised.
TEST(SimMovement, NothingButTheBasicsBeforeInitialize) {
  const auto result = RunChild({{"QLX_SIM_INIT_RESULT", "7"}}, "", [] {
    char16_t text[64];
    // Error texts and the application ID work before Initialize; disc movement does not.
    EXPECT_EQ(PTRobot_GetErrorString(0, kErrNoDiscAtSource, text, 64, 0), 0u);
    EXPECT_EQ(PTRobot_SetApplicationID(0), 0u);
    EXPECT_EQ(PTRobot_LoadDrive(kRobot, DriveHandle(0, 0, 2), 1, 0), kErrNotInitialized);
    EXPECT_EQ(PTRobot_Initialize(), 7u);
    int32_t robots[10];
    int32_t count = 10;
    EXPECT_EQ(PTRobot_EnumRobots(robots, &count), kErrNotInitialized);
  });
  EXPECT_EQ(result.exitCode, 0);
}

// With QLX_SIM_SERIAL_READS at 2, each flash position answers empty twice and gives the serial on
// the third read. The drive in row 2 answers at flash row 3.
TEST(SimFlash, SerialAppearsAfterTheConfiguredReadsAtTheSwappedRow) {
  const auto result = RunChild({{"QLX_SIM_SERIAL_READS", "2"}, {"QLX_SIM_DRIVES", "3"}}, "", [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    DrvInfo info{};
    ASSERT_EQ(PTRobot_GetDriveInfo(DriveHandle(0, 2, 3), &info), 0u);
    ASSERT_EQ(info.Row, 2);
    char16_t serial[kSerialCapacity];
    for (int read = 1; read <= 3; ++read) {
      // The '#' fill shows that an empty answer was written as a terminator, not left unwritten.
      std::fill(std::begin(serial), std::end(serial), u'#');
      ASSERT_EQ(PTRobot_GetDriveSerialFromFlash(kRobot, 0, 3, serial), 0u);
      // Reads 1 and 2 are empty and read 3 matches the serial from DrvInfo.
      EXPECT_EQ(std::u16string(serial), read <= 2 ? u"" : std::u16string(info.Serial))
          << "read " << read;
    }
    // Each position counts its own reads; row 0's drive answers at row 1.
    ASSERT_EQ(PTRobot_GetDriveSerialFromFlash(kRobot, 0, 1, serial), 0u);
    // Row 1's own first read, even though row 3 has already been read three times.
    EXPECT_EQ(std::u16string(serial), u"");
    // The second read is left unchecked; the third gives the serial of drive 0, letter 'D'.
    ASSERT_EQ(PTRobot_GetDriveSerialFromFlash(kRobot, 0, 1, serial), 0u);
    ASSERT_EQ(PTRobot_GetDriveSerialFromFlash(kRobot, 0, 1, serial), 0u);
    EXPECT_EQ(std::u16string(serial), DriveSerial(0, 0, 'D'));
    // No drive there: empty for ever.
    for (int read = 0; read < 4; ++read) {
      ASSERT_EQ(PTRobot_GetDriveSerialFromFlash(kRobot, 0, 5, serial), 0u);
      EXPECT_EQ(std::u16string(serial), u"");
    }
    // Column 10 and row -1 are out of range; a null buffer is an argument error.
    EXPECT_EQ(PTRobot_GetDriveSerialFromFlash(kRobot, 10, 0, serial), kErrInvalidPosition);
    EXPECT_EQ(PTRobot_GetDriveSerialFromFlash(kRobot, 0, -1, serial), kErrInvalidPosition);
    EXPECT_EQ(PTRobot_GetDriveSerialFromFlash(kRobot, 0, 1, nullptr), kErrInvalidArgument);
  });
  EXPECT_EQ(result.exitCode, 0);
}

// Assigning a drive to a position changes what DrvInfo reports, not where the flash finds it.
TEST(SimFlash, AssignmentIsRecordedInTheDriveInfoButNotInTheFlash) {
  const auto result = RunChild({}, "", [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    const int32_t drive = DriveHandle(0, 1, 2);
    // A null name fails below, so the name must be non-null.
    EXPECT_EQ(PTRobot_SetRoboticDriveWithoutEnum(kRobot, drive, u"X", 0, 1, 1), 0u);
    EXPECT_EQ(PTRobot_SetRoboticDrive(kRobot, drive, 1, 3), 0u);
    // Row 10 is out of range even though the same drive was just assigned successfully.
    EXPECT_EQ(PTRobot_SetRoboticDrive(kRobot, drive, 0, 10), kErrInvalidPosition);
    // A number that is not one of the enumerated drive handles is refused.
    EXPECT_EQ(PTRobot_SetRoboticDrive(kRobot, 0x45, 0, 1), kErrInvalidDrive);
    EXPECT_EQ(PTRobot_SetRoboticDriveWithoutEnum(kRobot, drive, nullptr, 0, 1, 1),
              kErrInvalidArgument);
    DrvInfo info{};
    ASSERT_EQ(PTRobot_GetDriveInfo(drive, &info), 0u);
    EXPECT_EQ(info.Column, 1);
    EXPECT_EQ(info.Row, 3);
    // The flash still finds the drive where it sits: row 1, read as row 0.
    char16_t serial[kSerialCapacity];
    ASSERT_EQ(PTRobot_GetDriveSerialFromFlash(kRobot, 0, 0, serial), 0u);
    EXPECT_EQ(std::u16string(serial), std::u16string(info.Serial));
    // The assigned place (column 1, row 3) does not make the drive answer nearby: column 1, row 2
    // stays empty.
    ASSERT_EQ(PTRobot_GetDriveSerialFromFlash(kRobot, 1, 2, serial), 0u);
    EXPECT_EQ(std::u16string(serial), u"");
  });
  EXPECT_EQ(result.exitCode, 0);
}

// Every Get function fills its whole record: no byte of the 0xcd fill survives.
template <typename Record>
void ExpectFilled(const char* what, uint32_t (*get)(int32_t, Record*), int32_t handle) {
  // Filled with 0xcd first, so any byte still 0xcd after the call was not written.
  Record record;
  std::memset(&record, 0xcd, sizeof record);
  ASSERT_EQ(get(handle, &record), 0u) << what;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) {
    EXPECT_NE(bytes[i], 0xcd) << what << " byte " << i;
    // Stops at the first unwritten byte, so a bad record gives one failure instead of one per
    // byte.
    if (bytes[i] == 0xcd) break;
  }
  // An unknown handle must fail and leave the record alone; only its first byte is checked.
  Record untouched;
  std::memset(&untouched, 0xab, sizeof untouched);
  EXPECT_NE(get(0x7777, &untouched), 0u) << what;
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&untouched)[0], 0xab) << what;
  EXPECT_EQ(get(handle, nullptr), kErrInvalidArgument) << what;
}

// Each getter is run against the default station of one robot with two drives.
TEST(SimRecords, GetFunctionsFillWholeRecords) {
  const auto result = RunChild({}, "", [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    const int32_t drive = DriveHandle(0, 0, 2);
    ExpectFilled("DrvInfo", PTRobot_GetDriveInfo, drive);
    ExpectFilled("DrvInfo2", PTRobot_GetDriveInfo2, drive);
    ExpectFilled("RobotInfo", PTRobot_GetRobotInfo, kRobot);
    ExpectFilled("RobotInfo2", PTRobot_GetRobotInfo2, kRobot);
    ExpectFilled("RobotStatus", PTRobot_GetRobotStatus, kRobot);
    ExpectFilled("RobotStatus2", PTRobot_GetRobotStatus2, kRobot);
    ExpectFilled("ManufactureInfo", PTRobot_GetManufactureInfo, kRobot);
    ExpectFilled("PrinterSettings", PTRobot_GetPrinterSettings, kRobot);
    ExpectFilled("PrinterSettings2", PTRobot_GetPrinterSettings2, kRobot);
    ExpectFilled("DiscInfo", PTRobot_GetMediaInfo, kRobot);

    // Unused slots of the Drives array are zero: with two drives, index 2 is 0.
    RobotInfo info{};
    ASSERT_EQ(PTRobot_GetRobotInfo(kRobot, &info), 0u);
    EXPECT_EQ(info.NumDrives, 2);
    EXPECT_EQ(info.Drives[0], drive);
    EXPECT_EQ(info.Drives[2], 0);
    // Settings and options come back as they were set.
    const PrinterSettings settings{3, 5, 1};
    EXPECT_EQ(PTRobot_SetPrinterSettings(kRobot, &settings), 0u);
    const PrinterSettings bad{9, 1, 0};
    EXPECT_EQ(PTRobot_SetPrinterSettings(kRobot, &bad), kErrInvalidArgument);
    PrinterSettings read{};
    ASSERT_EQ(PTRobot_GetPrinterSettings(kRobot, &read), 0u);
    EXPECT_EQ(std::memcmp(&read, &settings, sizeof read), 0);
    int32_t options = 0;
    // Options are stored as given and returned unchanged.
    EXPECT_EQ(PTRobot_SetRobotOptions(kRobot, 0x30), 0u);
    ASSERT_EQ(PTRobot_GetRobotOptions(kRobot, &options), 0u);
    EXPECT_EQ(options, 0x30);
  });
  EXPECT_EQ(result.exitCode, 0);
}

// A code without its own text would get a text containing "Unknown".
TEST(SimErrorStrings, EveryCodeHasATextCutToMaxLength) {
  const auto result = RunChild({}, "", [] {
    for (uint32_t code : {kErrInvalidRobot, kErrInvalidDrive, kErrInvalidLocation,
                          kErrInvalidArgument, kErrInvalidPosition, kErrBufferTooSmall,
                          kErrNoDiscAtSource, kErrTargetOccupied, kErrBinFull, kErrPrinterEmpty,
                          kErrEnumFailed, kErrNotInitialized, kErrFileNotFound, kErrInternal}) {
      char16_t text[256];
      ASSERT_EQ(PTRobot_GetErrorString(0, static_cast<int32_t>(code), text, 256, 0), 0u);
      EXPECT_EQ(std::u16string(text).find(u"Unknown"), std::u16string::npos) << code;
    }
    char16_t small[8];
    std::fill(std::begin(small), std::end(small), u'#');
    // MaxLength counts the terminator: 5 slots hold four characters, "No d", plus the terminator
    // at index 4.
    ASSERT_EQ(PTRobot_GetErrorString(0, kErrNoDiscAtSource, small, 5, 0), 0u);
    EXPECT_EQ(std::u16string(small), u"No d");
    // Index 5 lies beyond MaxLength, so it must keep its '#'.
    EXPECT_EQ(small[5], u'#') << "written past MaxLength";
    // A zero MaxLength and a null buffer are both argument errors.
    EXPECT_EQ(PTRobot_GetErrorString(0, 1, small, 0, 0), kErrInvalidArgument);
    EXPECT_EQ(PTRobot_GetErrorString(0, 1, nullptr, 8, 0), kErrInvalidArgument);
  });
  EXPECT_EQ(result.exitCode, 0);
}

// The first two enumerations fail, as configured.
TEST(SimFaults, FirstEnumerationsFail) {
  const auto result = RunChild({{"QLX_SIM_ENUM_ROBOTS_FAILURES", "2"}}, "", [] {
    ASSERT_EQ(PTRobot_Initialize(), 0u);
    int32_t robots[10];
    int32_t count = 10;
    EXPECT_EQ(PTRobot_EnumRobots(robots, &count), kErrEnumFailed);
    // A failed enumeration reports zero robots.
    EXPECT_EQ(count, 0);
    count = 10;
    EXPECT_EQ(PTRobot_EnumRobots(robots, &count), kErrEnumFailed);
    count = 10;
    // The third call succeeds and finds the default single robot.
    EXPECT_EQ(PTRobot_EnumRobots(robots, &count), 0u);
    EXPECT_EQ(count, 1);
  });
  EXPECT_EQ(result.exitCode, 0);
}

// The named function writes its journal line and then ends the process with code 99, so the
// failure after it is never reached.
TEST(SimFaults, ExitFunctionEndsTheProcessAfterItsJournalLine) {
  simtest::TempJournal journal;
  const auto result =
      RunChild({{"QLX_SIM_EXIT_FUNCTION", "PTRobot_UnLoadPrinter"}}, journal.Path(), [] {
        PTRobot_Initialize();
        PTRobot_UnLoadPrinter(kRobot, 2);
        ADD_FAILURE() << "still running";
      });
  // exited shows the child ended by itself rather than by a signal or a timeout.
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 99);
  EXPECT_EQ(CallTexts(journal.Path()),
            (std::vector<std::string>{"PTRobot_Initialize()", "PTRobot_UnLoadPrinter(65536, 2)"}));
}

// The child is started without waiting; the journal line shows the call was entered.
TEST(SimFaults, HangFunctionNeverReturnsButIsJournaled) {
  simtest::TempJournal journal;
  simtest::Child child({{"QLX_SIM_HANG_FUNCTION", "PTRobot_SystemAction"}}, journal.Path(),
                       [] { PTRobot_SystemAction(kRobot, 1); });
  // Journaled on entry, and still inside the call well after.
  EXPECT_TRUE(
      qlx::testsupport::WaitUntil([&] { return !CallTexts(journal.Path()).empty(); }, 30000));
  // Half a second after its line appeared, the child is still inside the call.
  EXPECT_TRUE(child.Wait(500).stillRunning);
  EXPECT_EQ(CallTexts(journal.Path()), std::vector<std::string>{"PTRobot_SystemAction(65536, 1)"});
}

// The fail list is comma separated and may name PTBD's MoveBD; every listed function returns
// QLX_SIM_FAIL_RESULT.
TEST(SimFaults, FailFunctionReturnsItsResultAndDoesNothing) {
  const auto result = RunChild(
      {{"QLX_SIM_FAIL_FUNCTION", "PTRobot_UnLoadDrive,MoveBD"}, {"QLX_SIM_FAIL_RESULT", "4711"}},
      "", [] {
        ASSERT_EQ(PTRobot_Initialize(), 0u);
        const int32_t drive = DriveHandle(0, 0, 2);
        ASSERT_EQ(PTRobot_LoadDrive(kRobot, drive, kLocationInputBin, 0), 0u);
        EXPECT_EQ(PTRobot_UnLoadDrive(kRobot, drive, kLocationOutputBin), 4711u);
        // The drive is still occupied, so the failed unload moved nothing.
        EXPECT_EQ(PTRobot_LoadDrive(kRobot, drive, kLocationInputBin, 0), kErrTargetOccupied);
        EXPECT_EQ(MoveBD(u"D:"), 4711u);
      });
  EXPECT_EQ(result.exitCode, 0);
}

// Threads move discs round between the input bin, the drives, the printer
// and the output bin; no disc may be lost or doubled, and every call leaves
// exactly one whole journal line.
TEST(SimConcurrency, ConcurrentMovesKeepEveryDiscAndEveryJournalLine) {
  simtest::TempJournal journal;
  // 8 threads of 150 rounds with 6 calls each make 7200 calls.
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::atomic<int> calls{0};
  const auto result = RunChild(
      {{"QLX_SIM_DRIVES", "4"}, {"QLX_SIM_INPUT_DISCS", "6"}, {"QLX_SIM_BIN_CAPACITY", "10"}},
      journal.Path(), [&] {
        ASSERT_EQ(PTRobot_Initialize(), 0u);
        std::vector<std::thread> threads;
        // Starts at 1 to count Initialize, and each round adds its 6 calls.
        std::atomic<int> made{1};
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([t, &made] {
            // Two threads share each of the four drives, so many calls fail; their codes are
            // ignored and only the totals are checked.
            const int32_t drive = DriveHandle(0, t % 4, 4);
            for (int i = 0; i < kRounds; ++i) {
              PTRobot_LoadDrive(kRobot, drive, kLocationInputBin, 0);
              PTRobot_LoadPrinterFromDrive(kRobot, drive);
              // The quotes and comma in the label test the journal's quoting.
              PTRobot_PrintFile(kRobot, u"a \"quoted\", label", i);
              PTRobot_UnLoadPrinter(kRobot, kLocationOutputBin);
              PTRobot_MoveDiscBetweenLocations(kRobot, kLocationOutputBin, kLocationInputBin);
              PTRobot_UnLoadDrive(kRobot, drive, kLocationInputBin);
              made += 6;
            }
          });
        }
        for (auto& thread : threads) thread.join();
        RobotStatus2 status{};
        ASSERT_EQ(PTRobot_GetRobotStatus2(kRobot, &status), 0u);
        // The station began with six discs: the three bin counts, a disc in the printer and the
        // loaded drives must add up to six again.
        int discs = status.BinsA[0] + status.BinsA[1] + status.BinsA[2];
        // Flags[0] reads 'P' while the printer holds a disc.
        discs += status.Flags[0] == 'P' ? 1 : 0;
        for (int d = 0; d < 4; ++d) {
          DrvInfo2 info{};
          ASSERT_EQ(PTRobot_GetDriveInfo2(DriveHandle(0, d, 4), &info), 0u);
          discs += std::u16string(info.Extra) == u"Disc loaded" ? 1 : 0;
        }
        EXPECT_EQ(discs, 6);
        // Calls: Initialize, the rounds, then the status and drive reads.
        const auto lines = ReadJournal(journal.Path());
        // Five more lines: one status read and four drive reads.
        EXPECT_EQ(static_cast<int>(lines.size()), made.load() + 5);
      });
  EXPECT_EQ(result.exitCode, 0);
  // Read again by the parent after the child has exited.
  for (const JournalCall& call : ReadJournal(journal.Path())) {
    if (call.function == "PTRobot_PrintFile") {
      ASSERT_EQ(call.Args().size(), 3u) << call.Text();
      // The comma inside the label does not split the argument, and the argument keeps its
      // surrounding quotes.
      EXPECT_EQ(call.Args()[1], "\"a \"quoted\", label\"");
    }
    ++calls;
  }
  // 1 + 8 × 150 × 6 + 5 = 7206 lines.
  EXPECT_EQ(calls.load(), 1 + kThreads * kRounds * 6 + 5);
}

// Processes that share a journal write it side by side: every call of each
// still leaves one whole line.
TEST(SimConcurrency, ProcessesSideBySideKeepEveryJournalLine) {
  // Each child makes 2000 calls without Initialize, and every call is still journaled.
  simtest::TempJournal journal;
  constexpr int kCalls = 2000;
  const auto calls = [] {
    for (int i = 0; i < kCalls; ++i) PTRobot_ClearMergeList(i);
  };
  simtest::Child first({}, journal.Path(), calls);
  simtest::Child second({}, journal.Path(), calls);
  EXPECT_EQ(first.Wait().exitCode, 0);
  EXPECT_EQ(second.Wait().exitCode, 0);
  // Lines are counted per process ID; a torn or merged line would fail to parse as ClearMergeList
  // or upset a count.
  std::map<int, int> linesPerProcess;
  for (const JournalCall& call : ReadJournal(journal.Path())) {
    EXPECT_EQ(call.function, "PTRobot_ClearMergeList") << call.Text();
    ++linesPerProcess[call.pid];
  }
  EXPECT_EQ(linesPerProcess.size(), 2u);
  for (const auto& process : linesPerProcess) EXPECT_EQ(process.second, kCalls);
}

// Loads the built library from the binary folder.
TEST(SimExports, ExactlyTheVendorNames) {
  const std::string path = std::string(QLX_BIN_DIR) + "/PTRobot.dll";
  const qlx::platform::LibraryHandle library = qlx::platform::LoadLibraryAt(path);
  ASSERT_NE(library, nullptr) << path;
  std::set<std::string> expected;
// PTROBOT_FUNCTIONS applies this macro to each vendor function: it checks the export exists and
// collects its name.
#define SIM_EXPECT_EXPORT(Name, Params, Args)                                        \
  EXPECT_NE(qlx::platform::FindExport(library, #Name), nullptr) << #Name " missing"; \
  expected.insert(#Name);
  // Set equality with the export table catches both missing and extra names.
  PTROBOT_FUNCTIONS(SIM_EXPECT_EXPORT)
#undef SIM_EXPECT_EXPORT
  // The library's export table holds nothing else.
  EXPECT_EQ(qlx::testsupport::ExportedNames(path), expected);
}

// With the default drives D and E, a root is a letter in either case plus a colon, nothing more.
TEST(SimPtbd, MoveBDAcceptsRootsOfKnownDrives) {
  simtest::TempJournal journal;
  const auto result = RunChild({{"QLX_SIM_MOVEBD_RESULT", "0"}}, journal.Path(), [] {
    EXPECT_EQ(MoveBD(u"D:"), 0u);
    EXPECT_EQ(MoveBD(u"e:"), 0u);
    EXPECT_EQ(MoveBD(u"F:"), kErrInvalidDrive);
    EXPECT_EQ(MoveBD(u"D:\\"), kErrInvalidDrive);
    // An empty string names no drive.
    EXPECT_EQ(MoveBD(u""), kErrInvalidDrive);
    // Only null is an argument error.
    EXPECT_EQ(MoveBD(nullptr), kErrInvalidArgument);
  });
  EXPECT_EQ(result.exitCode, 0);
  // Every call is journaled, failing ones included, with null printed as null.
  EXPECT_EQ(CallTexts(journal.Path()),
            (std::vector<std::string>{"MoveBD(\"D:\")", "MoveBD(\"e:\")", "MoveBD(\"F:\")",
                                      "MoveBD(\"D:\\\")", "MoveBD(\"\")", "MoveBD(null)"}));
  // Robot 5 gets drive handle 0x58, whose low byte is the letter X; QLX_SIM_MOVEBD_RESULT sets
  // what a valid root returns.
  const auto configured = RunChild(
      {{"QLX_SIM_MOVEBD_RESULT", "17"}, {"QLX_SIM_ROBOTS", "5,6"}, {"QLX_SIM_DRIVES", "5:0x58"}},
      "", [] {
        EXPECT_EQ(MoveBD(u"X:"), 17u);
        // D is no longer a known drive once the drives are listed.
        EXPECT_EQ(MoveBD(u"D:"), kErrInvalidDrive);
      });
  EXPECT_EQ(configured.exitCode, 0);
}

}  // namespace
