// The parts of the controller that need no library: the step order of the
// serial-number check, the library choice by Windows version and the text of
// serial numbers in log records.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "robotctrl/DriveSerialSchedule.h"
#include "robotctrl/VendorBinding.h"
#include "robotctrl/WideText.h"

namespace {

using Step = DriveSerialSchedule::Step;

// Counts each kind of step and also records the whole sequence as letters, so one test can compare
// the exact order.
struct StepCounts {
  int passes = 0;
  int waits = 0;
  int reads = 0;
  std::string order;  // P, W, R per step
};

// Runs the schedule; the read numbered `matchingRead` (1-based, 0 for none) matches.
StepCounts RunSchedule(int matchingRead) {
  DriveSerialSchedule schedule;
  StepCounts counts;
  // The schedule decides every step; the loop only reports the reads that match and stops when
  // Next returns kDone.
  for (Step step = schedule.Next(); step != Step::kDone; step = schedule.Next()) {
    if (step == Step::kStartPass) ++counts.passes, counts.order += 'P';
    if (step == Step::kWait) ++counts.waits, counts.order += 'W';
    if (step == Step::kRead) {
      ++counts.reads, counts.order += 'R';
      // Matched is reported right after the matching read and before the next call to Next. Reads
      // count from 1, so a matchingRead of 0 never matches.
      if (counts.reads == matchingRead) schedule.Matched();
    }
  }
  return counts;
}

// Each pass is a P followed by ten reads, with a wait between each pair of reads but none after
// the last, so 9 waits per pass: four passes give 40 reads and 36 waits.
TEST(DriveSerialSchedule, NeverMatchingSpendsFourPassesOfTenReadsAndThirtySixWaits) {
  const StepCounts counts = RunSchedule(0);
  EXPECT_EQ(counts.passes, 4);
  EXPECT_EQ(counts.reads, 40);
  EXPECT_EQ(counts.waits, 36);
  const std::string pass = "PRWRWRWRWRWRWRWRWRWR";
  EXPECT_EQ(counts.order, pass + pass + pass + pass);
}

TEST(DriveSerialSchedule, StopsAtTheMatchingRead) {
  struct Case {
    int matchingRead, passes, reads, waits;
  };
  // For example, a match at read 11 is the first read of pass 2, so it takes 2 passes and 11 reads
  // but only pass 1's 9 waits. A match at read 10 ends pass 1 without starting another.
  for (const Case& c : {Case{1, 1, 1, 0}, Case{2, 1, 2, 1}, Case{10, 1, 10, 9}, Case{11, 2, 11, 9},
                        Case{40, 4, 40, 36}}) {
    SCOPED_TRACE(c.matchingRead);
    const StepCounts counts = RunSchedule(c.matchingRead);
    EXPECT_EQ(counts.passes, c.passes);
    EXPECT_EQ(counts.reads, c.reads);
    EXPECT_EQ(counts.waits, c.waits);
  }
}

TEST(VendorLibraryName, OnlyWindowsXpUsesTheProxy) {
  struct Case {
    uint32_t platformId, major, minor;
    const char* name;
  };
  // Only platform 2 with version 5.1 gets Velnor.dll; the neighbouring minor versions, other major
  // versions, platform 1 and all zeros get PTRobot.dll.
  for (const Case& c :
       {Case{2, 5, 1, "Velnor.dll"}, Case{2, 5, 0, "PTRobot.dll"}, Case{2, 5, 2, "PTRobot.dll"},
        Case{2, 6, 1, "PTRobot.dll"}, Case{2, 10, 0, "PTRobot.dll"}, Case{1, 5, 1, "PTRobot.dll"},
        Case{0, 0, 0, "PTRobot.dll"}}) {
    SCOPED_TRACE(std::to_string(c.platformId) + " " + std::to_string(c.major) + "." +
                 std::to_string(c.minor));
    EXPECT_STREQ(VendorLibraryName(c.platformId, c.major, c.minor), c.name);
  }
}

TEST(WideText, WritesUtf8) {
  struct Case {
    const char16_t* wide;
    std::string narrow;
  };
  // A null pointer writes nothing, like empty text. In the last case an unpaired surrogate does
  // not end the output: it becomes a three-byte sequence and the z still follows.
  for (const Case& c :
       {Case{u"SN-0042", "SN-0042"}, Case{u"", ""}, Case{nullptr, ""},
        Case{u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"}, Case{u"\U0001F4BF", "\xf0\x9f\x92\xbf"},
        Case{u"a\xd800z", "a\xef\xbf\xbdz"}}) {
    std::ostringstream out;
    out << WideText{c.wide};
    EXPECT_EQ(out.str(), c.narrow);
  }
}

}  // namespace
