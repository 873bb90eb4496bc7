#pragma once
// A client of the local RPC run time that writes its messages by hand, for
// tests of what the server does with connections and messages that the run
// time's own client never produces. The same on every system, over the run
// time's raw connections.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/rpc_wire.h"

namespace qlx::rpctest {

using qlx::platform::rpc_internal::RawRpcConnection;

// How long a raw client waits for an answer or a connection: generous, so that
// a server that never answers fails a test instead of hanging it.
constexpr uint32_t kRawWaitMs = 10000;

using qlx::platform::rpc_internal::RequestHeader;
// Header and body as one message.
std::vector<uint8_t> Message(const qlx::platform::rpc_internal::WireHeader& header,
                             const std::vector<uint8_t>& body);
std::vector<uint8_t> Ints(std::initializer_list<int32_t> values);

// What came back: kAnswerReply for a reply, kAnswerClosed when the server
// closed the connection (or sent nothing within kRawWaitMs), else a fault's
// status. `body`, when given, receives the reply's body.
constexpr int kAnswerReply = 0;
constexpr int kAnswerClosed = -1;
int Exchange(RawRpcConnection& connection, const std::vector<uint8_t>& message,
             std::vector<uint8_t>* body = nullptr);

// Waits for the server to end the connection: true when it did, false when
// kRawWaitMs passed or a message came instead.
bool ClosedByServer(RawRpcConnection& connection);

#if !defined(_WIN32)
// Socket path of endpoint `name` as the POSIX run time places it.
std::string SocketPathOf(const std::string& endpointName);
#endif

}  // namespace qlx::rpctest
