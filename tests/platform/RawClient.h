#pragma once
// A client of the local RPC run time that writes messages by hand, for tests
// of what the server does with connections and messages that the run time's
// own client never produces.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/linux/rpc_transport.h"

namespace qlx::rpctest {

// Socket path of endpoint `name` as the run time places it.
std::string SocketPathOf(const std::string& endpointName);

// Connects to the socket at `path`; -1 when that fails. Receives wait at most
// 10 s, so that a server that never answers fails a test instead of hanging it.
int ConnectTo(const std::string& path);

qlx::platform::rpc_internal::WireHeader RequestHeader(const qlx::platform::RpcInterfaceId& iface,
                                                      uint32_t procedure, size_t bodySize);
std::vector<uint8_t> Message(const qlx::platform::rpc_internal::WireHeader& header,
                             const std::vector<uint8_t>& body);
std::vector<uint8_t> Ints(std::initializer_list<int32_t> values);

// What came back: kAnswerReply for a reply, kAnswerClosed when the server
// closed the connection (or sent nothing within the receive limit), else a
// fault's status. `body`, when given, receives the reply's body.
constexpr int kAnswerReply = 0;
constexpr int kAnswerClosed = -1;
int Exchange(int fd, const std::vector<uint8_t>& message, std::vector<uint8_t>* body = nullptr);

// Waits for the server to end the connection: true when it did (end of file),
// false when the receive limit passed or a message came instead.
bool ClosedByServer(int fd);

}  // namespace qlx::rpctest
