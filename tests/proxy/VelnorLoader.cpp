/*
 * Looks each export of a loaded Velnor.dll up by name into a VelnorApi table; VelnorLibrary loads
 * by path and fills its table in its constructor.
 */
#include "VelnorLoader.h"

namespace qlx::proxytest {

VelnorApi ResolveVelnor(platform::LibraryHandle library) {
  VelnorApi api;
  // A null library yields the default table, every pointer null.
  if (library == nullptr) return api;
#define VELNOR_RESOLVE(Name, Params, Args) \
  api.Name = reinterpret_cast<PFN_##Name>(platform::FindExport(library, #Name));
  PTROBOT_FUNCTIONS(VELNOR_RESOLVE)
#undef VELNOR_RESOLVE
  api.PTRobot_InitializeEx = reinterpret_cast<decltype(api.PTRobot_InitializeEx)>(
      platform::FindExport(library, "PTRobot_InitializeEx"));
  api.PTRobot_DestroyEx = reinterpret_cast<decltype(api.PTRobot_DestroyEx)>(
      platform::FindExport(library, "PTRobot_DestroyEx"));
  return api;
}

// handle_ is declared before api_, so it is set first; reversing them would resolve from an unset
// handle.
VelnorLibrary::VelnorLibrary(const std::string& path)
    : handle_(platform::LoadLibraryAt(path)), api_(ResolveVelnor(handle_)) {}

}  // namespace qlx::proxytest
