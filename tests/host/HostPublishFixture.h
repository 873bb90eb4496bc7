#pragma once
// The publishing cases' fixture: a copied program folder, the robot
// simulator's journal and the discs it shows in the output bins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HostRunner.h"
#include "sim/robot/SimJournal.h"
#include "sim/robot/SimRobot.h"
#include "tests/support/BackgroundProgram.h"

namespace qlx::host::test {

// A qlxhost started in the background, in a process group of its own (on
// Windows a job), for cases that kill or signal it halfway.
class BackgroundHost {
 public:
  BackgroundHost(const HostFolder& folder, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env)
      : errPath_(folder.File(".background-err")),
        program_(folder.Prepared(args, env), {false, false, errPath_, -1}) {}

  // Ends the whole group, as a crash of the machine would.
  void Kill() { program_.Kill(); }
  // Sends `signal` to the program itself (POSIX only).
  void Signal(int signal) { program_.Signal(signal); }
  // Exit code, or -1 when a signal ended it or it outlived the bound.
  int Wait() {
    const qlx::testsupport::Ending ending = program_.WaitForExit(60000);
    if (!ending.ended) program_.Kill();
    return ending.exited ? ending.exitCode : -1;
  }
  std::string Err() const { return ReadFile(errPath_); }

 private:
  std::string errPath_;
  qlx::testsupport::BackgroundProgram program_;
};

// Waits (bounded) until `done` holds; true when it did.
template <typename Condition>
bool WaitFor(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class HostPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Dravent.dll", "PTRobot.dll", "Partivo.dll"}) {
      if (!std::filesystem::exists(std::string(QLX_BIN_DIR) + "/" + name))
        GTEST_SKIP() << name << " is not built";
    }
    journal_ = data_.Path() + "/journal.txt";
    // A private run-time folder of the case's own: the robot locks live
    // there (on Windows they live in the user's profile instead, so the
    // build runs these cases one at a time there).
    std::filesystem::create_directories(data_.Path() + "/run");
    std::filesystem::permissions(data_.Path() + "/run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(data_.Path() + "/tmp");
    env_ = {{"QLX_SIM_ROBOTS", "2"},
            {"QLX_SIM_JOURNAL", journal_},
            {"XDG_RUNTIME_DIR", data_.Path() + "/run"},
            {"TMPDIR", data_.Path() + "/tmp"},
            {"TMP", Native(data_.Path() + "/tmp")},
            {"TEMP", Native(data_.Path() + "/tmp")}};
  }

  // The simulator's station in a file every process of the case shares, as
  // real robots are shared: what one run leaves in a drive, the next finds.
  void ShareStation() { env_["QLX_SIM_STATE"] = data_.Path() + "/station.state"; }

  // Moves the simulator made (each journaled when it ends) against the move
  // calls that succeeded: equal when no disc was left in an arm.
  size_t MovesMade() const { return sim::DiscEvents(journal_, "move").size(); }
  size_t MoveCalls() const {
    size_t calls = 0;
    for (const char* function : {"PTRobot_LoadDrive", "PTRobot_LoadPrinterFromDrive",
                                 "PTRobot_UnLoadPrinter", "PTRobot_UnLoadDrive"}) {
      calls += Calls(function).size();
    }
    return calls;
  }

  std::map<std::string, std::string> Env(const std::map<std::string, std::string>& extra) const {
    auto env = env_;
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
  }
  RunResult Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& extra = {}) const {
    return folder_.Run(args, Env(extra));
  }

  // A job of `discs` discs: one 60 KiB file each, on discs of 100 KiB.
  std::string Job(int discs) const {
    for (int i = 1; i <= discs; ++i) {
      data_.MakeFile("job/file" + std::to_string(100 + i) + ".bin", 60 * 1024);
    }
    return data_.Path() + "/job";
  }
  std::vector<std::string> PublishArgs(int discs, const std::vector<std::string>& more) const {
    std::vector<std::string> args{"publish", Job(discs), "--size", "100KiB"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::vector<sim::JournalCall> Calls(const std::string& function) const {
    return sim::Calls(journal_, function);
  }
  // Discs the simulator put in an output bin, by label ("Disc 3 of 8"),
  // over every run so far: each robot's label merge names the disc it next
  // prints, and the disc's move to the output bin counts once it ended.
  std::multiset<std::string> DiscsInOutputBin() const {
    std::map<std::string, std::string> nextLabel;            // robot -> merged label
    std::map<std::pair<int32_t, int>, std::string> labelOf;  // printed disc -> label
    std::multiset<std::string> output;
    std::ifstream in(journal_);
    for (std::string line; std::getline(in, line);) {
      sim::JournalCall call;
      sim::DiscEvent event;
      if (sim::ParseJournalLine(line, call) && call.function == "PTRobot_AddMergeFields") {
        nextLabel[call.Args()[0]] = call.Args()[1];
      } else if (sim::ParseDiscEvent(line, event) && event.kind == "print") {
        labelOf[{event.robot, event.disc}] = nextLabel[std::to_string(event.robot)];
      } else if (sim::ParseDiscEvent(line, event) && event.to == "output") {
        output.insert(labelOf[{event.robot, event.disc}]);
      }
    }
    return output;
  }
  size_t OutputUnloads() const { return DiscsInOutputBin().size(); }
  std::string JobFile(const std::string& name) const {
    return folder_.File("Jobs/" + name + ".qlxjob");
  }

  HostFolder folder_;
  TempFolder data_;
  std::string journal_;
  std::map<std::string, std::string> env_;
};

inline std::multiset<std::string> AllLabels(int discs) {
  std::multiset<std::string> labels;
  for (int i = 1; i <= discs; ++i) {
    labels.insert("\"Disc " + std::to_string(i) + " of " + std::to_string(discs) + "\"");
  }
  return labels;
}

// Moves of each disc, in the order they ended, by robot and disc number.
inline std::map<std::pair<int32_t, int>, std::vector<sim::DiscEvent>> MovesByDisc(
    const std::vector<sim::DiscEvent>& moves) {
  std::map<std::pair<int32_t, int>, std::vector<sim::DiscEvent>> discs;
  for (const auto& move : moves) discs[{move.robot, move.disc}].push_back(move);
  return discs;
}

}  // namespace qlx::host::test
