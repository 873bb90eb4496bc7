#pragma once
// One command at a time per robot: a lock per robot handle in the user's
// private run-time folder, held for the length of a command that moves
// discs (publish, robot actions), so two commands never move discs of one
// robot at once. Released when the object goes or the process ends.
#include <cstdint>
#include <memory>
#include <vector>

#include "host/Format.h"
#include "platform/file_lock.h"

namespace qlx::host {

class RobotLocks {
 public:
  // Locks every robot of `robots`. When another command holds one: with
  // `wait` says so on standard error and waits (an interrupt ends the wait
  // with JobError); without, throws JobError at once.
  RobotLocks(const std::vector<int32_t>& robots, bool wait, const Console& console);

 private:
  std::vector<std::unique_ptr<platform::FileLock>> locks_;
};

}  // namespace qlx::host
