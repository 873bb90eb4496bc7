// The raw floor of the robot path benchmark: a process of its own (as the
// agent is) that answers every message on the message-mode named pipe
// "\\.\pipe\qlx-bench-echo<pid>" with as many bytes as the message's first
// four bytes ask for. A few instances, each served by a thread of its own,
// take clients one after the other, so that a client connecting never waits
// for an instance. Ends when its starter ends.
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/windows/RawPipe.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/win32/windows_api.h"

namespace {

constexpr int kInstances = 4;
constexpr DWORD kPipeBufferBytes = 64 * 1024;

HANDLE CreateInstance(const std::wstring& path, bool first) {
  const DWORD access = PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return CreateNamedPipeW(path.c_str(), access,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
}

// Answers the messages of one client after the other on `pipe`.
void Serve(HANDLE pipe) {
  std::vector<uint8_t> request(kPipeBufferBytes), reply(kPipeBufferBytes, 0x5a);
  for (;;) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    DWORD received = 0;
    while (ReadFile(pipe, request.data(), static_cast<DWORD>(request.size()), &received, nullptr)) {
      uint32_t replySize = 0;
      if (received >= sizeof replySize) std::memcpy(&replySize, request.data(), sizeof replySize);
      DWORD written = 0;
      if (replySize > reply.size() || !WriteFile(pipe, reply.data(), replySize, &written, nullptr))
        break;
    }
    DisconnectNamedPipe(pipe);
  }
}

}  // namespace

int main() {
  const std::wstring path = qlx::bench::EchoPipePath(qlx::platform::CurrentProcessId());
  std::vector<HANDLE> instances;
  for (int i = 0; i < kInstances; ++i) {
    HANDLE pipe = CreateInstance(path, i == 0);
    if (pipe == INVALID_HANDLE_VALUE) return 1;  // the name is another's, or no room
    instances.push_back(pipe);
  }
  for (HANDLE pipe : instances) std::thread(Serve, pipe).detach();
  qlx::platform::WaitForStarterEnd(-1);
  return 0;
}
