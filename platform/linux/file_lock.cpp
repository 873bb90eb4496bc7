/*
 * Takes exclusive, non-blocking flock locks on regular files owned by the current user, and finds
 * a private per-user folder for them. A FileLock holds at most one open descriptor, and closing it
 * releases the lock, so TryLock first drops any lock it already holds.
 */
#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qlx::platform {

namespace {

bool OwnRegularFile(int handle) {
  struct stat info {};
  return fstat(handle, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

FileLock::~FileLock() { Unlock(); }

LockResult FileLock::TryLock(const std::string& path, bool create) {
  Unlock();
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  const int handle = open(path.c_str(), flags, 0600);
  // A missing file reports kMissing; any other open failure reports kRefused.
  if (handle < 0) return errno == ENOENT ? LockResult::kMissing : LockResult::kRefused;
  if (!OwnRegularFile(handle)) {
    close(handle);
    return LockResult::kRefused;
  }
  if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    close(handle);
    return busy ? LockResult::kBusy : LockResult::kRefused;
  }
  handle_ = handle;
  return LockResult::kLocked;
}

bool FileLock::IsHeldElsewhere(const std::string& path) {
  const int handle = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) return false;
  // Only a conflicting exclusive lock makes a shared one fail; a missing file or any other failure
  // counts as not held.
  const bool held = flock(handle, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(handle);
  return held;
}

void FileLock::Unlock() {
  if (handle_ < 0) return;
  close(handle_);  // ends the lock
  handle_ = -1;
}

bool PrivateRuntimeFolder(const std::string& name, std::string& folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
    folder = std::string(runtime) + "/" + name;
  } else {
    // Without a usable private XDG_RUNTIME_DIR, falls back to a /tmp folder named with the
    // effective user id, e.g. /tmp/name-1000.
    folder = "/tmp/" + name + "-" + std::to_string(geteuid());
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsPrivateFolder(folder);
}

}  // namespace qlx::platform
