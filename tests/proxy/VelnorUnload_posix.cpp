// Unloading a loaded Velnor.dll: dlclose runs its destructors, which end its
// agents.
#include <dlfcn.h>

#include "VelnorLoader.h"

namespace qlx::proxytest {

void VelnorLibrary::Unload() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  api_ = {};
}

}  // namespace qlx::proxytest
