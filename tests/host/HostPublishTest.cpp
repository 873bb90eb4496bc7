// qlxhost publish against the robot simulator, from a copied program folder:
// drives working at once, failed steps sent to the reject bin and made
// again, the job's journal (resume after a kill, bad journals), the lock per
// robot and the label template.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "HostPublishFixture.h"
#include "platform/file_lock.h"

namespace qlx::host::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The JSON summary gives each published disc its number, robot, drive, and start and end times;
// the checks below want eight distinct numbers, at least one pair of discs burning at once on two
// drives of one robot, and the output bin holding all eight labels.
TEST_F(HostPublish, DrivesOfOneRobotBurnAtTheSameTimeAndEveryDiscEndsInTheOutputBinOnce) {
  RunResult result = Run(PublishArgs(8, {"--burn-seconds", "0.4", "--json"}),
                         {{"QLX_SIM_MOVE_MS", "20"}, {"QLX_SIM_PRINT_MS", "30"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto summary = ParseObject(result.out);
  auto published = summary->getArray("published");
  ASSERT_EQ(published->size(), 8u);
  EXPECT_EQ(summary->getArray("not_made")->size(), 0u);
  std::set<int> numbers;
  bool overlap = false;
  for (size_t i = 0; i < published->size(); ++i) {
    auto disc = published->getObject(static_cast<unsigned>(i));
    numbers.insert(disc->getValue<int>("number"));
    EXPECT_LE(disc->getValue<int64_t>("start"), disc->getValue<int64_t>("end"));
    // Each unordered pair is compared once. Two spans overlap when each starts before the other
    // ends: [0, 400] and [300, 700] do, as 0 < 700 and 300 < 400; [0, 400] and [400, 800] do not,
    // as 400 < 400 fails.
    for (size_t j = 0; j < i; ++j) {
      auto other = published->getObject(static_cast<unsigned>(j));
      overlap = overlap ||
                (disc->getValue<int>("robot") == other->getValue<int>("robot") &&
                 disc->getValue<std::string>("drive") != other->getValue<std::string>("drive") &&
                 disc->getValue<int64_t>("start") < other->getValue<int64_t>("end") &&
                 other->getValue<int64_t>("start") < disc->getValue<int64_t>("end"));
    }
  }
  // A set of size eight means no disc number was published twice.
  EXPECT_EQ(numbers.size(), 8u);
  EXPECT_TRUE(overlap) << "no two drives of one robot burned at the same time";
  EXPECT_EQ(DiscsInOutputBin(), AllLabels(8));

  // The simulator's own record: each disc goes from the input bin to the
  // output bin, one place at a time, and an arm makes one move at a time.
  const auto moves = sim::DiscEvents(journal_, "move");
  const auto discs = MovesByDisc(moves);
  EXPECT_EQ(discs.size(), 8u);
  // The key's first part is the robot and its second the disc; eight keys mean eight discs were
  // moved.
  for (const auto& [key, path] : discs) {
    SCOPED_TRACE("robot " + std::to_string(key.first) + " disc " + std::to_string(key.second));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front().from, "input");
    EXPECT_EQ(path.back().to, "output");
    for (size_t i = 1; i < path.size(); ++i) {
      EXPECT_EQ(path[i].from, path[i - 1].to);
      EXPECT_GE(path[i].startUs, path[i - 1].endUs);
    }
  }
  std::map<int32_t, std::vector<sim::DiscEvent>> byRobot;
  for (const auto& move : moves) byRobot[move.robot].push_back(move);
  for (auto& [robot, robotMoves] : byRobot) {
    // Once the moves are sorted by start, comparing neighbours is enough: if every move starts no
    // earlier than the previous one ends, no two moves of that robot can overlap.
    std::sort(robotMoves.begin(), robotMoves.end(),
              [](const auto& a, const auto& b) { return a.startUs < b.startUs; });
    for (size_t i = 1; i < robotMoves.size(); ++i) {
      EXPECT_GE(robotMoves[i].startUs, robotMoves[i - 1].endUs)
          << "robot " << robot << " made two moves at once";
    }
  }
}

// Each case makes one vendor call fail with result 99 and allows one retry. A failure at the
// printer load or the label print comes after the disc was loaded, so both attempts end in the
// reject bin (2); a failed drive load leaves nothing to reject (0).
TEST_F(HostPublish, AFailedStepSendsTheDiscToTheRejectBinAndTriesItOnAnotherDrive) {
  struct Case {
    const char* function;
    bool rejected;  // whether the disc had reached a drive or the printer
  } cases[] = {
      {"PTRobot_LoadPrinterFromDrive", true},
      {"PTRobot_PrintFileWithMerge2", true},
      {"PTRobot_LoadDrive", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Clearing the simulator journal keeps each case's call counts to its own run.
    fs::remove(journal_);
    RunResult result = Run(PublishArgs(1, {"--burn-seconds", "0", "--retries", "1", "--json"}),
                           {{"QLX_SIM_FAIL_FUNCTION", c.function}, {"QLX_SIM_FAIL_RESULT", "99"}});
    EXPECT_EQ(result.exitCode, 1);
    auto notMade = ParseObject(result.out)->getArray("not_made");
    ASSERT_EQ(notMade->size(), 1u);
    EXPECT_EQ(notMade->getObject(0)->getValue<int>("rejects"), c.rejected ? 2 : 0);
    EXPECT_THAT(notMade->getObject(0)->getValue<std::string>("error"), HasSubstr("error 99"));
    // Two attempts (the first and one retry), each on a drive of its own.
    auto loads = Calls("PTRobot_LoadDrive");
    ASSERT_EQ(loads.size(), 2u);
    // The second LoadDrive argument is the drive, so a different value shows the retry moved to
    // another drive.
    EXPECT_NE(loads[0].Args()[1], loads[1].Args()[1]);
    size_t rejects = 0;
    // Counts unloads from a drive or from the printer whose last argument is the reject bin
    // location; the count must agree with the rejects the JSON reports.
    for (const auto& call : sim::ReadJournal(journal_)) {
      const auto args = call.Args();
      if ((call.function == "PTRobot_UnLoadDrive" || call.function == "PTRobot_UnLoadPrinter") &&
          args.back() == std::to_string(sim::kLocationRejectBin)) {
        ++rejects;
      }
    }
    EXPECT_EQ(rejects, c.rejected ? 2u : 0u);
    EXPECT_THAT(result.err, HasSubstr("error 99"));
  }
}

// Each robot has one drive here, and a disc moved by hand into robot 0x10000's printer blocks that
// robot. Disc 1, started there, is rejected once and made on robot 0x20000, and robot 0x10000 puts
// nothing in its output bin.
TEST_F(HostPublish, ADiscThatCannotReachTheBusyPrinterIsRejectedAndMadeOnAnotherDrive) {
  ShareStation();
  // A disc someone left in robot 0x10000's printer blocks its drives' discs.
  const std::map<std::string, std::string> station{{"QLX_SIM_DRIVES", "1"}};
  ASSERT_EQ(Run({"robot", "move", "0x10000", "input", "printer"}, station).exitCode, 0);
  RunResult result = Run(PublishArgs(3, {"--burn-seconds", "0", "--json"}), station);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto published = ParseObject(result.out)->getArray("published");
  ASSERT_EQ(published->size(), 3u);
  auto first = published->getObject(0);
  EXPECT_EQ(first->getValue<int>("number"), 1);
  EXPECT_EQ(first->getValue<int>("rejects"), 1);
  EXPECT_EQ(first->getValue<int>("robot"), 0x20000) << "made again on the other robot's drive";
  EXPECT_THAT(result.err, HasSubstr("Disc 1 of 3: cannot move the disc from the drive to the "
                                    "printer (drive D: of robot 0x00010000)"));
  EXPECT_EQ(DiscsInOutputBin(), AllLabels(3));
  RunResult status = Run({"robot", "status", "0x10000", "--json"}, station);
  EXPECT_EQ(ParseObject(status.out)->getValue<int>("output_bin_count"), 0);
}

TEST_F(HostPublish, ADiscThatCannotBeLoadedIsMadeOnAnotherDrive) {
  ShareStation();
  const std::map<std::string, std::string> station{{"QLX_SIM_DRIVES", "1"}};
  // A crashed job leaves its disc in drive D: of robot 0x10000.
  auto crash = station;
  crash["QLX_SIM_EXIT_FUNCTION"] = "PTRobot_LoadPrinterFromDrive";
  // --robot pins the crashing run to 0x10000, and the process ends as the disc would move from the
  // drive to the printer, so that disc stays in the drive.
  ASSERT_NE(Run(PublishArgs(1, {"--burn-seconds", "0", "--robot", "0x10000"}), crash).exitCode, 0);

  RunResult result = Run(PublishArgs(2, {"--burn-seconds", "0", "--json"}), station);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The job does not stop on the failed load: disc 1 is made on drive E: of robot 0x20000, and
  // both discs are published.
  EXPECT_THAT(result.err, HasSubstr("Disc 1 of 2: cannot load a blank disc into the drive "
                                    "(drive D: of robot 0x00010000): error 21"));
  auto published = ParseObject(result.out)->getArray("published");
  ASSERT_EQ(published->size(), 2u);
  EXPECT_EQ(published->getObject(0)->getValue<int>("robot"), 0x20000);
  EXPECT_EQ(published->getObject(0)->getValue<std::string>("drive"), "E:");
}

// Each robot starts with three blanks. Moving two of robot 0x10000's blanks to its reject bin
// leaves it one, so of the four discs the other robot must make the remaining three, and the job
// still succeeds after 0x10000 runs dry.
TEST_F(HostPublish, ARobotOutOfBlanksStopsWhileTheOtherFinishesTheJob) {
  ShareStation();
  const std::map<std::string, std::string> station{{"QLX_SIM_DRIVES", "1"},
                                                   {"QLX_SIM_INPUT_DISCS", "3"}};
  for (int i = 0; i < 2; ++i) {  // robot 0x10000 keeps one blank
    ASSERT_EQ(Run({"robot", "move", "0x10000", "input", "reject"}, station).exitCode, 0);
  }
  RunResult result = Run(PublishArgs(4, {"--burn-seconds", "0.1", "--json"}), station);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ParseObject(result.out)->getArray("published")->size(), 4u);
  EXPECT_THAT(result.err, HasSubstr("robot 0x00010000 takes no more discs: its input bin has no "
                                    "blank disc left"));
  EXPECT_EQ(DiscsInOutputBin(), AllLabels(4));
}

// One robot with its two drives, and every move from a drive to the printer fails. Each drive
// leaves the job after two failures in a row, so 2 drives × 2 = 4 loads. After that the remaining
// retries find no drive, and discs 1 and 3 are reported not made.
TEST_F(HostPublish, ADriveFailingTwiceInARowLeavesTheJob) {
  RunResult result = Run(
      PublishArgs(3, {"--burn-seconds", "0", "--retries", "5", "--robot", "0x10000"}),
      {{"QLX_SIM_FAIL_FUNCTION", "PTRobot_LoadPrinterFromDrive"}, {"QLX_SIM_FAIL_RESULT", "99"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("drive D: of robot 0x00010000 is taken out of the job"));
  EXPECT_THAT(result.err, HasSubstr("drive E: of robot 0x00010000 is taken out of the job"));
  // Two drives, two failures each: then no drive is left for the retries.
  EXPECT_EQ(Calls("PTRobot_LoadDrive").size(), 4u);
  EXPECT_THAT(result.out, HasSubstr("Disc 1 of 3 not made"));
  EXPECT_THAT(result.out, HasSubstr("Disc 3 of 3 not made"));
}

TEST_F(HostPublish, ARobotWithAFullOutputBinStopsTakingDiscsWhileTheOtherGoesOn) {
  RunResult result = Run(PublishArgs(3, {"--burn-seconds", "0", "--json"}),
                         {{"QLX_SIM_DRIVES", "1"}, {"QLX_SIM_BIN_CAPACITY", "2"}});
  // Each robot's output bin holds two discs: three discs fit, and whichever
  // robot finds its bin full passes its disc (through the reject bin) on.
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ParseObject(result.out)->getArray("published")->size(), 3u);
  EXPECT_EQ(DiscsInOutputBin(), AllLabels(3));

  // With room for one disc in each bin, the two bins hold two of the three discs: the job
  // publishes two and fails with exit code 1.
  fs::remove(journal_);
  RunResult full = Run(PublishArgs(3, {"--burn-seconds", "0"}),
                       {{"QLX_SIM_DRIVES", "1"}, {"QLX_SIM_BIN_CAPACITY", "1"}});
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_THAT(full.err, HasSubstr("takes no more discs: its output bin takes no more discs"));
  EXPECT_THAT(full.out, HasSubstr("Published 2 discs"));
  // The disc the robots could not put away went to a reject bin each time.
  EXPECT_THAT(full.out, HasSubstr("of 3 not made (rejected "));
}

// Each case is a usage error: exit code 2, the expected message, and no robot call. Values below
// and above the range are tried (-1 and 1000000 retries, -1 and 3601 seconds), and the job names
// '../escape' and '.hidden' are refused.
TEST_F(HostPublish, OptionsOutOfRangeAreUsageErrors) {
  struct Case {
    std::vector<std::string> more;
    const char* message;
  } cases[] = {
      {{"--retries", "-1"}, "not a number of retries"},
      {{"--retries", "1000000"}, "not a number of retries"},
      {{"--retries", "two"}, "not a number of retries"},
      {{"--burn-seconds", "-1"}, "not a number of seconds"},
      {{"--burn-seconds", "3601"}, "not a number of seconds"},
      {{"--job", "../escape"}, "job name '../escape'"},
      {{"--job", ".hidden"}, "job name '.hidden'"},
      {{"--job", "a", "--resume", "a"}, "not both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.more));
    RunResult result = Run(PublishArgs(1, c.more));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_THAT(Calls(""), IsEmpty()) << "the robots were used";
  }
  // A missing label file is a job failure, found before any robot is used.
  RunResult noLabel = Run(PublishArgs(1, {"--label", "/no/such/label"}));
  // A missing label gives exit code 1, not 2: the options parse, but the job cannot run.
  EXPECT_EQ(noLabel.exitCode, 1);
  EXPECT_THAT(noLabel.err, HasSubstr("no such label file"));
  EXPECT_THAT(Calls(""), IsEmpty()) << "the robots were used";
  // A resumed job already has its sources, so giving a PATH with --resume is a usage error (exit
  // 2); with no PATH and no --resume, publish has nothing to plan.
  RunResult resumeWithPath = Run({"publish", "--resume", "a", data_.Path()});
  EXPECT_EQ(resumeWithPath.exitCode, 2);
  EXPECT_THAT(resumeWithPath.err, HasSubstr("give no PATH"));
  RunResult noPath = Run({"publish", "--disc", "CD"});
  EXPECT_EQ(noPath.exitCode, 2);
  EXPECT_THAT(noPath.err, HasSubstr("publish needs at least one PATH"));
}

TEST_F(HostPublish, FilesLeftOutOfThePlanFailTheJobUnlessAllowed) {
  // A 200 KiB file cannot fit on the 100 KiB discs the job uses, so the plan leaves it out;
  // without --allow-left-out the job fails before any drive is loaded.
  data_.MakeFile("job/huge.bin", 200 * 1024);
  RunResult refused = Run(PublishArgs(2, {"--burn-seconds", "0"}));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("huge.bin"));
  EXPECT_THAT(refused.err, HasSubstr("--allow-left-out"));
  EXPECT_THAT(Calls("PTRobot_LoadDrive"), IsEmpty());

  RunResult allowed = Run(PublishArgs(2, {"--burn-seconds", "0", "--allow-left-out", "--json"}));
  ASSERT_EQ(allowed.exitCode, 0) << allowed.err;
  auto leftOut = ParseObject(allowed.out)->getArray("left_out");
  ASSERT_EQ(leftOut->size(), 1u);
  EXPECT_THAT(leftOut->getElement<std::string>(0), HasSubstr("huge.bin"));
  // Without --json the same file is counted in the human summary instead.
  RunResult human = Run(PublishArgs(2, {"--burn-seconds", "0", "--allow-left-out"}));
  EXPECT_EQ(human.exitCode, 0) << human.err;
  EXPECT_THAT(human.out, HasSubstr("1 file was left out of the plan"));
}

TEST_F(HostPublish, AJobKilledHalfwayAndResumedPublishesEveryDiscOnce) {
  ShareStation();
  BackgroundHost job(
      folder_, PublishArgs(6, {"--burn-seconds", "0.3", "--job", "killed", "--robot", "0x10000"}),
      env_);
  // The kill comes after two discs reached the output bin, and fewer than six before it confirms
  // the job was cut midway.
  ASSERT_TRUE(WaitFor([&] { return OutputUnloads() >= 2; })) << job.Err();
  job.Kill();
  job.Wait();
  const size_t before = OutputUnloads();
  ASSERT_LT(before, 6u) << "the job ended before it was killed";

  // The resumed run reports all six discs as published, counting those made before the kill.
  RunResult resumed = Run({"publish", "--resume", "killed", "--json"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(ParseObject(resumed.out)->getArray("published")->size(), 6u);
  EXPECT_EQ(DiscsInOutputBin(), AllLabels(6));
  // The station agrees: six discs in the output bin, none left in a drive.
  RunResult status = Run({"robot", "status", "0x10000", "--json"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  EXPECT_EQ(ParseObject(status.out)->getValue<int>("output_bin_count"), 6);
  // Every disc the simulator moved must end in the output bin or the reject bin; a disc left in a
  // drive or the printer would fail here.
  for (const auto& [disc, path] : MovesByDisc(sim::DiscEvents(journal_, "move"))) {
    EXPECT_TRUE(path.back().to == "output" || path.back().to == "reject")
        << "disc " << disc.second << " was left in " << path.back().to;
  }

  // Resuming a finished job succeeds and must not make any disc again.
  RunResult again = Run({"publish", "--resume", "killed"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(DiscsInOutputBin(), AllLabels(6)) << "a finished job made a disc again";
}

TEST_F(HostPublish, AJobThatCrashedAtAMoveIsResumedWithTheDiscClearedAndMadeOnce) {
  struct Case {
    const char* function;  // the process ends as this move begins
    const char* found;     // what the resume finds of disc 1
  } cases[] = {
      {"PTRobot_LoadDrive", "disc 1 is no longer in drive D: of robot 0x00010000"},
      {"PTRobot_LoadPrinterFromDrive",
       "disc 1 was left in drive D: of robot 0x00010000; it is in the reject bin now"},
      {"PTRobot_UnLoadPrinter",
       "disc 1 was left in the printer of robot 0x00010000; it is in the reject bin now"},
  };
  ShareStation();
  const std::map<std::string, std::string> station{{"QLX_SIM_ROBOTS", "1"},
                                                   {"QLX_SIM_DRIVES", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Each case reuses the job name crashed, so the journal, the station state file and the Jobs
    // folder are cleared; a leftover job of that name would be refused as already existing.
    fs::remove(journal_);
    fs::remove(data_.Path() + "/station.state");
    fs::remove_all(folder_.File("Jobs"));
    auto crash = station;
    crash["QLX_SIM_EXIT_FUNCTION"] = c.function;
    // With one robot and one drive, the process ends as the case's move begins, so the resume
    // finds disc 1 where the case says and must still publish both discs.
    ASSERT_NE(Run(PublishArgs(2, {"--burn-seconds", "0", "--job", "crashed"}), crash).exitCode, 0);

    RunResult resumed = Run({"publish", "--resume", "crashed"}, station);
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_THAT(resumed.err, HasSubstr(c.found));
    EXPECT_EQ(DiscsInOutputBin(), AllLabels(2));
  }
}

TEST_F(HostPublish, AResumedJobReportsSourcesChangedSinceItBegan) {
  // The simulated robot ends the process at the first label print: a crash
  // with a disc under way.
  RunResult crashed = Run(PublishArgs(2, {"--burn-seconds", "0", "--job", "changed"}),
                          {{"QLX_SIM_EXIT_FUNCTION", "PTRobot_PrintFileWithMerge2"}});
  ASSERT_NE(crashed.exitCode, 0);
  // After the crash, file101.bin is rewritten and file102.bin removed; the resume must name both,
  // mark each as changed or gone, and still publish its two discs.
  data_.MakeFile("job/file101.bin", 70 * 1024);
  fs::remove(data_.Path() + "/job/file102.bin");

  RunResult resumed = Run({"publish", "--resume", "changed"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_THAT(resumed.err, HasSubstr("2 source files have changed since the job began"));
  EXPECT_THAT(resumed.err, HasSubstr("file101.bin (changed)"));
  EXPECT_THAT(resumed.err, HasSubstr("file102.bin (gone)"));
  EXPECT_THAT(resumed.out, HasSubstr("Published 2 discs"));
}

TEST_F(HostPublish, JobsListsTheJobsWithTheirProgress) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* out;
  } fresh[] = {
      {{"jobs"}, 0, "No jobs in "},
      {{"jobs", "--json"}, 0, "\"jobs\": []"},
      {{"jobs", "--help"}, 0, "Usage: qlxhost jobs"},
      {{"jobs", "extra"}, 2, ""},
  };
  for (const auto& c : fresh) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult result = Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // HasSubstr with an empty string matches any output, so the extra-argument case checks only
    // its exit code of 2.
    EXPECT_THAT(result.out, HasSubstr(c.out));
  }
  ASSERT_EQ(Run(PublishArgs(2, {"--burn-seconds", "0", "--job", "two"})).exitCode, 0);
  RunResult json = Run({"jobs", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto job = ParseObject(json.out)->getArray("jobs")->getObject(0);
  EXPECT_EQ(job->getValue<std::string>("name"), "two");
  EXPECT_EQ(job->getValue<std::string>("state"), "finished");
  EXPECT_EQ(job->getValue<int>("discs"), 2);
  EXPECT_EQ(job->getValue<int>("published"), 2);
  // A job name already in use, here by a finished job, is refused with exit code 1.
  RunResult again = Run(PublishArgs(2, {"--burn-seconds", "0", "--job", "two"}));
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_THAT(again.err, HasSubstr("job 'two' exists already"));
}

TEST_F(HostPublish, BadJournalsAreRefusedAndLeftAsTheyWere) {
  ASSERT_EQ(Run(PublishArgs(1, {"--burn-seconds", "0", "--job", "good"})).exitCode, 0);
  fs::create_directories(folder_.File("Jobs"));
  // 4096 bytes of x are not an SQLite database, so this journal cannot be read.
  folder_.Write("Jobs/corrupt.qlxjob", std::string(4096, 'x'));
  fs::copy_file(JobFile("good"), JobFile("newer"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(JobFile("newer").c_str(), &db), SQLITE_OK);
  // Setting the SQLite header field user_version to 99 marks the copy as written by a newer
  // qlxhost, going by the expected message.
  sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::copy_file(JobFile("good"), JobFile("locked"));
  platform::FileLock held;  // as a qlxhost running the job holds it
  // This test process keeps the lock until after the loop, so resuming locked finds it held, as if
  // another qlxhost were running the job.
  ASSERT_EQ(held.TryLock(JobFile("locked"), false), platform::LockResult::kLocked);

  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"missing", "no job 'missing'"},
      {"corrupt", "cannot be read"},
      {"newer", "written by a newer qlxhost"},
      {"locked", "is running in another qlxhost"},
  };
  // The journal is cleared so that the check for no drive loads sees only the resume attempts, not
  // the earlier good job.
  fs::remove(journal_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = ReadFile(JobFile(c.name));
    RunResult result = Run({"publish", "--resume", c.name});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr(c.message));
    // A refused resume must leave the journal file byte for byte as it was.
    EXPECT_EQ(ReadFile(JobFile(c.name)), before);
    EXPECT_THAT(Calls("PTRobot_LoadDrive"), IsEmpty());
  }
  held.Unlock();
  RunResult jobs = Run({"jobs"});
  EXPECT_EQ(jobs.exitCode, 0) << jobs.err;
  EXPECT_THAT(jobs.out, HasSubstr("good"));
  // With the lock released, jobs lists good as one of one disc published and shows at least one
  // journal as unreadable, while still exiting with 0.
  EXPECT_THAT(jobs.out, HasSubstr("1 of 1"));
  EXPECT_THAT(jobs.out, HasSubstr("unreadable"));
}

TEST_F(HostPublish, ASecondCommandOnABusyRobotWaitsOrWithNoWaitFails) {
  BackgroundHost first(folder_, PublishArgs(1, {"--burn-seconds", "0", "--robot", "0x10000"}),
                       Env({{"QLX_SIM_HANG_FUNCTION", "PTRobot_LoadDrive"}}));
  // The first process hangs inside the drive load on robot 0x10000, so it holds that robot's lock
  // until it is killed.
  ASSERT_TRUE(WaitFor([&] { return !Calls("PTRobot_LoadDrive").empty(); }));
  RunResult refused =
      Run(PublishArgs(1, {"--burn-seconds", "0", "--robot", "0x10000", "--no-wait"}));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("robot 0x00010000 is in use by another qlxhost command"));
  // The lock is per robot: --no-wait on 0x20000 runs at once and finishes.
  RunResult otherRobot =
      Run(PublishArgs(1, {"--burn-seconds", "0", "--robot", "0x20000", "--no-wait"}));
  EXPECT_EQ(otherRobot.exitCode, 0) << otherRobot.err;

  RunResult jobs = Run({"jobs", "--json"});
  ASSERT_EQ(jobs.exitCode, 0) << jobs.err;
  // The waiting job's and the other robot's: one runs, one is finished.
  std::vector<std::string> running;
  auto listed = ParseObject(jobs.out)->getArray("jobs");
  for (unsigned i = 0; i < listed->size(); ++i) {
    if (listed->getObject(i)->getValue<std::string>("state") == "running") {
      running.push_back(listed->getObject(i)->getValue<std::string>("name"));
    }
  }
  ASSERT_EQ(running.size(), 1u) << jobs.out;
  // The running job's journal is locked as well, so resuming it is refused.
  RunResult resume = Run({"publish", "--resume", running[0]});
  EXPECT_EQ(resume.exitCode, 1);
  EXPECT_THAT(resume.err, HasSubstr("is running in another qlxhost"));

  RunResult move = Run({"robot", "move", "0x10000", "input", "reject", "--no-wait"});
  EXPECT_EQ(move.exitCode, 1);
  EXPECT_THAT(move.err, HasSubstr("robot 0x00010000 is in use by another qlxhost command"));
  // The refused move never reached the vendor library.
  EXPECT_THAT(Calls("PTRobot_MoveDiscBetweenLocations"), IsEmpty());

  BackgroundHost waiting(folder_, PublishArgs(1, {"--burn-seconds", "0", "--robot", "0x10000"}),
                         env_);
  // Killing the first process only after the second says it is waiting shows that the second
  // blocked on the lock; after the kill it gets the robot and finishes with exit code 0.
  ASSERT_TRUE(WaitFor([&] { return waiting.Err().find("waiting for it") != std::string::npos; }));
  first.Kill();
  first.Wait();
  EXPECT_EQ(waiting.Wait(), 0) << waiting.Err();
}

// Every label print fails with result 99, so neither disc is published and the job exits with 1.
// The log must hold the command line, the job's start and end, and each disc's failure with the
// library's text for error 99.
TEST_F(HostPublish, TheLogTellsTheCommandTheJobAndEachDiscsResult) {
  RunResult result = Run(
      PublishArgs(2, {"--burn-seconds", "0", "--job", "logged"}),
      {{"QLX_SIM_FAIL_FUNCTION", "PTRobot_PrintFileWithMerge2"}, {"QLX_SIM_FAIL_RESULT", "99"}});
  EXPECT_EQ(result.exitCode, 1);
  std::string log;
  for (const std::string& name : qlx::testsupport::ListFiles(folder_.File("Log"))) {
    // rfind from position 0 matches only names that begin with qlxhost.
    if (name.rfind("qlxhost", 0) == 0) log += ReadFile(folder_.File("Log/" + name));
  }
  EXPECT_THAT(log, HasSubstr("command: qlxhost publish " + data_.Path() + "/job --size 100KiB"));
  EXPECT_THAT(log, HasSubstr("--job logged"));
  EXPECT_THAT(log, HasSubstr("job logged starts: 2 discs"));
  EXPECT_THAT(log, HasSubstr("Disc 1 of 2: cannot print the label (drive D: of robot 0x00010000)"));
  EXPECT_THAT(log, HasSubstr("error 99 (Internal error of the robot library)"));
  EXPECT_THAT(log, HasSubstr("disc 2 not made"));
  EXPECT_THAT(log, HasSubstr("job logged ends: 0 of 2 discs published"));
}

TEST_F(HostPublish, OnTheXpPathWithoutRobotsItSaysHowToFindThemBeforePlanning) {
  // On the XP path with no robot found, the job must fail with the hint to list robots by the
  // direct path, before any plan is printed.
  if (!XpPathAvailable()) GTEST_SKIP() << "this Windows chooses the direct path";
  RunResult result = folder_.RunOnXp(PublishArgs(1, {"--xp"}), env_);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("'qlxhost robot list --direct'"));
  EXPECT_THAT(result.out, Not(HasSubstr("Planned")));
}

TEST_F(HostPublish, TheDefaultLabelIsAFileOfItsOwnRemovedAtTheEnd) {
  // A file planted where a fixed name would be is not used.
  const std::string planted = data_.Write("tmp/qlxhost-label.txt", "planted");
  RunResult result = Run(PublishArgs(1, {"--burn-seconds", "0"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFile(planted), "planted");
  auto prints = Calls("PTRobot_PrintFileWithMerge2");
  ASSERT_EQ(prints.size(), 1u);
  const std::string label = prints[0].Args()[1];
  EXPECT_THAT(label, HasSubstr(Native(data_.Path() + "/tmp/qlxhost-label-")));
  // The quotes around the recorded path are dropped, and u8path reads it as UTF-8, before checking
  // that the label file was removed.
  EXPECT_FALSE(fs::exists(fs::u8path(label.substr(1, label.size() - 2)))) << "left behind";
}

}  // namespace
}  // namespace qlx::host::test
