// Client half of the local RPC run time on Windows: bindings and calls over
// message-mode named pipes. A call is one message each way; before the first
// request on a connection the client makes sure the pipe's server is the
// process the endpoint names (endpoints "<name><pid>") and runs as our user,
// so that no other process can stand in for an agent.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/rpc.h"
#include "platform/win32/rpc_pipes.h"

namespace qlx::platform {

using namespace rpc_internal;

// A binding: the endpoint's name and the connections not in use. A call takes
// one (or opens one) and gives it back, so several threads can call on one
// binding at once.
namespace {

// One connection, the event its calls wait on and the buffer its answers
// are read into (allocated once, never cleared: a read fills what it uses).
struct PipeConnection {
  explicit PipeConnection(HANDLE handle) : pipe(handle), answer(new uint8_t[kRpcMaxMessage]) {}
  ~PipeConnection() { CloseHandle(pipe); }
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;
  HANDLE pipe;
  win32::WaitedIo io;
  std::unique_ptr<uint8_t[]> answer;
};
using Connection = std::unique_ptr<PipeConnection>;

}  // namespace

struct RpcBindingRecord {
  std::string endpointName;
  std::mutex lock;
  std::vector<Connection> idle;
  std::atomic<uint32_t> timeoutMs{0};  // 0: calls have no time limit
};

namespace {

using Clock = std::chrono::steady_clock;

// How long a connect waits for a pipe instance when all are busy: the server
// makes a new one for each client it takes.
constexpr DWORD kBusyWaitMs = 2000;

class CallDeadline {
 public:
  explicit CallDeadline(uint32_t limitMs)
      : limited_(limitMs != 0), end_(Clock::now() + std::chrono::milliseconds(limitMs)) {}
  bool Limited() const { return limited_; }
  // Milliseconds left (0 once passed); INFINITE without a limit.
  DWORD RemainingMs() const {
    if (!limited_) return INFINITE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<int64_t>(left, 0, INFINITE - 1));
  }

 private:
  bool limited_;
  Clock::time_point end_;
};

// The process id an endpoint name ends with ("PTRobotRpc4312": 4312); 0 when
// it ends with no number.
DWORD EndpointProcessId(const std::string& name) {
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits == name.size() || name.size() - digits > 10) return 0;
  unsigned long long id = std::stoull(name.substr(digits));
  return id <= 0xFFFFFFFFull ? static_cast<DWORD>(id) : 0;
}

// True when the server of `pipe` may be sent requests for `endpointName`.
bool ServerIsTheEndpointsOwner(HANDLE pipe, const std::string& endpointName) {
  DWORD server = 0;
  if (!win32::PipeServerProcessId(pipe, server)) return !win32::HasPipeProcessIds();
  const DWORD named = EndpointProcessId(endpointName);
  if (named != 0 && named != server) return false;
  return win32::ProcessRunsAsOurUser(server);
}

HANDLE OpenPipe(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                     nullptr);
}

[[noreturn]] void ThrowConnectFailure(DWORD error, const CallDeadline& deadline) {
  switch (error) {
    case ERROR_PIPE_BUSY:
      throw RpcException(deadline.Limited() ? kRpcCallCancelled : kRpcServerTooBusy);
    case ERROR_ACCESS_DENIED:
      throw RpcException(kRpcAccessDenied);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      throw RpcException(kRpcOutOfResources);
    default:
      throw RpcException(kRpcServerUnavailable);
  }
}

// Opens a connection to the endpoint and checks its server.
HANDLE Connect(const std::string& endpointName, const CallDeadline& deadline) {
  const std::wstring path = win32::PipePath(endpointName);
  HANDLE pipe = OpenPipe(path);
  // Clients that come at once race for the instances waiting: each one that
  // loses waits for the next, as long as the busy wait and the limit allow.
  const Clock::time_point busySince = Clock::now();
  while (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - busySince);
    const DWORD left = std::min<DWORD>(
        deadline.RemainingMs(),
        kBusyWaitMs - std::min<DWORD>(static_cast<DWORD>(waited.count()), kBusyWaitMs));
    if (left == 0) break;
    if (!WaitNamedPipeW(path.c_str(), left) && GetLastError() != ERROR_SEM_TIMEOUT) break;
    pipe = OpenPipe(path);
  }
  if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SEM_TIMEOUT)
    SetLastError(ERROR_PIPE_BUSY);
  if (pipe == INVALID_HANDLE_VALUE) ThrowConnectFailure(GetLastError(), deadline);
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
    CloseHandle(pipe);
    throw RpcException(kRpcServerUnavailable);
  }
  if (!ServerIsTheEndpointsOwner(pipe, endpointName)) {
    CloseHandle(pipe);
    throw RpcException(kRpcAccessDenied);
  }
  return pipe;
}

Connection TakeConnection(RpcBindingRecord& binding, const CallDeadline& deadline, bool& reused) {
  {
    std::lock_guard<std::mutex> guard(binding.lock);
    if (!binding.idle.empty()) {
      Connection connection = std::move(binding.idle.back());
      binding.idle.pop_back();
      reused = true;
      return connection;
    }
  }
  reused = false;
  auto connection = std::make_unique<PipeConnection>(Connect(binding.endpointName, deadline));
  if (!connection->io.Ready()) throw RpcException(kRpcOutOfResources);
  return connection;
}

void GiveBack(RpcBindingRecord& binding, Connection connection) {
  std::lock_guard<std::mutex> guard(binding.lock);
  binding.idle.push_back(std::move(connection));
}

RpcStatus WriteFailureStatus(DWORD error) {
  return error == WAIT_TIMEOUT ? kRpcCallCancelled : kRpcCallFailed;
}

// Sends the request, on a fresh connection when the server closed the idle
// one it was given (the request then never left). Returns the connection.
Connection SendRequest(RpcBindingRecord& binding, const std::vector<uint8_t>& message,
                       const CallDeadline& deadline) {
  bool reused = false;
  Connection connection = TakeConnection(binding, deadline, reused);
  const DWORD size = static_cast<DWORD>(message.size());
  DWORD error =
      connection->io.Write(connection->pipe, message.data(), size, deadline.RemainingMs());
  if (error != ERROR_SUCCESS && error != WAIT_TIMEOUT && reused) {
    connection = TakeConnection(binding, deadline, reused);
    error = connection->io.Write(connection->pipe, message.data(), size, deadline.RemainingMs());
  }
  if (error != ERROR_SUCCESS) throw RpcException(WriteFailureStatus(error));
  return connection;
}

// Receives one answer (a reply or a fault) of at most kRpcMaxMessage bytes
// into the connection's buffer; returns its size.
size_t ReceiveAnswer(PipeConnection& connection, const CallDeadline& deadline) {
  DWORD received = 0;
  DWORD error = connection.io.Read(connection.pipe, connection.answer.get(), kRpcMaxMessage,
                                   deadline.RemainingMs(), received);
  if (error == ERROR_MORE_DATA) throw RpcException(kRpcBadStubData);
  if (error != ERROR_SUCCESS) throw RpcException(WriteFailureStatus(error));
  return received;
}

}  // namespace

RpcStatus RpcBindingFromString(const char16_t* stringBinding, RpcBinding* binding) {
  if (binding == nullptr || stringBinding == nullptr) return kRpcInvalidStringBinding;
  *binding = nullptr;
  std::string name;
  const RpcStatus status = EndpointOfStringBinding(stringBinding, name);
  if (status != kRpcOk) return status;
  auto* record = new (std::nothrow) RpcBindingRecord;
  if (record == nullptr) return kRpcOutOfMemory;
  record->endpointName = name;
  *binding = record;
  return kRpcOk;
}

// Pipes need no folder: the system's pipe namespace serves every user, and
// each pipe carries its own security.
bool RpcClientFolder(std::string& folder) {
  folder.clear();
  return true;
}

RpcStatus RpcBindingSetCallTimeout(RpcBinding binding, uint32_t timeoutMs) {
  if (binding == nullptr) return kRpcInvalidStringBinding;
  binding->timeoutMs = timeoutMs;
  return kRpcOk;
}

RpcStatus RpcFreeBinding(RpcBinding* binding) {
  if (binding == nullptr || *binding == nullptr) return kRpcOk;
  delete *binding;  // closes its idle connections
  *binding = nullptr;
  return kRpcOk;
}

void RpcCall(RpcBinding binding, const RpcInterfaceId& iface, uint32_t procedure,
             const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
  if (binding == nullptr) throw RpcException(kRpcInvalidStringBinding);
  if (request.size() > kMaxBody) throw RpcException(kRpcOutOfResources);
  const WireHeader header = RequestHeader(iface, procedure, request.size());

  const CallDeadline deadline(binding->timeoutMs);
  Connection connection =
      SendRequest(*binding, Frame(header, request.data(), request.size()), deadline);
  // A connection whose call failed is closed with it: a late answer is never
  // taken for another call's.
  WireHeader answer;
  const size_t received = ReceiveAnswer(*connection, deadline);
  const uint8_t* message = connection->answer.get();
  if (!IsWellFormedAnswer(message, received, answer)) throw RpcException(kRpcBadStubData);
  if (answer.type != kWireFault) reply.assign(message + sizeof answer, message + received);
  GiveBack(*binding, std::move(connection));
  if (answer.type == kWireFault)
    throw RpcException(answer.status != 0 ? answer.status : kRpcCallFailed);
}

namespace rpc_internal {

bool ExchangeRawMessage(const std::string& endpointName, const std::vector<uint8_t>& message,
                        uint32_t timeoutMs, std::vector<uint8_t>& answer) {
  const CallDeadline deadline(timeoutMs);
  try {
    PipeConnection connection(Connect(endpointName, deadline));
    if (!connection.io.Ready() ||
        connection.io.Write(connection.pipe, message.data(), static_cast<DWORD>(message.size()),
                            deadline.RemainingMs()) != ERROR_SUCCESS)
      return false;
    const size_t received = ReceiveAnswer(connection, deadline);
    answer.assign(connection.answer.get(), connection.answer.get() + received);
  } catch (const RpcException&) {
    return false;
  }
  return true;
}

struct RawRpcConnection::State {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  win32::WaitedIo io;
};

namespace {

// How long a raw message may take to go out.
constexpr DWORD kRawSendWaitMs = 10000;

}  // namespace

RawRpcConnection::RawRpcConnection(const std::string& endpointName, uint32_t timeoutMs)
    : state_(std::make_unique<State>()) {
  try {
    state_->pipe = Connect(endpointName, CallDeadline(timeoutMs));
  } catch (const RpcException&) {
    state_->pipe = INVALID_HANDLE_VALUE;
  }
}

RawRpcConnection::~RawRpcConnection() {
  if (state_->pipe != INVALID_HANDLE_VALUE) CloseHandle(state_->pipe);
}

bool RawRpcConnection::Connected() const {
  return state_->pipe != INVALID_HANDLE_VALUE && state_->io.Ready();
}

bool RawRpcConnection::Send(const std::vector<uint8_t>& message) {
  return Connected() &&
         state_->io.Write(state_->pipe, message.data(), static_cast<DWORD>(message.size()),
                          kRawSendWaitMs) == ERROR_SUCCESS;
}

bool RawRpcConnection::Receive(uint32_t timeoutMs, std::vector<uint8_t>& message) {
  if (!Connected()) return false;
  message.resize(kRpcMaxMessage);
  DWORD received = 0;
  const DWORD error = state_->io.Read(state_->pipe, message.data(),
                                      static_cast<DWORD>(message.size()), timeoutMs, received);
  message.resize(received);
  return error == ERROR_SUCCESS;
}

bool RawRpcConnection::ClosedByServer(uint32_t timeoutMs) {
  if (!Connected()) return false;
  uint8_t byte = 0;
  DWORD received = 0;
  const DWORD error = state_->io.Read(state_->pipe, &byte, 1, timeoutMs, received);
  return error != ERROR_SUCCESS && error != ERROR_MORE_DATA && error != WAIT_TIMEOUT;
}

bool HoldForeignPipe(const std::string& endpointName) {
  // Left open on purpose: it stands for another program's pipe.
  HANDLE pipe = CreateNamedPipeW(win32::PipePath(endpointName).c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  return pipe != INVALID_HANDLE_VALUE;
}

bool EndpointAccessList(const std::string& endpointName, std::string& accessList,
                        std::string& ownUser) {
  try {
    PipeConnection connection(Connect(endpointName, CallDeadline(5000)));
    return win32::AccessListOf(connection.pipe, accessList) && win32::OwnUserText(ownUser);
  } catch (const RpcException&) {
    return false;
  }
}

}  // namespace rpc_internal

// A pipe goes with its server: nothing is left behind to remove.
void RpcRemoveEndpoint(const char16_t* /*endpoint*/) {}

}  // namespace qlx::platform
