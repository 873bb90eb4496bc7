// qlxhost publish cases that need a POSIX system: Ctrl+C as SIGINT, the
// display on a pseudo-terminal, and a link planted in the temporary folder.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "HostPublishFixture.h"

namespace qlx::host::test {
namespace {

using ::testing::HasSubstr;

TEST_F(HostPublish, CtrlCStopsAfterTheCurrentStepWithAResumableJournal) {
  ShareStation();
  // Six discs with burns of 0.3 seconds leave time for the signal to land while the job is still
  // running; the later check that fewer than six were published confirms it did.
  BackgroundHost job(folder_, PublishArgs(6, {"--burn-seconds", "0.3", "--job", "stopped"}), env_);
  ASSERT_TRUE(WaitFor([&] { return OutputUnloads() >= 1; })) << job.Err();
  // A single SIGINT asks for a stop after the current step: the process ends with exit code 1 and
  // names the job to resume with.
  job.Signal(SIGINT);
  EXPECT_EQ(job.Wait(), 1);
  const std::string err = job.Err();
  EXPECT_THAT(err, HasSubstr("stopping after the current step (Ctrl+C again to abort)"));
  EXPECT_THAT(err, HasSubstr("qlxhost publish --resume stopped"));
  // The steps under way ended: every disc taken to the printer also left
  // it, and every move that began also ended (no disc in an arm).
  EXPECT_EQ(Calls("PTRobot_LoadPrinterFromDrive").size(), Calls("PTRobot_UnLoadPrinter").size());
  EXPECT_EQ(MovesMade(), MoveCalls());
  RunResult jobs = Run({"jobs", "--json"});
  ASSERT_EQ(jobs.exitCode, 0) << jobs.err;
  auto listed = ParseObject(jobs.out)->getArray("jobs");
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->getObject(0)->getValue<std::string>("state"), "stopped");
  EXPECT_LT(listed->getObject(0)->getValue<int>("published"), 6);

  // Resuming by the name given with --job must leave the output bin matching all six labels, so
  // discs published before the stop are not made again.
  RunResult resumed = Run({"publish", "--resume", "stopped"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(DiscsInOutputBin(), AllLabels(6));
}

TEST_F(HostPublish, ASecondCtrlCAbortsEvenDuringAHangingCall) {
  BackgroundHost job(folder_, PublishArgs(1, {"--burn-seconds", "0"}),
                     Env({{"QLX_SIM_HANG_FUNCTION", "PTRobot_PrintFileWithMerge2"}}));
  // The simulator hangs inside the label print, so the step under way never ends; only a second
  // SIGINT can end the process.
  ASSERT_TRUE(WaitFor([&] { return !Calls("PTRobot_PrintFileWithMerge2").empty(); }));
  job.Signal(SIGINT);
  // Waiting for the prompt shows the first signal was handled; two SIGINTs sent back to back could
  // merge into one pending signal and never reach the abort.
  ASSERT_TRUE(WaitFor([&] { return job.Err().find("Ctrl+C again") != std::string::npos; }));
  job.Signal(SIGINT);
  EXPECT_EQ(job.Wait(), 1);
  EXPECT_THAT(job.Err(), HasSubstr("aborted"));
}

TEST_F(HostPublish, ATerminalShowsALineForEachDrive) {
  RunResult result = folder_.RunInTerminal(PublishArgs(2, {"--burn-seconds", "0.5"}), env_);
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_THAT(result.out, HasSubstr("robot 0x00010000  drive D:  "));
  EXPECT_THAT(result.out, HasSubstr("robot 0x00020000  drive F:  "));
  EXPECT_THAT(result.out, HasSubstr("burn"));
  EXPECT_THAT(result.out, HasSubstr("Published 2 discs"));
}

TEST_F(HostPublish, ALinkPlantedWhereTheDefaultLabelWouldBeIsNeitherFollowedNorUsed) {
  const std::string victim = data_.MakeFile("victim.txt", 0);
  std::filesystem::create_symlink(victim, data_.Path() + "/tmp/qlxhost-label.txt");
  RunResult result = Run(PublishArgs(1, {"--burn-seconds", "0"}));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The victim was made empty, so any write through the link would show up as content here.
  EXPECT_EQ(ReadFile(victim), "");
  auto prints = Calls("PTRobot_PrintFileWithMerge2");
  ASSERT_EQ(prints.size(), 1u);
  const std::string label = prints[0].Args()[1];
  EXPECT_THAT(label, HasSubstr(data_.Path() + "/tmp/qlxhost-label-"));
  // The first and last characters are dropped because the recorded argument wraps the path in
  // quotes; the file it names must be gone after the job.
  EXPECT_FALSE(std::filesystem::exists(label.substr(1, label.size() - 2))) << "left behind";
}

}  // namespace
}  // namespace qlx::host::test
