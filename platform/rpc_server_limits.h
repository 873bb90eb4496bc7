#pragma once
// How long the server of the local RPC run time keeps a connection that does
// not use it. Internal to the run time; tests shorten the times.
#include <chrono>

namespace qlx::platform::rpc_internal {

struct ServerConnectionLimits {
  // A connection whose last request was answered this long ago, and that has
  // no call in progress, is closed. Clients reconnect when they find it closed.
  std::chrono::milliseconds idle{60000};
  // A connection that has sent no complete request this long after it was
  // accepted is closed. Messages travel whole, so this is the only way a
  // client can leave one half-sent.
  std::chrono::milliseconds firstRequest{5000};
};

// Takes effect at the next RpcServerListen.
void SetServerConnectionLimits(const ServerConnectionLimits& limits);

}  // namespace qlx::platform::rpc_internal
