#pragma once
// Loads a copy of Velnor.dll by path and resolves its exports by name, the
// way the robot controller binds it.
#include <string>

#include "platform/library.h"
#include "proxy/VelnorApi.h"
#include "vendor/PTRobotApi.h"

namespace qlx::proxytest {

struct VelnorApi {
#define VELNOR_FIELD(Name, Params, Args) PFN_##Name Name = nullptr;
  PTROBOT_FUNCTIONS(VELNOR_FIELD)
#undef VELNOR_FIELD
  uint32_t(QLX_CALL* PTRobot_InitializeEx)(int32_t) = nullptr;
  uint32_t(QLX_CALL* PTRobot_DestroyEx)(int32_t) = nullptr;
};

// Every export of `library` by name; null where one is missing.
VelnorApi ResolveVelnor(platform::LibraryHandle library);

class VelnorLibrary {
 public:
  explicit VelnorLibrary(const std::string& path);
  ~VelnorLibrary() { Unload(); }
  VelnorLibrary(const VelnorLibrary&) = delete;
  VelnorLibrary& operator=(const VelnorLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  const VelnorApi& Api() const { return api_; }
  const VelnorApi* operator->() const { return &api_; }
  // Lets the library go. POSIX: dlclose, which ends the library's agents
  // before it returns. Windows: the platform layer unloads nothing, so the
  // library stays until the process ends (its agents with it).
  void Unload();

 private:
  platform::LibraryHandle handle_ = nullptr;
  VelnorApi api_;
};

// One call the simulated vendor library received, from its journal.
struct JournalEntry {
  int pid = 0;
  std::string function;   // "PTRobot_GetRobotInfo"
  std::string arguments;  // the text between the parentheses
};

}  // namespace qlx::proxytest
