#pragma once
// Where a station's discs are: bins, drives, printer and arm, with the locks
// of its parts. The state lives in this process, or in a state file that
// every process with the same `state` setting maps, so that the robots keep
// their discs across processes and one robot's arm is used by one caller of
// any process at a time. The system drops a dead process's locks.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shared_file.h"
#include "sim/robot/SimConfig.h"
#include "sim/robot/SimRobot.h"

namespace qlx::sim {

// Discs are numbered from 1 when taken blank from an input bin; 0 is none.
constexpr int kStackCapacity = 100000;  // the largest bin the settings allow

struct DiscStack {
  int32_t count;
  int32_t discs[kStackCapacity];  // top last
};

struct StationDrive {
  int32_t disc;
  int32_t trayOpen;
};

struct StationRobot {
  int32_t inputBlanks;
  int32_t printerDisc;
  int32_t printed;
  // A disc on its way, where it came from (drive index, or -1 and a
  // location) and when it left.
  int32_t armDisc;
  int32_t armFromDrive;
  int32_t armFromLocation;
  int64_t armStartUs;
  StationDrive drives[kMaxDrives];
  DiscStack input;  // discs put back on top of the blanks
  DiscStack output;
  DiscStack reject;
};

struct StationState {
  char magic[8];
  uint32_t version;
  uint32_t reserved;
  uint64_t layout;  // robots, drives and bins it was made for
  int32_t lastDiscId;
  int32_t reserved2;
  StationRobot robots[kMaxRobots];
};

// The station is busy beyond what any caller waits for (a peer froze while
// holding a lock): the vendor call gives kErrRobotBusy.
struct StationBusy {};

// A lock of one part of the station for the threads of this process and,
// with a state file, for other processes (a byte of the file). Lock() waits
// up to its limit, then throws StationBusy; TryLockFor() gives false instead.
class PartLock {
 public:
  void Bind(platform::SharedFile* file, uint64_t byte, std::chrono::milliseconds limit);
  bool TryLockFor(std::chrono::milliseconds limit);
  std::chrono::milliseconds Limit() const { return limit_; }
  void lock();
  void unlock();

 private:
  std::timed_mutex threads_;
  platform::SharedFile* file_ = nullptr;
  uint64_t byte_ = 0;
  std::chrono::milliseconds limit_{30000};
};

class Station {
 public:
  // The station of `config`: in this process when its state setting is
  // empty, else in the state file (by default in the user's run-time folder).
  // Null, with `error`, when the file cannot be used.
  static std::unique_ptr<Station> Open(const SimConfig& config, std::string& error);
  ~Station();

  StationState& State() { return *state_; }
  StationRobot& Robot(int index) { return state_->robots[index]; }
  PartLock& Lock() { return lock_; }  // every read or change of the state
  PartLock& Arm(int robot) { return arms_[robot]; }
  PartLock& Printer(int robot) { return printers_[robot]; }

  // The state file's path (by default), or an error.
  static std::string StatePath(const SimConfig& config, std::string& error);

 private:
  Station() = default;
  bool Attach(const SimConfig& config, const std::string& path, std::string& error);
  void Reset(const SimConfig& config);

  std::unique_ptr<platform::SharedFile> file_;
  StationState* state_ = nullptr;  // in file_ or in pages of this process
  PartLock lock_;
  PartLock arms_[kMaxRobots];
  PartLock printers_[kMaxRobots];
};

// The robots of `config` with their drive handles, in order.
struct RobotHandles {
  int32_t robot;
  std::vector<int32_t> drives;
};
std::vector<RobotHandles> StationHandles(const SimConfig& config);

// What a station is made of, as a number: a state file made for other
// robots, drives or bins is not used as it is.
uint64_t StationLayout(const SimConfig& config);

}  // namespace qlx::sim
