#pragma once
// Internals shared by the client and server halves of the local RPC run time
// on POSIX: endpoint folder and path, socket helpers (the wire format is
// platform/rpc_wire.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rpc.h"
#include "platform/rpc_wire.h"

namespace qlx::platform::rpc_internal {

// The user's private folder of endpoint files: the one named by
// kRpcFolderVariable when set, else the usual one. With `create`, makes it
// (0700) when missing. False when it is missing, a link, someone else's, or
// open to others.
bool EndpointFolder(bool create, std::string& folder);

// Socket file path of an endpoint in `folder`; false when too long.
bool EndpointSocketPath(const std::string& folder, const std::string& name, std::string& path);
std::string LockPathOf(const std::string& socketPath);

// Sends header + body as one message, without raising SIGPIPE. 0 or errno.
// With `dontWait`, a peer whose receive queue is full gives EAGAIN at once.
int SendMessage(int fd, const WireHeader& header, const uint8_t* body, size_t size,
                bool dontWait = false);

}  // namespace qlx::platform::rpc_internal
