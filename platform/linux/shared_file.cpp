/*
 * Opens a file shared between processes, maps it and locks single bytes of it, and also hands out
 * zeroed private pages and a per-user run-time folder. SharedFile::Open refuses a link, a
 * non-regular file, another user's file or one that others may write, grows the file to at least
 * the requested size and maps it shared for reading and writing. The object owns both the
 * descriptor and the mapping and releases both in its destructor. Byte locks are POSIX record
 * locks that never wait.
 */
#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qlx::platform {
namespace {

// Reads errno, so it must run before any other call that could change it, giving for example
// "path: cannot open: No such file or directory".
std::string Why(const std::string& what, const std::string& path) {
  return path + ": " + what + ": " + std::strerror(errno);
}

// Ours, regular, one name, and nobody else may write it.
bool IsOwnFile(const struct stat& st, const std::string& path, std::string& error) {
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
  } else if (st.st_uid != geteuid()) {
    error = path + " belongs to another user";
  } else if ((st.st_mode & 022) != 0) {
    error = path + " may be written by other users";
  } else {
    return true;
  }
  return false;
}

bool LockByte(int descriptor, uint64_t offset, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  // F_SETLK never waits: a conflicting lock held by another process makes this return false at
  // once, while an interrupted call is retried.
  while (fcntl(descriptor, F_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

SharedFile::SharedFile(int descriptor, void* memory, size_t size)
    : descriptor_(descriptor), memory_(memory), size_(size) {}

std::unique_ptr<SharedFile> SharedFile::Open(const std::string& path, size_t size,
                                             std::string& error) {
  // O_NOFOLLOW makes a link at the last path component fail with ELOOP; the 0600 mode applies only
  // when the file is created here.
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    error = errno == ELOOP    ? path + " is a symbolic link"
            : errno == EISDIR ? path + " is not a regular file"
                              : Why("cannot open", path);
    return nullptr;
  }
  struct stat st;
  // Each later step runs only while error is empty, so the caller's error must come in empty.
  if (fstat(descriptor, &st) != 0) error = Why("cannot examine", path);
  // The file is only ever grown, never shrunk: a larger existing file keeps its size and only its
  // first `size` bytes are mapped.
  if (error.empty() && IsOwnFile(st, path, error) && static_cast<size_t>(st.st_size) < size &&
      ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
    error = Why("cannot grow", path);
  }
  void* memory = MAP_FAILED;
  if (error.empty()) {
    memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (memory == MAP_FAILED) error = Why("cannot map", path);
  }
  // On any failure the descriptor is closed; the mapping exists only when error is still empty, so
  // there is nothing to unmap.
  if (!error.empty()) {
    close(descriptor);
    return nullptr;
  }
  return std::unique_ptr<SharedFile>(new SharedFile(descriptor, memory, size));
}

SharedFile::~SharedFile() {
  munmap(memory_, size_);
  close(descriptor_);
}

bool SharedFile::TryLock(uint64_t offset, bool exclusive) {
  return LockByte(descriptor_, offset, exclusive ? F_WRLCK : F_RDLCK);
}

void SharedFile::Unlock(uint64_t offset) { LockByte(descriptor_, offset, F_UNLCK); }

void* AllocateZeroedPages(size_t size) {
  // Anonymous pages start zeroed; failure gives null instead of MAP_FAILED.
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void FreeZeroedPages(void* memory, size_t size) {
  // Null is accepted so that a failed AllocateZeroedPages result can be passed straight back.
  if (memory != nullptr) munmap(memory, size);
}

std::string UserRuntimeFolder(const std::string& name, std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  // The run-time folder is used only when it is absolute, a real folder and not a link (lstat),
  // owned by the effective user and with no group or other bits.
  const bool privateRuntime = runtime != nullptr && runtime[0] == '/' && lstat(runtime, &st) == 0 &&
                              S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                              (st.st_mode & 077) == 0;
  // For example "/run/user/1000/qlx" for name "qlx", or "/tmp/qlx-1000" for effective user 1000.
  const std::string folder = privateRuntime ? std::string(runtime) + "/" + name
                                            : "/tmp/" + name + "-" + std::to_string(geteuid());
  // An existing entry is tolerated here because the lstat check below refuses a link, a file or a
  // folder that is not private.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = Why("cannot create", folder);
    return {};
  }
  if (lstat(folder.c_str(), &st) != 0) {
    error = Why("cannot examine", folder);
    return {};
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    error = folder + " is not a folder of this user closed to others";
    return {};
  }
  return folder;
}

}  // namespace qlx::platform
