#pragma once
// A fresh folder under the system's temporary folder, removed with its
// contents, folders a case made unreadable included.
#include <cstdint>
#include <string>

namespace qlx::testsupport {

// Who must be able to reach the folder.
enum class Reach {
  Owner,    // the test's own user only
  AnyUser,  // also a child that gave up its rights (RunsUnprivileged): the
            // folder lies below folders everyone may enter
};

class TempFolder {
 public:
  // Names the folder `stem` (UTF-8) followed by random characters; the name is never
  // one that already exists. Throws std::runtime_error when no folder can be made.
  explicit TempFolder(const std::string& stem, Reach reach = Reach::Owner);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // UTF-8, with "/" between names on every system.
  const std::string& Path() const { return path_; }
  // Path of a file inside the folder ("/" joins them on every system).
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return File(name); }

  // Creates `relative` and its folders with `size` bytes (sparse where the
  // file system allows); returns its path.
  std::string MakeFile(const std::string& relative, uint64_t size) const;
  // Creates `relative` and its folders holding `text`; returns its path.
  std::string Write(const std::string& relative, const std::string& text) const;

 private:
  std::string path_;
};

}  // namespace qlx::testsupport
