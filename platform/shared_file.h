#pragma once
// A file that several processes map into memory to share one state, with
// byte locks that the system drops when the process holding them ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qlx::platform {

class SharedFile {
 public:
  // Opens or creates (readable and writable by the user only) the file at
  // `path`, grows it to at least `size` bytes (new bytes read as zero) and
  // maps `size` bytes. Null, with `error` telling why, for a link at `path`,
  // anything but a regular file, a file of another user or one that others
  // may write: such a file may have been planted.
  static std::unique_ptr<SharedFile> Open(const std::string& path, size_t size, std::string& error);
  ~SharedFile();  // unmaps and closes; this process's locks on the file go
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  void* Memory() const { return memory_; }
  size_t Size() const { return size_; }

  // Locks byte `offset` of the file, shared or exclusive, without waiting;
  // false when another process holds a lock in the way. Locks belong to the
  // process, not the thread: a process never waits on its own locks, and
  // taking a lock it holds converts it.
  bool TryLock(uint64_t offset, bool exclusive);
  void Unlock(uint64_t offset);

 private:
  SharedFile(int descriptor, void* memory, size_t size);
  int descriptor_;
  void* memory_;
  size_t size_;
};

// Zeroed memory of `size` bytes whose pages are only taken when first
// written, for large state that is mostly never touched; null on failure.
void* AllocateZeroedPages(size_t size);
void FreeZeroedPages(void* memory, size_t size);

// The user's own folder for run-time files, `name` inside $XDG_RUNTIME_DIR
// when that is private to the user, else /tmp/<name>-<uid>; created when
// missing (mode 0700). Empty, with `error`, unless it is a folder of the
// user that nobody else may enter.
std::string UserRuntimeFolder(const std::string& name, std::string& error);

}  // namespace qlx::platform
