// A server of the local RPC run time for the transport tests on every
// system: serves a small interface on RPC_ECHO_ENDPOINT (default
// "PTRobotRpc<pid>") until its starter ends, after writing the status of
// taking the endpoint to RPC_ECHO_STATUS. With RPC_ECHO_SHORT_LIMITS set,
// connections idle for 300 ms, or silent for 300 ms after connecting, are
// closed. With RPC_ECHO_START_AFTER naming a file, it takes the endpoint only
// once that file exists (waiting up to 30 s).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "RpcEcho.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/rpc_server_limits.h"

namespace {

namespace pf = qlx::platform;
using namespace rpc_echo;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

uint32_t ReadCount(const uint8_t* request, size_t size) {
  uint32_t count = 0;
  if (size >= sizeof count) std::memcpy(&count, request, sizeof count);
  return count;
}

pf::RpcStatus Dispatch(uint32_t procedure, const uint8_t* request, size_t size,
                       std::vector<uint8_t>& reply) {
  switch (procedure) {
    case kEcho:
      reply.assign(request, request + size);
      return pf::kRpcOk;
    case kSleep:
      pf::SleepMilliseconds(ReadCount(request, size));
      return pf::kRpcOk;
    case kReplyOfSize:
      reply.assign(ReadCount(request, size), 0x5a);
      return pf::kRpcOk;
    default:
      return pf::kRpcCallFailed;
  }
}

const pf::RpcServerInterface kServer{kEchoInterface, kProcedureCount, Dispatch};

// Waits up to 30 s for the file `path` to exist.
void AwaitFile(const std::string& path) {
  for (int waited = 0; waited < 30000 && !std::ifstream(path).good(); waited += 10)
    pf::SleepMilliseconds(10);
}

}  // namespace

int main() {
  std::string name = Env("RPC_ECHO_ENDPOINT");
  if (name.empty()) name = "PTRobotRpc" + std::to_string(pf::CurrentProcessId());
  const std::u16string endpoint(name.begin(), name.end());
  if (!Env("RPC_ECHO_SHORT_LIMITS").empty()) {
    pf::rpc_internal::ServerConnectionLimits limits;
    limits.idle = std::chrono::milliseconds(300);
    limits.firstRequest = std::chrono::milliseconds(300);
    pf::rpc_internal::SetServerConnectionLimits(limits);
  }
  if (!Env("RPC_ECHO_START_AFTER").empty()) AwaitFile(Env("RPC_ECHO_START_AFTER"));
  const pf::RpcStatus status = pf::RpcServerUseProtseqEndpoint(u"ncalrpc", 10, endpoint.c_str());
  {
    std::ofstream out(Env("RPC_ECHO_STATUS") + ".tmp");
    out << status << "\n";
  }
  std::rename((Env("RPC_ECHO_STATUS") + ".tmp").c_str(), Env("RPC_ECHO_STATUS").c_str());
  if (status != pf::kRpcOk) return 1;
  const int token = std::atoi(Env(pf::kParentDeathFdVariable).c_str());
  if (pf::RpcServerRegisterInterface(&kServer) != pf::kRpcOk ||
      pf::RpcServerStopOnEndOfFile(token) != pf::kRpcOk)
    return 1;
  return pf::RpcServerListen(20, 20, false) == pf::kRpcOk ? 0 : 1;
}
