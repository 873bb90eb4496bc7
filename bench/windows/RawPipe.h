#pragma once
// The raw floor's client: a message-mode named pipe to the echo server
// (PipeEchoServer.cpp) and round trips on it, without the RPC run time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlx::bench {

// "\\.\pipe\qlx-bench-echo<pid>": the echo server's pipe, named after its
// process id.
std::wstring EchoPipePath(uint32_t pid);

// A request of `size` bytes (at least 4) that asks the echo server for a
// reply of `replySize` bytes.
std::vector<uint8_t> EchoRequest(size_t size, uint32_t replySize);

// How the client waits for its reads: blocking calls, or overlapped ones
// whose end it waits for on an event (as the RPC run time's client does).
enum class PipeIo { kBlocking, kOverlapped };

class RawPipeClient {
 public:
  // Connects, waiting a while when every instance is taken.
  RawPipeClient(const std::wstring& path, PipeIo io);
  ~RawPipeClient();
  RawPipeClient(const RawPipeClient&) = delete;
  RawPipeClient& operator=(const RawPipeClient&) = delete;
  bool Connected() const { return connected_; }
  // Sends `request` as one message and reads the reply into `buffer`.
  bool RoundTrip(const std::vector<uint8_t>& request, std::vector<uint8_t>& buffer);

 private:
  bool Transfer(bool write, void* data, size_t size);
  void* pipe_;
  void* event_ = nullptr;
  bool connected_ = false;
};

}  // namespace qlx::bench
