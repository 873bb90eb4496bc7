#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace qlx::testsupport {

namespace fs = std::filesystem;

namespace {

bool EveryoneEnters(const fs::path& folder) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    const fs::perms perms = fs::status(at, error).permissions();
    if (error || (perms & fs::perms::others_exec) == fs::perms::none) return false;
    if (at == at.parent_path()) break;
  }
  return true;
}

// The system's temporary folder, or for Reach::AnyUser, when a user without
// rights cannot get there (a TMPDIR inside a private home), the first shared
// one that such a user can enter.
fs::path BaseFolder(Reach reach) {
  const fs::path temp = fs::temp_directory_path();
  if (reach == Reach::Owner || EveryoneEnters(temp)) return temp;
  for (const char* shared : {"/tmp", "/var/tmp", "/dev/shm"})
    if (EveryoneEnters(shared)) return shared;
  throw std::runtime_error("no temporary folder that every user can enter");
}

}  // namespace

TempFolder::TempFolder(const std::string& stem, Reach reach) {
  const fs::path base = BaseFolder(reach);
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = base / fs::u8path(stem + std::to_string(random()));
    std::error_code error;
    // create_directory reports false for a name that exists: a folder some
    // other user planted under that name is never taken over.
    if (fs::create_directory(candidate, error)) path_ = candidate.generic_u8string();
  }
  if (path_.empty()) throw std::runtime_error("cannot make a temporary folder for " + stem);
  const fs::perms others = reach == Reach::AnyUser
                               ? fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec
                               : fs::perms::none;
  fs::permissions(fs::u8path(path_), fs::perms::owner_all | others);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Folders a case made unreadable must be opened again to be emptied.
  for (auto it = fs::recursive_directory_iterator(
           fs::u8path(path_), fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(fs::u8path(path_), ignored);
}

std::string TempFolder::MakeFile(const std::string& relative, uint64_t size) const {
  const fs::path path = fs::u8path(path_) / fs::u8path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
  return path.generic_u8string();
}

std::string TempFolder::Write(const std::string& relative, const std::string& text) const {
  const fs::path path = fs::u8path(path_) / fs::u8path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path.generic_u8string();
}

}  // namespace qlx::testsupport
