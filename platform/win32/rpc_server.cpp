// Server half of the local RPC run time on Windows: endpoint, listening, call
// threads over message-mode named pipes.
//
// Every pipe instance is overlapped and tied to one completion port, on which
// the pool of call threads waits. A few instances at a time wait for clients;
// the thread that sees a client connect first puts up the next instance (so
// that a quick client never finds none), then checks the client and reads its
// first request. A request is served by the thread that took it: check,
// dispatch, reply; the thread then waits a few milliseconds for the
// connection's next request itself (a round trip through the port wakes a
// second thread) before leaving the next read to the port. Replies wait only
// briefly: a client that does not take its replies loses its connection.
//
// The endpoint is owned through a named kernel object that lives as long as
// the server: a second server of the same endpoint is refused even where the
// system does not enforce a pipe's first instance. Connections are capped;
// at the cap the connection idle for longest makes room, and connections
// that stay idle, or send no request after connecting, are closed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/rpc.h"
#include "platform/rpc_call_threads.h"
#include "platform/rpc_server_limits.h"
#include "platform/win32/rpc_pipes.h"

namespace qlx::platform {

using namespace rpc_internal;

namespace {

using Clock = std::chrono::steady_clock;

// Connections at most.
constexpr size_t kMostConnections = 4096;
// What a read takes at once; a longer request is read on in the thread's buffer.
constexpr DWORD kHeadBytes = 4096;
// The pipe's own buffers; a reply that does not fit waits for the client.
constexpr DWORD kPipeBufferBytes = 64 * 1024;
// How long a reply may wait for the client to take it.
constexpr DWORD kReplyWaitMs = 2000;
// After the starting process ended: time left for an orderly end.
constexpr DWORD kEndGraceMs = 5000;
// Instances that wait for clients at any time, so that clients coming at once
// seldom find them all taken (each taken one is replaced at once).
constexpr int kWaitingInstances = 4;
// How long a call thread that has answered a request waits on its own for
// the connection's next one: a client that calls again at once (the proxy
// probes, then calls) is then served without a trip through the completion
// port, which wakes a second thread (under Wine, several times over).
constexpr DWORD kNextRequestWaitMs = 5;
// Requests served so in a row before the connection goes back to the port,
// so that a busy client never keeps a thread from the others for long.
constexpr int kRequestsInARow = 64;
// Completion key that ends a call thread (it passes the key on).
constexpr ULONG_PTR kStopKey = 1;
// PIPE_REJECT_REMOTE_CLIENTS, which Windows XP does not know.
constexpr DWORD kRejectRemoteClients = 0x00000008;

struct Connection {
  OVERLAPPED io{};  // the pending connect or read; completions point here
  HANDLE pipe = INVALID_HANDLE_VALUE;
  bool connecting = true;   // waits for a client
  bool open = true;         // false once closed: the pending operation ends
  bool busy = false;        // a thread serves it: a call in progress is never idle
  bool requested = false;   // it has sent a request
  Clock::time_point since;  // connected, or parked after its last answer
  uint8_t head[kHeadBytes];
};

struct Server {
  std::mutex lock;
  std::condition_variable stopped;
  std::wstring pipePath;
  HANDLE owner = nullptr;  // the endpoint's named kernel object
  HANDLE firstInstance = INVALID_HANDLE_VALUE;
  HANDLE port = nullptr;
  const RpcServerInterface* iface = nullptr;
  uint32_t maxCalls = 0;
  bool listening = false;
  bool stopRequested = false;
  std::atomic<bool> closing{false};  // listening has ended: no new instance
  std::vector<std::thread> threads;
  std::atomic<int> activeCalls{0};

  std::mutex connectionsLock;  // guards the members below and every close of a pipe
  ServerConnectionLimits limits;
  std::unordered_set<Connection*> connections;
  Clock::time_point lastSweep;
  bool sweeping = false;
};

Server& TheServer() {
  static Server* server = new Server;  // lives until the process ends
  return *server;
}

// ------------------------------------------------------------ connections --

void CloseLocked(Connection& connection) {
  if (!connection.open) return;
  connection.open = false;
  CloseHandle(connection.pipe);  // a pending operation completes with an error
}

// True when the connection waits for its next request, with no request come
// in that a thread is about to take up: only such a one may be closed for
// idleness without losing a call.
bool Parked(const Connection& connection) {
  return connection.open && !connection.busy && !connection.connecting &&
         !HasOverlappedIoCompleted(&connection.io);
}

// Closes the parked connection idle for longest; false when every one is busy.
bool CloseIdlestLocked(Server& server) {
  Connection* idlest = nullptr;
  for (Connection* connection : server.connections) {
    if (!Parked(*connection)) continue;
    if (idlest == nullptr || connection->since < idlest->since) idlest = connection;
  }
  if (idlest == nullptr) return false;
  CloseLocked(*idlest);
  return true;
}

// Forgets a connection whose last operation has ended, closing it if needed.
void Drop(Server& server, Connection* connection) {
  std::lock_guard<std::mutex> guard(server.connectionsLock);
  CloseLocked(*connection);
  server.connections.erase(connection);
  delete connection;
}

// Takes up a connection whose operation completed; false when it was closed
// meanwhile (it is then forgotten).
bool TakeUp(Server& server, Connection* connection) {
  std::unique_lock<std::mutex> guard(server.connectionsLock);
  if (!connection->open) {
    server.connections.erase(connection);
    guard.unlock();
    delete connection;
    return false;
  }
  connection->busy = true;
  return true;
}

void SweepUnused(Server& server) {
  std::lock_guard<std::mutex> guard(server.connectionsLock);
  const Clock::time_point now = Clock::now();
  for (Connection* connection : server.connections) {
    if (!Parked(*connection)) continue;
    const auto allowed = connection->requested ? server.limits.idle : server.limits.firstRequest;
    if (now - connection->since > allowed) CloseLocked(*connection);
  }
}

// The sweep runs a few times within the shortest limit, at most once a second.
std::chrono::milliseconds SweepInterval(const ServerConnectionLimits& limits) {
  const auto shortest = std::min(limits.idle, limits.firstRequest);
  return std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(5),
                                               std::chrono::milliseconds(1000));
}

// Sweeps when it is due, on one thread at a time.
void SweepIfDue(Server& server) {
  {
    std::lock_guard<std::mutex> guard(server.connectionsLock);
    if (server.sweeping || Clock::now() - server.lastSweep < SweepInterval(server.limits)) return;
    server.sweeping = true;
  }
  SweepUnused(server);
  std::lock_guard<std::mutex> guard(server.connectionsLock);
  server.lastSweep = Clock::now();
  server.sweeping = false;
}

// -------------------------------------------------------------- instances --

HANDLE CreateInstance(const std::wstring& path, bool first) {
  const DWORD access = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                       (first ? static_cast<DWORD>(FILE_FLAG_FIRST_PIPE_INSTANCE) : 0);
  const DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
  auto* security = const_cast<SECURITY_ATTRIBUTES*>(win32::SameUserOnly());
  if (security == nullptr) return INVALID_HANDLE_VALUE;
  HANDLE pipe =
      CreateNamedPipeW(path.c_str(), access, mode | kRejectRemoteClients, PIPE_UNLIMITED_INSTANCES,
                       kPipeBufferBytes, kPipeBufferBytes, 0, security);
  if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Windows XP: no such mode flag; the security descriptor keeps the
    // network out.
    pipe = CreateNamedPipeW(path.c_str(), access, mode, PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes,
                            kPipeBufferBytes, 0, security);
  }
  return pipe;
}

// Puts up an instance that waits for the next client (the given one, made
// earlier, or a new one). False when none could be made.
bool ListenOn(Server& server, HANDLE pipe) {
  if (pipe == INVALID_HANDLE_VALUE) pipe = CreateInstance(server.pipePath, false);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  if (CreateIoCompletionPort(pipe, server.port, 0, 0) == nullptr) {
    CloseHandle(pipe);
    return false;
  }
  auto* connection = new (std::nothrow) Connection;
  if (connection == nullptr) {
    CloseHandle(pipe);
    return false;
  }
  connection->pipe = pipe;
  {
    std::lock_guard<std::mutex> guard(server.connectionsLock);
    if (server.closing) {  // listening ended meanwhile
      CloseHandle(pipe);
      delete connection;
      return true;
    }
    server.connections.insert(connection);
  }
  if (ConnectNamedPipe(pipe, &connection->io)) return true;  // completes through the port
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) return true;
  if (error == ERROR_PIPE_CONNECTED) {
    // Connected before we asked: no completion comes on its own.
    PostQueuedCompletionStatus(server.port, 0, 0, &connection->io);
    return true;
  }
  Drop(server, connection);
  return false;
}

// Keeps one instance waiting for clients, trying again shortly when the
// system has no room for one now.
void ListenNext(Server& server) {
  for (int attempt = 0; attempt < 50 && !server.closing && !ListenOn(server, INVALID_HANDLE_VALUE);
       ++attempt) {
    {
      std::lock_guard<std::mutex> guard(server.connectionsLock);
      CloseIdlestLocked(server);
    }
    Sleep(100);
  }
}

bool ClientIsTrusted(HANDLE pipe) {
  DWORD client = 0;
  if (!win32::PipeClientProcessId(pipe, client)) return !win32::HasPipeProcessIds();
  return win32::ProcessRunsAsOurUser(client);
}

// ----------------------------------------------------------------- calls --

// The calling thread's own event for the waits of its replies and reads:
// made once per call thread (which lives as long as the process).
win32::WaitedIo& ThreadIo() {
  thread_local win32::WaitedIo io;
  return io;
}

bool Send(HANDLE pipe, const WireHeader& header, const uint8_t* body, size_t size) {
  win32::WaitedIo& io = ThreadIo();
  std::vector<uint8_t> message = Frame(header, body, size);
  return io.Ready() && io.Write(pipe, message.data(), static_cast<DWORD>(message.size()),
                                kReplyWaitMs) == ERROR_SUCCESS;
}

bool SendFault(HANDLE pipe, const WireHeader& request, RpcStatus status) {
  const WireHeader header = FaultHeader(request, status);
  return Send(pipe, header, nullptr, 0);
}

// Answers one message. False when the connection must be closed: a message
// that is not a well-framed request, or an answer that cannot be sent.
bool AnswerMessage(Server& server, HANDLE pipe, const uint8_t* message, size_t size,
                   std::vector<uint8_t>& reply) {
  WireHeader answer;
  return AnswerRequest(message, size, *server.iface, server.activeCalls, server.maxCalls, answer,
                       reply) &&
         Send(pipe, answer, reply.data(), reply.size());
}

// Starts the read of the next request; the connection is parked until it
// completes. False when the pipe is broken.
bool StartRead(Server& server, Connection* connection, bool answered) {
  {
    std::lock_guard<std::mutex> guard(server.connectionsLock);
    connection->busy = false;
    connection->connecting = false;
    connection->requested = connection->requested || answered;
    connection->since = Clock::now();
    connection->io = OVERLAPPED{};
    if (!connection->open) return false;  // closed meanwhile: no completion will come
    if (ReadFile(connection->pipe, connection->head, kHeadBytes, nullptr, &connection->io))
      return true;
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING || error == ERROR_MORE_DATA) return true;
  }
  return false;
}

// The whole of a request longer than the head: the rest is already in the
// pipe. False when it is larger than any request may be.
bool ReadRest(Connection& connection, std::vector<uint8_t>& buffer, size_t& size) {
  DWORD left = 0;
  if (!PeekNamedPipe(connection.pipe, nullptr, 0, nullptr, nullptr, &left)) return false;
  if (left > kRpcMaxMessage - kHeadBytes) return false;
  std::copy(connection.head, connection.head + kHeadBytes, buffer.begin());
  win32::WaitedIo& io = ThreadIo();
  DWORD received = 0;
  if (!io.Ready() || io.Read(connection.pipe, buffer.data() + kHeadBytes, left, kReplyWaitMs,
                             received) != ERROR_SUCCESS)
    return false;
  size = kHeadBytes + received;
  return true;
}

// Reads the connection's next request on this thread if it comes within
// kNextRequestWaitMs. True with the read's outcome in `bytes` and `error`;
// false when none came (the read was cancelled).
bool ReadNextSoon(Connection& connection, DWORD& bytes, DWORD& error) {
  win32::WaitedIo& io = ThreadIo();
  if (!io.Ready()) return false;
  error = io.Read(connection.pipe, connection.head, kHeadBytes, kNextRequestWaitMs, bytes);
  return error != WAIT_TIMEOUT;
}

void OnRead(Server& server, Connection* connection, DWORD bytes, DWORD error,
            std::vector<uint8_t>& buffer, std::vector<uint8_t>& reply) {
  int served = 0;
  do {
    const uint8_t* message = connection->head;
    size_t size = bytes;
    if (error == ERROR_MORE_DATA) {
      if (!ReadRest(*connection, buffer, size)) return Drop(server, connection);
      message = buffer.data();
    } else if (error != ERROR_SUCCESS) {
      return Drop(server, connection);
    }
    if (!AnswerMessage(server, connection->pipe, message, size, reply))
      return Drop(server, connection);
  } while (++served < kRequestsInARow && ReadNextSoon(*connection, bytes, error));
  if (!StartRead(server, connection, true)) Drop(server, connection);
}

void OnConnected(Server& server, Connection* connection, bool succeeded,
                 std::vector<uint8_t>& buffer, std::vector<uint8_t>& reply) {
  ListenNext(server);
  if (!succeeded) return Drop(server, connection);
  if (!ClientIsTrusted(connection->pipe)) {
    SendFault(connection->pipe, WireHeader{}, kRpcAccessDenied);
    return Drop(server, connection);
  }
  bool open = false;
  {
    std::lock_guard<std::mutex> guard(server.connectionsLock);
    size_t connected = 0;
    for (Connection* other : server.connections) connected += other->connecting ? 0 : 1;
    if (connected >= kMostConnections && !CloseIdlestLocked(server)) {
      CloseLocked(*connection);
    }
    connection->connecting = false;
    open = connection->open;
  }
  // A client sends its first request right after connecting: read it here.
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;
  if (open && ReadNextSoon(*connection, bytes, error))
    return OnRead(server, connection, bytes, error, buffer, reply);
  if (!StartRead(server, connection, false)) Drop(server, connection);
}

void CallThread(Server& server) {
  std::vector<uint8_t> buffer(kRpcMaxMessage);
  std::vector<uint8_t> reply;
  reply.reserve(4096);
  const DWORD wakeMs = static_cast<DWORD>(SweepInterval(server.limits).count());
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* io = nullptr;
    BOOL completed = GetQueuedCompletionStatus(server.port, &bytes, &key, &io, wakeMs);
    const DWORD error = completed ? ERROR_SUCCESS : GetLastError();
    if (key == kStopKey) {
      PostQueuedCompletionStatus(server.port, 0, kStopKey, nullptr);
      return;
    }
    SweepIfDue(server);
    if (io == nullptr) continue;  // woken only to sweep
    auto* connection = reinterpret_cast<Connection*>(io);
    const bool connecting = connection->connecting;
    if (!TakeUp(server, connection)) {
      if (connecting) ListenNext(server);
      continue;
    }
    if (connecting) {
      OnConnected(server, connection, error == ERROR_SUCCESS, buffer, reply);
    } else {
      OnRead(server, connection, bytes, error, buffer, reply);
    }
  }
}

// Owns the endpoint through a named kernel object that dies with this
// process; false when another server owns it (or another user holds the
// name).
HANDLE OwnEndpoint(const std::string& name) {
  const std::wstring objectName =
      L"Local\\qlx-rpc-endpoint-" + std::wstring(name.begin(), name.end());
  HANDLE owner = CreateMutexW(const_cast<SECURITY_ATTRIBUTES*>(win32::SameUserOnly()), FALSE,
                              objectName.c_str());
  if (owner != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(owner);
    return nullptr;
  }
  return owner;
}

// True when the pipe of our first instance has instances of another
// server: where the system does not enforce a first instance (Wine), a pipe
// that another process made before us would otherwise be shared, and some
// clients would reach that process instead of us. A system that cannot tell
// enforces the first instance itself.
bool HasOtherInstances(HANDLE first) {
  DWORD instances = 0;
  return GetNamedPipeHandleStateW(first, nullptr, &instances, nullptr, nullptr, nullptr, 0) &&
         instances > 1;
}

}  // namespace

RpcStatus RpcServerUseProtseqEndpoint(const char16_t* protseq, uint32_t /*maxRequests*/,
                                      const char16_t* endpoint) {
  if (protseq == nullptr || std::u16string(protseq) != u"ncalrpc") return kRpcProtseqNotSupported;
  std::string name;
  if (!EndpointToName(endpoint, name)) return kRpcInvalidEndpointFormat;
  if (win32::SameUserOnly() == nullptr) return kRpcAccessDenied;
  Server& server = TheServer();
  std::lock_guard<std::mutex> guard(server.lock);
  if (server.owner != nullptr) return kRpcDuplicateEndpoint;
  HANDLE owner = OwnEndpoint(name);
  if (owner == nullptr) return kRpcDuplicateEndpoint;
  const std::wstring path = win32::PipePath(name);
  HANDLE first = CreateInstance(path, true);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(owner);
    // Another process holds a pipe of that name: never share it.
    return error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY ? kRpcDuplicateEndpoint
                                                                    : kRpcOutOfResources;
  }
  if (HasOtherInstances(first)) {
    CloseHandle(first);
    CloseHandle(owner);
    return kRpcDuplicateEndpoint;
  }
  server.owner = owner;
  server.firstInstance = first;
  server.pipePath = path;
  return kRpcOk;
}

RpcStatus RpcServerRegisterInterface(const RpcServerInterface* iface) {
  Server& server = TheServer();
  std::lock_guard<std::mutex> guard(server.lock);
  if (iface == nullptr || iface->dispatch == nullptr) return kRpcUnknownInterface;
  if (server.iface != nullptr) return kRpcAlreadyRegistered;
  server.iface = iface;
  return kRpcOk;
}

RpcStatus RpcServerListen(uint32_t minThreads, uint32_t maxCalls, bool dontWait) {
  Server& server = TheServer();
  {
    std::lock_guard<std::mutex> guard(server.lock);
    if (server.listening) return kRpcAlreadyListening;
    if (server.owner == nullptr) return kRpcNoProtseqs;
    if (server.iface == nullptr || maxCalls == 0) return kRpcUnknownInterface;
    server.port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (server.port == nullptr) return kRpcOutOfResources;
    {
      std::lock_guard<std::mutex> connectionsGuard(server.connectionsLock);
      server.lastSweep = Clock::now();
    }
    HANDLE first = server.firstInstance;
    server.firstInstance = INVALID_HANDLE_VALUE;
    if (!ListenOn(server, first)) return kRpcOutOfResources;
    for (int more = 1; more < kWaitingInstances; ++more) ListenOn(server, INVALID_HANDLE_VALUE);
    server.maxCalls = maxCalls;
    if (!StartCallThreads(server.threads, minThreads, maxCalls, [&server] { CallThread(server); }))
      return kRpcOutOfResources;
    server.listening = true;
  }
  return dontWait ? kRpcOk : RpcServerWaitListen();
}

RpcStatus RpcServerWaitListen() {
  Server& server = TheServer();
  std::unique_lock<std::mutex> guard(server.lock);
  if (!server.listening) return kRpcNotListening;
  server.stopped.wait(guard, [&] { return server.stopRequested; });
  // No new connection from here on; calls under way end on their own.
  server.closing = true;
  {
    std::lock_guard<std::mutex> connectionsGuard(server.connectionsLock);
    for (Connection* connection : server.connections) {
      if (connection->connecting) CloseLocked(*connection);
    }
  }
  ReleaseCallThreads(server.threads);
  return kRpcOk;
}

RpcStatus RpcServerStopListening() {
  Server& server = TheServer();
  std::lock_guard<std::mutex> guard(server.lock);
  // Also before listening starts: listening then ends at once.
  server.stopRequested = true;
  server.stopped.notify_all();
  if (server.port != nullptr && !PostQueuedCompletionStatus(server.port, 0, kStopKey, nullptr))
    return kRpcOutOfResources;
  return kRpcOk;
}

// `descriptor` is the value of the inherited handle of the starting process
// (QLX_AGENT_PARENT_FD): it is signalled when that process ends.
RpcStatus RpcServerStopOnEndOfFile(int descriptor) {
  HANDLE starter = reinterpret_cast<HANDLE>(static_cast<intptr_t>(descriptor));
  if (descriptor <= 0 || !SetHandleInformation(starter, HANDLE_FLAG_INHERIT, 0))
    return kRpcOutOfResources;
  try {
    std::thread([starter] {
      WaitForSingleObject(starter, INFINITE);
      RpcServerStopListening();
      // A call or start-up step that never returns must not keep us alive.
      Sleep(kEndGraceMs);
      ExitProcess(0);
    }).detach();
  } catch (...) {
    return kRpcOutOfResources;
  }
  return kRpcOk;
}

namespace rpc_internal {

void SetServerConnectionLimits(const ServerConnectionLimits& limits) {
  Server& server = TheServer();
  std::lock_guard<std::mutex> guard(server.connectionsLock);
  server.limits = limits;
}

}  // namespace rpc_internal

}  // namespace qlx::platform
