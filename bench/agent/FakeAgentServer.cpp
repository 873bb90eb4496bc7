// The agent interface served by handlers that only touch their buffers: the
// run time's own cost, without the vendor library and the agent's logging.
// Listens on "PTRobotRpc<pid>" until its starter goes: the token named by
// QLX_AGENT_PARENT_FD when it was started as a child process, else standard
// input reaching end of file.
#include <cstdlib>
#include <string>

#include "agent/AgentServer.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/rpc.h"

using namespace qlx::platform;

int main() {
  std::string name = "PTRobotRpc" + std::to_string(CurrentProcessId());
  std::u16string endpoint(name.begin(), name.end());
  const char* token = std::getenv(kParentDeathFdVariable);
  const int starter = token != nullptr ? std::atoi(token) : 0;
  if (RpcServerUseProtseqEndpoint(u"ncalrpc", 10, endpoint.c_str()) != kRpcOk ||
      RpcServerRegisterInterface(&qlx::agent::AgentServerInterface()) != kRpcOk ||
      RpcServerStopOnEndOfFile(starter) != kRpcOk)
    return 1;
  return RpcServerListen(120, 120, false) == kRpcOk ? 0 : 1;
}
