#pragma once
// The interface of the transport tests' echo server.
#include "platform/rpc.h"

namespace rpc_echo {

constexpr qlx::platform::RpcInterfaceId kEchoInterface = {
    {0x51, 0x4c, 0x58, 0x2d, 0x65, 0x63, 0x68, 0x6f, 0x2d, 0x73, 0x65, 0x72, 0x76, 0x65, 0x72,
     0x31},
    1,
    0};

enum Procedure : uint32_t {
  kEcho,         // replies with the request
  kSleep,        // waits the request's uint32 of milliseconds, replies with nothing
  kReplyOfSize,  // replies with the request's uint32 of bytes
  kProcedureCount
};

}  // namespace rpc_echo
