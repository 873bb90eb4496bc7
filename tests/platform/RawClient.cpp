/*
 * Test helpers that talk to an RPC server over a RawRpcConnection one raw frame at a time: Message
 * frames a WireHeader with a body, Ints packs 32-bit values in the machine's byte order, and
 * Exchange sends one frame and reduces the answer to a status code.
 */
#include "RawClient.h"

#include <cstring>

#if !defined(_WIN32)
#include "platform/linux/rpc_transport.h"
#endif

namespace qlx::rpctest {

using namespace qlx::platform;
using namespace qlx::platform::rpc_internal;

std::vector<uint8_t> Message(const WireHeader& header, const std::vector<uint8_t>& body) {
  return Frame(header, body.data(), body.size());
}

std::vector<uint8_t> Ints(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

int Exchange(RawRpcConnection& connection, const std::vector<uint8_t>& message,
             std::vector<uint8_t>* body) {
  std::vector<uint8_t> received;
  // A failed send, no answer within kRawWaitMs, or an answer shorter than a WireHeader all count
  // as kAnswerClosed.
  if (!connection.Send(message) || !connection.Receive(kRawWaitMs, received) ||
      received.size() < sizeof(WireHeader))
    return kAnswerClosed;
  WireHeader answer;
  std::memcpy(&answer, received.data(), sizeof answer);
  if (body != nullptr) body->assign(received.begin() + sizeof answer, received.end());
  // A fault answer yields its own status; any other answer type yields kAnswerReply.
  return answer.type == kWireFault ? answer.status : kAnswerReply;
}

bool ClosedByServer(RawRpcConnection& connection) { return connection.ClosedByServer(kRawWaitMs); }

#if !defined(_WIN32)
std::string SocketPathOf(const std::string& endpointName) {
  std::string folder, path;
  EndpointFolder(false, folder);
  EndpointSocketPath(folder, endpointName, path);
  return path;
}
#endif

}  // namespace qlx::rpctest
