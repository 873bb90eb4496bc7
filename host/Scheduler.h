#pragma once
// The publishing scheduler: every drive of every robot works on its own disc
// at once. A disc's steps (blank from the input bin into a drive, burn, drive
// to printer, label, printer to output bin) each wait only for the resource
// they need: the drive, the robot's one arm for every move, its one printer
// from the move in to the move out. A failed step sends the disc to the
// reject bin and the disc is tried again on another drive.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/Robots.h"

namespace qlx::host {

// Where a disc is. The states of a move (kLoading, kToPrinter, kToOutput)
// are recorded before it begins, so a job stopped during a move knows both
// places the disc may be in.
enum class DiscState {
  kWaiting,
  kLoading,
  kInDrive,
  kToPrinter,
  kInPrinter,
  kToOutput,
  kPublished,
  kNotMade
};

// "waiting", "in drive", ... as the journal and the JSON output spell it.
const char* DiscStateName(DiscState state);
// The state named by DiscStateName; false for an unknown name.
bool DiscStateByName(const std::string& name, DiscState& state);

// One disc of the job as the scheduler keeps it.
struct DiscRecord {
  int32_t number = 0;  // "Disc <number> of <count>", 1-based
  int32_t planIndex = 0;
  int64_t files = 0;
  uint64_t size = 0;
  DiscState state = DiscState::kWaiting;
  int32_t rejects = 0;  // times the disc went to the reject bin
  int32_t robot = 0;    // where it was (last) made
  int32_t drive = 0;
  int64_t startMs = 0;  // wall clock, ms since 1970; 0 when not started
  int64_t endMs = 0;
  std::string lastError;
};

// A robot of the job and the drives it lends to it.
struct Station {
  int32_t robot = 0;
  std::vector<int32_t> drives;
  bool hasRejectBin = true;
};

struct ScheduleOptions {
  std::chrono::milliseconds burnTime{200};
  int32_t retries = 2;    // extra attempts per disc after a failure
  std::string label;      // label template file printed with the disc's name
  int32_t discCount = 0;  // the M of "Disc N of M"
};

// What the scheduler tells as discs move. Called from the drives' threads,
// one call at a time.
class PublishObserver {
 public:
  virtual ~PublishObserver() = default;
  // The disc's state, robot, drive or times changed.
  virtual void OnDiscChanged(const DiscRecord& disc) = 0;
  // The drive began `step` ("load", "burn", "print", "output", "reject")
  // on the disc.
  virtual void OnStep(const DiscRecord& disc, int32_t drive, const char* step) = 0;
  // Something failed: a disc's step, a drive taken out, a robot stopped.
  virtual void OnProblem(const std::string& text) = 0;
  // True when no further disc may start (as after an interrupt). Any thread.
  virtual bool WantsStop() const { return false; }
};

class Scheduler {
 public:
  Scheduler(const RobotSession& session, std::vector<Station> stations, ScheduleOptions options,
            PublishObserver& observer);

  // Publishes the discs still waiting in `discs` and returns when each is
  // published or not made, no drive can take one, or an interrupt or the
  // observer asked to stop (discs under way then keep their state). Never throws for a failed
  // robot call.
  void Run(std::vector<DiscRecord>& discs);

 private:
  struct Impl;
  const RobotSession& session_;
  std::vector<Station> stations_;
  ScheduleOptions options_;
  PublishObserver& observer_;
};

}  // namespace qlx::host
