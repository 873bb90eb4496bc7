// The robot controller on the direct path as the burning service drives it:
// Dravent.dll binds the robot library found in the program folder (this
// test's own folder, which holds copies of Dravent.dll and the simulator)
// and is called by slot. Built for Windows, where it runs under Wine; the
// robot controller's own tests cover the same path on Linux.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "robotctrl/IDravent.h"

namespace {

namespace pf = qlx::platform;

using CreateDraventFunc = IDravent* (*)();

std::string ProgramFolder() {
  const std::string program = pf::ExecutablePath();
  return program.substr(0, program.rfind(pf::kPathSeparator) + 1);
}

TEST(DraventDirectPath, BindsTheSimulatorAndReachesItsDrives) {
  pf::LibraryHandle library = pf::LoadLibraryAt(ProgramFolder() + "Dravent.dll");
  ASSERT_NE(library, nullptr);
  auto create = reinterpret_cast<CreateDraventFunc>(pf::FindExport(library, "CreateDraventObj"));
  ASSERT_NE(create, nullptr);
  IDravent* dravent = create();
  ASSERT_NE(dravent, nullptr);
  ASSERT_EQ(dravent->Init(), 0u);

  int32_t robots[8] = {};
  int32_t robotCount = 8;
  ASSERT_EQ(dravent->EnumRobots(robots, &robotCount), 0u);
  ASSERT_GE(robotCount, 1);
  int32_t drives[8] = {};
  int32_t driveCount = 8;
  ASSERT_EQ(dravent->EnumDrives(robots[0], drives, &driveCount), 0u);
  ASSERT_GE(driveCount, 1);
  DriveInfoEx info{};
  ASSERT_EQ(dravent->GetDriveInfo(drives[0], &info), 0u);
  // The simulator's drive handles carry their letter in the low byte.
  const char16_t low = static_cast<char16_t>(drives[0] & 0xFF);
  const char16_t letter = low >= u'a' && low <= u'z' ? static_cast<char16_t>(low - 32) : low;
  EXPECT_EQ(info.DriveLetter, letter);
  EXPECT_EQ(std::u16string(info.DriveRoot), std::u16string(1, letter) + u":");
  EXPECT_EQ(dravent->Destroy(), 0u);
}

}  // namespace
