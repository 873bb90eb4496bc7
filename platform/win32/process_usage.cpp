/*
 * Measures the current process's CPU time, thread count and handle count. CPU time is the sum of
 * kernel and user time from GetProcessTimes. The thread count comes from a toolhelp snapshot of
 * the whole system's threads, filtered by owner. The handle count comes from the system-wide
 * handle table, fetched through NtQuerySystemInformation found in ntdll, by counting the entries
 * whose owner is this process. Each function returns 0 when its query fails.
 */
#include "platform/process_usage.h"

#include "platform/win32/windows_api.h"

// Needs <windows.h> first.
#include <tlhelp32.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qlx::platform {
namespace {

constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// The layout NtQuerySystemInformation gives for kSystemHandleInformation.
struct HandleEntry {
  ULONG ownerProcessId;
  BYTE objectType;
  BYTE flags;
  USHORT value;
  void* object;
  ULONG access;
};
// Only used for the offset of the first entry; the count and the entries are copied out of the
// byte buffer.
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};

double Seconds(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // For example, 15,000,000 ticks give 1.5 seconds.
  return static_cast<double>(ticks) / 1e7;  // 100 ns ticks
}

}  // namespace

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return Seconds(kernel) + Seconds(user);
}

uint32_t ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  uint32_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  // The snapshot holds every process's threads, so only entries owned by this process are counted.
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ++count;
  CloseHandle(snapshot);
  return count;
}

// The system's table of every process's handles, whose entries name their
// process (GetProcessHandleCount is not answered everywhere).
uint32_t ProcessHandleCount() {
  using QueryFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  // Looked up once; without the export every call returns 0.
  static const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return 0;
  std::vector<unsigned char> table(1 << 16);
  ULONG needed = 0;
  LONG status;
  while ((status = query(kSystemHandleInformation, table.data(), static_cast<ULONG>(table.size()),
                         &needed)) == kInfoLengthMismatch) {
    if (table.size() >= (1u << 30)) return 0;
    // The buffer doubles, or grows to the reported need plus 4096 if that is larger; 65536 bytes
    // with 200000 needed becomes 204096. At 1 GiB it gives up.
    table.resize(std::max<size_t>(table.size() * 2, needed + 4096));
  }
  // Any negative status is a failure.
  if (status < 0) return 0;
  ULONG entries = 0;
  std::memcpy(&entries, table.data(), sizeof entries);
  const size_t first = offsetof(HandleTable, entries);
  const DWORD self = GetCurrentProcessId();
  uint32_t count = 0;
  // Entries past the end of the buffer are never read, even when the count claims more.
  for (ULONG i = 0; i < entries && first + (i + 1) * sizeof(HandleEntry) <= table.size(); ++i) {
    HandleEntry entry;
    std::memcpy(&entry, table.data() + first + i * sizeof entry, sizeof entry);
    if (entry.ownerProcessId == self) ++count;
  }
  return count;
}

}  // namespace qlx::platform
