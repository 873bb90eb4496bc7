#include "sim/robot/SimStation.h"

#include <cstring>
#include <thread>

namespace qlx::sim {
namespace {

constexpr char kMagic[8] = {'Q', 'L', 'X', 'S', 'T', 'A', 'T', 'E'};
constexpr uint32_t kVersion = 1;

// Bytes of the state file that stand for locks.
constexpr uint64_t kStateByte = 0;
constexpr uint64_t kUsersByte = 1;  // shared by every process using the file
uint64_t ArmByte(int robot) { return 16 + 2 * static_cast<uint64_t>(robot); }
uint64_t PrinterByte(int robot) { return ArmByte(robot) + 1; }

constexpr std::chrono::milliseconds kStateWaitLimit{30000};

// Long enough for any queue of callers a station has; a caller never waits
// for ever on a peer that froze while holding the arm.
std::chrono::milliseconds PartWaitLimit(const SimConfig& config) {
  return std::chrono::minutes(5) + 2 * std::chrono::milliseconds(config.moveMs + config.printMs);
}

void Mix(uint64_t& hash, int64_t value) {
  for (int i = 0; i < 8; ++i) {
    hash ^= static_cast<uint64_t>(value >> (8 * i)) & 0xff;
    hash *= 1099511628211ull;
  }
}

}  // namespace

std::vector<RobotHandles> StationHandles(const SimConfig& config) {
  std::vector<RobotHandles> robots;
  for (int r = 0; r < config.robots; ++r) {
    RobotHandles robot;
    robot.robot = config.robotHandles.empty() ? RobotHandle(r) : config.robotHandles[r];
    if (config.driveLists.empty()) {
      for (int d = 0; d < config.drives; ++d) {
        robot.drives.push_back(DriveHandle(r, d, config.drives));
      }
    } else if (config.driveLists.count(robot.robot)) {
      robot.drives = config.driveLists.at(robot.robot);
    }
    robots.push_back(robot);
  }
  return robots;
}

uint64_t StationLayout(const SimConfig& config) {
  uint64_t hash = 14695981039346656037ull;
  for (const RobotHandles& robot : StationHandles(config)) {
    Mix(hash, robot.robot);
    Mix(hash, static_cast<int64_t>(robot.drives.size()));
    for (const int32_t drive : robot.drives) Mix(hash, drive);
  }
  Mix(hash, config.inputDiscs);
  Mix(hash, config.binCapacity);
  return hash;
}

void PartLock::Bind(platform::SharedFile* file, uint64_t byte, std::chrono::milliseconds limit) {
  file_ = file;
  byte_ = byte;
  limit_ = limit;
}

// The threads of this process queue on the mutex; its holder alone asks
// other processes, polling, since the file's locks cannot wait with a limit.
bool PartLock::TryLockFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!threads_.try_lock_until(deadline)) return false;
  auto pause = std::chrono::microseconds(20);
  while (file_ != nullptr && !file_->TryLock(byte_, true)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      threads_.unlock();
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
  return true;
}

void PartLock::lock() {
  if (!TryLockFor(limit_)) throw StationBusy{};
}

void PartLock::unlock() {
  if (file_ != nullptr) file_->Unlock(byte_);
  threads_.unlock();
}

std::string Station::StatePath(const SimConfig& config, std::string& error) {
  if (config.state.has_value()) return *config.state;
  const std::string folder = platform::UserRuntimeFolder("qlx-sim", error);
  return folder.empty() ? std::string() : folder + "/station.state";
}

std::unique_ptr<Station> Station::Open(const SimConfig& config, std::string& error) {
  std::unique_ptr<Station> station(new Station);
  const bool ownState = config.state.has_value() && config.state->empty();
  const std::string path = ownState ? std::string() : StatePath(config, error);
  if (!ownState && path.empty()) return nullptr;
  if (ownState) {
    station->state_ =
        static_cast<StationState*>(platform::AllocateZeroedPages(sizeof(StationState)));
    if (station->state_ == nullptr) {
      error = "no memory for the station's state";
      return nullptr;
    }
  } else {
    station->file_ = platform::SharedFile::Open(path, sizeof(StationState), error);
    if (station->file_ == nullptr) {
      error = "state file " + error;
      return nullptr;
    }
    station->state_ = static_cast<StationState*>(station->file_->Memory());
  }
  platform::SharedFile* file = station->file_.get();
  station->lock_.Bind(file, kStateByte, kStateWaitLimit);
  for (int r = 0; r < kMaxRobots; ++r) {
    station->arms_[r].Bind(file, ArmByte(r), PartWaitLimit(config));
    station->printers_[r].Bind(file, PrinterByte(r), PartWaitLimit(config));
  }
  if (ownState) {
    station->Reset(config);
  } else if (!station->Attach(config, path, error)) {
    return nullptr;
  }
  return station;
}

// A new file is set up; one made for another station only when no other
// process uses it.
bool Station::Attach(const SimConfig& config, const std::string& path, std::string& error) {
  try {
    std::lock_guard<PartLock> hold(lock_);
    const bool fresh = std::memcmp(state_->magic, kMagic, sizeof kMagic) != 0;
    const bool same =
        !fresh && state_->version == kVersion && state_->layout == StationLayout(config);
    if (!same && !fresh && !file_->TryLock(kUsersByte, true)) {
      error = "state file " + path +
              " is in use for other robots, drives or bins; end those processes, or give "
              "another state file";
      return false;
    }
    if (!same) Reset(config);
    file_->TryLock(kUsersByte, false);  // held while this process lives
    return true;
  } catch (const StationBusy&) {
    error = "state file " + path + " stays locked by another process";
    return false;
  }
}

// Full input bins and empty everything else. Only the counts of the bins
// are written, so that the pages of their discs stay untouched.
void Station::Reset(const SimConfig& config) {
  std::memset(state_->magic, 0, sizeof state_->magic);
  for (int r = 0; r < kMaxRobots; ++r) {
    StationRobot& robot = state_->robots[r];
    std::memset(&robot, 0, offsetof(StationRobot, input));
    robot.inputBlanks = config.inputDiscs;
    robot.input.count = 0;
    robot.output.count = 0;
    robot.reject.count = 0;
  }
  state_->version = kVersion;
  state_->layout = StationLayout(config);
  state_->lastDiscId = 0;
  std::memcpy(state_->magic, kMagic, sizeof kMagic);
}

Station::~Station() {
  if (file_ == nullptr) platform::FreeZeroedPages(state_, sizeof(StationState));
}

}  // namespace qlx::sim
