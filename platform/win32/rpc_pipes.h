#pragma once
// Internals shared by the client and server halves of the local RPC run time
// on Windows: message-mode named pipes "\\.\pipe\<endpoint>", who may use
// them, and the functions of Windows Vista and later, found at run time so
// that the same binaries load on Windows XP.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rpc_wire.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform::win32 {

// "\\.\pipe\" followed by the endpoint's plain name.
std::wstring PipePath(const std::string& endpointName);

// A security descriptor that lets only this process's user, and only from
// this machine, open a pipe or kernel object. Built once; null when it could
// not be built (the object then is not made at all).
const SECURITY_ATTRIBUTES* SameUserOnly();

// True when process `pid` runs as this process's user.
bool ProcessRunsAsOurUser(DWORD pid);

// The access list of the object behind `handle` (opened with read-control
// access) in descriptor string form; false when it cannot be read.
bool AccessListOf(HANDLE handle, std::string& text);
// This process's user in SID string form; false when it cannot be read.
bool OwnUserText(std::string& text);

// GetNamedPipeClientProcessId / GetNamedPipeServerProcessId: false when the
// system lacks them (Windows XP) or the call fails.
bool PipeClientProcessId(HANDLE pipe, DWORD& pid);
bool PipeServerProcessId(HANDLE pipe, DWORD& pid);
// True when the system has those functions.
bool HasPipeProcessIds();

// Overlapped reads and writes whose end is waited for on the spot, one at a
// time, on an event of their own (its low bit set in the operation keeps the
// completion out of a completion port). One per connection or thread.
class WaitedIo {
 public:
  WaitedIo();
  ~WaitedIo();
  WaitedIo(const WaitedIo&) = delete;
  WaitedIo& operator=(const WaitedIo&) = delete;
  bool Ready() const { return event_ != nullptr; }
  // Writes or reads one message on `pipe`; waits up to `timeoutMs` (INFINITE
  // for no limit). Returns ERROR_SUCCESS, ERROR_MORE_DATA (a read whose
  // message is longer than `size`), WAIT_TIMEOUT (the operation was
  // cancelled: nothing was transferred), or the failure.
  DWORD Write(HANDLE pipe, const void* data, DWORD size, DWORD timeoutMs);
  DWORD Read(HANDLE pipe, void* data, DWORD size, DWORD timeoutMs, DWORD& received);

 private:
  DWORD Finish(HANDLE pipe, BOOL started, DWORD timeoutMs, DWORD& transferred);
  HANDLE event_;
  OVERLAPPED io_;
};

}  // namespace qlx::platform::win32
