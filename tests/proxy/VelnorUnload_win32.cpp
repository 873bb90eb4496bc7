// Windows programs never unload Velnor.dll (the platform layer offers no
// unload): letting it go forgets its exports and keeps it loaded until the
// process ends, which ends its agents.
#include "VelnorLoader.h"

namespace qlx::proxytest {

void VelnorLibrary::Unload() {
  handle_ = nullptr;
  api_ = {};
}

}  // namespace qlx::proxytest
