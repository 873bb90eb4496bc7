#pragma once
// File times and sizes of the Win32 API in the platform layer's units.
// Internal to the Windows backend.
#include <cstdint>

#include "platform/win32/windows_api.h"

namespace qlx::platform::win32 {

// 100-ns intervals between 1601-01-01 (the file-time epoch) and 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

inline int64_t MicrosecondsSince1970(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (static_cast<int64_t>(ticks) - kUnixEpochInFileTime) / 10;
}

inline int64_t NanosecondsSince1970(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (static_cast<int64_t>(ticks) - kUnixEpochInFileTime) * 100;
}

inline uint64_t SizeOf(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace qlx::platform::win32
