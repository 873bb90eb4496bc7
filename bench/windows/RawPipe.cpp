/*
 * Implements the echo-pipe client. OpenPipe connects, retrying once if every server instance is
 * busy. The constructor then switches the handle to message reads and, for overlapped use, creates
 * the event that Transfer waits on; Connected is true only when all of these steps succeed.
 * RoundTrip writes the request and then reads the reply through Transfer, which either blocks or
 * starts overlapped I/O and waits at most kReplyWaitMs.
 */
#include "bench/windows/RawPipe.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/windows_api.h"

namespace qlx::bench {
namespace {

// How long OpenPipe waits for a busy instance to come free before its single retry.
constexpr DWORD kBusyWaitMs = 2000;
// The echo server answers at once: a reply this late means it is stuck.
constexpr DWORD kReplyWaitMs = 10000;

HANDLE OpenPipe(const std::wstring& path, PipeIo io) {
  const DWORD flags = io == PipeIo::kOverlapped ? FILE_FLAG_OVERLAPPED : 0;
  HANDLE pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            flags, nullptr);
  // Only ERROR_PIPE_BUSY earns the wait and retry; any other failure returns INVALID_HANDLE_VALUE
  // at once.
  if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
      WaitNamedPipeW(path.c_str(), kBusyWaitMs))
    pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                       nullptr);
  return pipe;
}

}  // namespace

std::wstring EchoPipePath(uint32_t pid) {
  return L"\\\\.\\pipe\\qlx-bench-echo" + std::to_wstring(pid);
}

std::vector<uint8_t> EchoRequest(size_t size, uint32_t replySize) {
  // At least four bytes, so the reply size always fits; size 0 gives a 4-byte request, and bytes
  // past the first four stay zero.
  std::vector<uint8_t> request(std::max(size, sizeof replySize));
  std::memcpy(request.data(), &replySize, sizeof replySize);
  return request;
}

RawPipeClient::RawPipeClient(const std::wstring& path, PipeIo io) : pipe_(OpenPipe(path, io)) {
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  DWORD mode = PIPE_READMODE_MESSAGE;
  // Message read mode makes each ReadFile return one reply message.
  if (!SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr)) return;
  if (io == PipeIo::kOverlapped) {
    // Manual reset, initially unsignalled; every overlapped transfer reuses it.
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event_ == nullptr) return;
  }
  connected_ = true;
}

RawPipeClient::~RawPipeClient() {
  if (event_ != nullptr) CloseHandle(event_);
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
}

bool RawPipeClient::RoundTrip(const std::vector<uint8_t>& request, std::vector<uint8_t>& buffer) {
  return Transfer(true, const_cast<uint8_t*>(request.data()), request.size()) &&
         Transfer(false, buffer.data(), buffer.size());
}

bool RawPipeClient::Transfer(bool write, void* data, size_t size) {
  DWORD done = 0;
  const DWORD bytes = static_cast<DWORD>(size);
  if (event_ == nullptr) {
    return write ? WriteFile(pipe_, data, bytes, &done, nullptr) != 0
                 : ReadFile(pipe_, data, bytes, &done, nullptr) != 0;
  }
  OVERLAPPED io{};
  io.hEvent = event_;
  const BOOL started = write ? WriteFile(pipe_, data, bytes, nullptr, &io)
                             : ReadFile(pipe_, data, bytes, nullptr, &io);
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  // On timeout the pending I/O is cancelled and awaited, so the kernel no longer touches io or
  // data once this frame returns.
  if (!started && WaitForSingleObject(event_, kReplyWaitMs) != WAIT_OBJECT_0) {
    CancelIo(pipe_);
    GetOverlappedResult(pipe_, &io, &done, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe_, &io, &done, FALSE) != 0;
}

}  // namespace qlx::bench
