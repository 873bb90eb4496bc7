/*
 * Takes one file lock per robot handle in the private run-time folder, going through the handles
 * sorted and without duplicates so every command locks in the same order. A busy lock is retried
 * every 100 ms when waiting is allowed. Otherwise, on an interrupt, or on any other lock failure,
 * JobError is thrown. The locks taken are kept in locks_.
 */
#include "host/RobotLocks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/Cli.h"
#include "host/Robots.h"
#include "platform/console.h"

namespace qlx::host {

namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(100);

std::string LockPath(const std::string& folder, int32_t robot) {
  // Robot 65536 gives "<folder>/robot-0x00010000.lock", since HandleText prints eight hex digits.
  return folder + "/robot-" + HandleText(robot) + ".lock";
}

}  // namespace

RobotLocks::RobotLocks(const std::vector<int32_t>& robots, bool wait, const Console& console) {
  std::string folder;
  if (!platform::PrivateRuntimeFolder("qlxhost", folder)) {
    throw JobError("cannot make the private run-time folder " + folder + " for the robot locks");
  }
  std::vector<int32_t> sorted = robots;  // one order for every command: no two wait on each other
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (int32_t robot : sorted) {
    auto lock = std::make_unique<platform::FileLock>();
    // Makes the waiting message appear only on the first busy result for this robot.
    bool told = false;
    for (;;) {
      const platform::LockResult result = lock->TryLock(LockPath(folder, robot), true);
      if (result == platform::LockResult::kLocked) break;
      const std::string who =
          "robot " + HandleText(robot) + " is in use by another qlxhost command";
      // Only kBusy is retried; any other non-locked result ends the constructor.
      if (result != platform::LockResult::kBusy) {
        throw JobError("cannot lock robot " + HandleText(robot) + " (" + LockPath(folder, robot) +
                       ")");
      }
      if (!wait) throw JobError(who + " (--no-wait given)");
      if (platform::InterruptRequested()) throw JobError("interrupted while waiting: " + who);
      if (!told) console.Err() << "qlxhost: " << who << "; waiting for it to finish...\n";
      told = true;
      std::this_thread::sleep_for(kRetryInterval);
    }
    locks_.push_back(std::move(lock));
  }
}

}  // namespace qlx::host
