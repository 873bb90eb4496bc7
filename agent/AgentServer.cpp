// Server dispatch of the agent interface, generated from its definition.
#include "agent/AgentServer.h"

#include "agent/AgentMarshal.h"
#include "agent/AgentRpc.h"

namespace qlx::agent {

// Each procedure listed by AGENT_RPC_PROCEDURES becomes one case below, so the switch covers
// exactly the procedures in the interface definition.
qlx::platform::RpcStatus DispatchAgentCall(uint32_t procedure, const uint8_t* request, size_t size,
                                           std::vector<uint8_t>& reply) {
  switch (procedure) {
// A case forwards the raw request and the reply buffer to ServerCall, typed by the procedure's
// number and parameter kinds, with the handler named RPC_ followed by the procedure's name.
#define AGENT_RPC_SERVER_CASE(Number, Name, Labels, Params) \
  case Number:                                              \
    return ServerCall<Number AGENT_RPC_KINDS(Params)>(&::RPC_##Name, request, size, reply);
    AGENT_RPC_PROCEDURES(AGENT_RPC_SERVER_CASE)
#undef AGENT_RPC_SERVER_CASE
    default:
      // Any number outside the list gets this status, and the reply is not written.
      return qlx::platform::kRpcUnknownProcedure;
  }
}

const qlx::platform::RpcServerInterface& AgentServerInterface() {
  // As a function-local static it is built once, on first call, and every caller receives the same
  // object.
  static const qlx::platform::RpcServerInterface kInterface = {
      kAgentInterfaceId, kAgentProcedureCount, &DispatchAgentCall};
  return kInterface;
}

}  // namespace qlx::agent
