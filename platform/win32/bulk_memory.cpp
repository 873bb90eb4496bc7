#include "platform/bulk_memory.h"

#include "platform/win32/windows_api.h"

namespace qlx::platform {

// Large pages need a privilege that ordinary users lack; committed pages of
// the normal size are zero-filled too.
void* AllocateBulkBlock(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeBulkBlock(void* block, size_t /*bytes*/) {
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace qlx::platform
