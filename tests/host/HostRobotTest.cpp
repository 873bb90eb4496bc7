// qlxhost driving the robot simulator through Dravent.dll: robot actions,
// vendor errors, and the publishing job on the direct and Windows XP paths.
// The simulator's journal shows what reached the vendor library, and in
// which process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "HostRunner.h"
#include "sim/robot/SimJournal.h"
#include "sim/robot/SimRobot.h"

namespace qlx::host::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class HostRobot : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Dravent.dll", "PTRobot.dll", "Velnor.dll", "Kestrane.exe"}) {
      if (!std::filesystem::exists(std::string(QLX_BIN_DIR) + "/" + name)) {
        GTEST_SKIP() << name << " is not built";
      }
    }
    journal_ = data_.Path() + "/journal.txt";
    std::filesystem::create_directories(data_.Path() + "/run");
    env_ = {{"QLX_SIM_ROBOTS", "2"},
            {"QLX_SIM_JOURNAL", journal_},
            {"XDG_RUNTIME_DIR", data_.Path() + "/run"}};
  }

  RunResult Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& extra = {}) {
    auto env = env_;
    for (const auto& [name, value] : extra) env[name] = value;
    return folder_.Run(args, env);
  }
  RunResult RunOnXp(const std::vector<std::string>& args) { return folder_.RunOnXp(args, env_); }

  // A job of two discs: two 60 KiB files on discs of 100 KiB.
  std::string TwoDiscJob() {
    data_.MakeFile("job/one.bin", 60 * 1024);
    data_.MakeFile("job/two.bin", 60 * 1024);
    return data_.Path() + "/job";
  }

  std::vector<std::string> Texts(const std::string& function) const {
    return sim::CallTexts(journal_, function);
  }

  HostFolder folder_;
  TempFolder data_;
  std::string journal_;
  std::map<std::string, std::string> env_;
};

TEST_F(HostRobot, ListShowsBothSimulatedRobots) {
  RunResult human = Run({"robot", "list"});
  ASSERT_EQ(human.exitCode, 0) << human.err;
  EXPECT_THAT(human.out, HasSubstr("0x00010000  QLX Disc Publisher"));
  EXPECT_THAT(human.out, HasSubstr("0x00020000  QLX Disc Publisher"));

  RunResult json = Run({"robot", "list", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_THAT(json.out, HasSubstr("\"handle\": 65536"));
  EXPECT_THAT(json.out, HasSubstr("\"handle\": 131072"));
  EXPECT_EQ(Texts("PTRobot_GetRobotInfo").size(), 4u);
}

TEST_F(HostRobot, VendorErrorsExitWithOneAndTheVendorsText) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    bool xp;  // on the Windows XP path
  } cases[] = {
      {{"robot", "move", "0x10000", "output", "input"}, "error 20 (No disc at the source", false},
      {{"robot", "info", "0x30000"}, "error 10 (", false},
      {{"robot", "list", "--xp"},
       "does not enumerate robots; list them with 'qlxhost robot list --direct'",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (c.xp && !XpPathAvailable()) continue;
    RunResult result = c.xp ? RunOnXp(c.args) : Run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr(c.message));
  }
}

TEST_F(HostRobot, TheLogTellsEachActionAndItsVendorError) {
  RunResult result = Run({"robot", "move", "0x10000", "output", "input"});
  EXPECT_EQ(result.exitCode, 1);
  std::string log;
  for (const std::string& name : qlx::testsupport::ListFiles(folder_.File("Log"))) {
    if (name.rfind("qlxhost", 0) == 0) log += ReadFile(folder_.File("Log/" + name));
  }
  EXPECT_THAT(log, HasSubstr("[INFO] robot: command: qlxhost robot move 0x10000 output input"));
  EXPECT_THAT(log, HasSubstr("[ERROR] robot: "));
  EXPECT_THAT(log, HasSubstr("error 20 (No disc at the source"));
}

TEST_F(HostRobot, ActionsReachTheVendorWithTheirArguments) {
  ASSERT_EQ(Run({"robot", "move", "0x10000", "input", "printer"}).exitCode, 0);
  ASSERT_EQ(Run({"robot", "options", "0x20000", "0x5"}).exitCode, 0);
  ASSERT_EQ(Run({"robot", "assign", "0x10000", "e", "QXS00E1037", "0", "1"}).exitCode, 0);
  EXPECT_THAT(Texts("PTRobot_MoveDiscBetweenLocations"),
              ElementsAre("PTRobot_MoveDiscBetweenLocations(65536, 1, 4)"));
  EXPECT_THAT(Texts("PTRobot_SetRobotOptions"), ElementsAre("PTRobot_SetRobotOptions(131072, 5)"));
  // Drive E of robot 0x10000 is its second drive: handle 0x10245.
  EXPECT_THAT(Texts("PTRobot_SetRoboticDrive"),
              ElementsAre("PTRobot_SetRoboticDrive(65536, 66117, 0, 1)"));
}

TEST_F(HostRobot, AssigningADriveWhoseSerialNeverMatchesFailsUnlessForced) {
  // The controller assigns the drive all the same; the host says how the
  // flash answered and fails unless the operator accepts it.
  // The serial as typed is shown escaped: it must not steer the terminal.
  const std::vector<std::string> wrong = {
      "robot", "assign", "0x10000", "E:", "WRONG\x1b[2J", "0", "1"};
  RunResult refused = Run(wrong);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("never read serial WRONG\\x1B[2J at that position"));
  EXPECT_THAT(refused.err, ::testing::Not(HasSubstr("\x1b")));
  EXPECT_THAT(refused.err, HasSubstr("40 of 40 reads returned another serial"));
  EXPECT_THAT(refused.err, HasSubstr("--force"));
  EXPECT_THAT(refused.out, HasSubstr("its serial not confirmed"));

  // The records are found where the logging configuration puts them.
  const std::string logs = data_.Path() + "/logs";
  std::filesystem::create_directories(logs);
  folder_.Write("qlxlogger.cfg", "[config]\nsave_dir = " + logs + "\n");
  std::vector<std::string> forced = wrong;
  forced.push_back("--force");
  RunResult accepted = Run(forced);
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_THAT(accepted.err, HasSubstr("never read serial WRONG"));
  EXPECT_FALSE(std::filesystem::is_empty(logs));
  EXPECT_EQ(Texts("PTRobot_SetRoboticDrive").size(), 2u);

  RunResult matching = Run({"robot", "assign", "0x10000", "e", "QXS00E1037", "0", "1"});
  EXPECT_EQ(matching.exitCode, 0) << matching.err;
  EXPECT_THAT(matching.err, ::testing::Not(HasSubstr("warning")));
}

TEST_F(HostRobot, PublishPutsBothDiscsOfATwoDiscJobInTheOutputBin) {
  RunResult result = Run({"publish", TwoDiscJob(), "--size", "100KiB", "--burn-seconds", "0"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Published 2 discs, 120.0 KiB in 2 files"));
  // Disc 1 on robot 0x10000, disc 2 on robot 0x20000, each through its
  // first drive: blank from the input bin, printer, label, output bin. The
  // robots work at the same time, so their calls come in either order.
  const auto output = std::to_string(sim::kLocationOutputBin);
  EXPECT_THAT(Texts("PTRobot_LoadDrive"),
              UnorderedElementsAre("PTRobot_LoadDrive(65536, 65860, 1, 0)",
                                   "PTRobot_LoadDrive(131072, 131398, 1, 0)"));
  EXPECT_THAT(Texts("PTRobot_AddMergeFields"),
              UnorderedElementsAre("PTRobot_AddMergeFields(65536, \"Disc 1 of 2\")",
                                   "PTRobot_AddMergeFields(131072, \"Disc 2 of 2\")"));
  EXPECT_THAT(Texts("PTRobot_UnLoadPrinter"),
              UnorderedElementsAre("PTRobot_UnLoadPrinter(65536, " + output + ")",
                                   "PTRobot_UnLoadPrinter(131072, " + output + ")"));
}

TEST_F(HostRobot, PublishOnTheXpPathRunsEachRobotInAnAgentOfItsOwn) {
  if (!XpPathAvailable()) GTEST_SKIP() << "this Windows chooses the direct path";
  RunResult result = RunOnXp({"publish", TwoDiscJob(), "--size", "100KiB", "--burn-seconds", "0",
                              "--xp", "--robot", "0x10000", "--robot", "0x20000"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("one agent per robot"));
  const auto unloads = sim::Calls(journal_, "PTRobot_UnLoadPrinter");
  ASSERT_EQ(unloads.size(), 2u);
  EXPECT_THAT((std::vector<std::string>{unloads[0].Args()[0], unloads[1].Args()[0]}),
              UnorderedElementsAre("65536", "131072"));
  EXPECT_NE(unloads[0].pid, unloads[1].pid);
  // The agents started their own vendor library; the host never did.
  EXPECT_EQ(sim::Calls(journal_, "PTRobot_Initialize").size(), 2u);
}

TEST_F(HostRobot, ARobotGivenTwiceIsOneRobot) {
  RunResult result = Run({"publish", TwoDiscJob(), "--size", "100KiB", "--burn-seconds", "0",
                          "--robot", "0x10000", "--robot", "65536"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Publishing on 1 robot,"));
  // One robot: both discs are loaded into its drives, once each.
  const auto loads = Texts("PTRobot_LoadDrive");
  ASSERT_EQ(loads.size(), 2u);
  for (const auto& load : loads)
    EXPECT_THAT(load, ::testing::StartsWith("PTRobot_LoadDrive(65536, "));
}

TEST_F(HostRobot, PublishRefusesAJobTheInputBinsCannotFeedBeforeTheFirstMove) {
  RunResult result = Run(
      {"publish", TwoDiscJob(), "--size", "100KiB", "--burn-seconds", "0", "--robot", "0x10000"},
      {{"QLX_SIM_INPUT_DISCS", "1"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("the input bins hold 1 blank disc and the job needs 2"));
  EXPECT_THAT(Texts("PTRobot_LoadDrive"), IsEmpty());
}

}  // namespace
}  // namespace qlx::host::test
