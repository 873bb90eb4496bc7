#pragma once
// Exclusive locks between processes, held on a file for as long as the lock
// object lives, and released by the system when the process ends however it
// ends. Used to keep two commands off one robot and two runs off one job.
#include <string>

namespace qlx::platform {

enum class LockResult {
  kLocked,   // this object holds the lock now
  kBusy,     // another holder has it
  kMissing,  // no file at the path (when it must exist)
  kRefused,  // the file is not this user's own regular file, or cannot be opened
};

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Tries once to lock the file at `path` without waiting. With `create` the
  // file is made (owner only) when missing. Links are never followed, and a
  // file of another user is refused, so nobody can plant one.
  LockResult TryLock(const std::string& path, bool create);
  // Whether another holder has the lock on the existing file at `path`;
  // false when it is free or cannot be examined. Leaves nothing held.
  static bool IsHeldElsewhere(const std::string& path);
  void Unlock();
  bool Held() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
};

// The current user's private run-time folder for `name` ("<runtime>/<name>"
// with XDG_RUNTIME_DIR when it is private, else "/tmp/<name>-<uid>"), made
// when missing. False when it cannot be made or is not private to the user.
bool PrivateRuntimeFolder(const std::string& name, std::string& folder);

}  // namespace qlx::platform
