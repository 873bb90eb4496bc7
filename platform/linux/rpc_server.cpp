// Server half of the local RPC run time: endpoint, listening, call threads.
//
// Every call thread waits in epoll_wait on one shared set that holds the
// listening socket, a stop event, a sweep timer and every connection
// (one-shot, so one thread at a time serves a connection). A readable
// connection is served by the thread that took the event: receive, dispatch,
// reply, re-arm. A thread waits on a client only for a moment (receive
// timeout), and replies never wait: a client that does not take its replies
// loses its connection.
//
// Connections are counted against the descriptors left at start: when the
// count reaches the cap, the connection idle for longest makes room for a new
// one. The sweep timer closes connections that stay idle, or that send no
// request after connecting, so that unused connections cannot hold the cap.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux/rpc_transport.h"
#include "platform/rpc.h"
#include "platform/rpc_call_threads.h"
#include "platform/rpc_server_limits.h"

namespace qlx::platform {

using namespace rpc_internal;

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors kept free for what else the process opens: the vendor library's
// files, log files, the run time's own.
constexpr long kReservedDescriptors = 64;
// Connections at most, however many descriptors are left.
constexpr long kMostConnections = 16384;
// How long a call thread waits on a connection for its next request.
constexpr int kLingerMicroseconds = 2000;
// After the starting process ended: time left for an orderly end.
constexpr int kEndGraceSeconds = 5;
// Pause before accepting again when no descriptor or memory was left.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);

struct Connection {
  uint32_t generation = 0;  // tells an event of this connection from one of an earlier fd
  bool busy = true;         // a thread serves it: a call in progress is never idle
  bool requested = false;   // it has sent a request
  Clock::time_point since;  // accepted, or parked after its last answer
};

struct Server {
  std::mutex lock;
  std::condition_variable stopped;
  std::string socketPath;
  int listenFd = -1;
  int lockFd = -1;
  int epollFd = -1;
  int stopFd = -1;
  int sweepFd = -1;
  const RpcServerInterface* iface = nullptr;
  uint32_t maxCalls = 0;
  bool listening = false;
  bool stopRequested = false;
  std::vector<std::thread> threads;
  std::atomic<int> activeCalls{0};

  std::mutex connectionsLock;  // guards the members below and every close of a connection
  ServerConnectionLimits limits;
  std::unordered_map<int, Connection> connections;
  uint32_t lastGeneration = 0;
  size_t connectionCap = 0;
};

Server& TheServer() {
  static Server* server = new Server;  // lives until the process ends
  return *server;
}

// Event data of a connection: its descriptor and generation.
uint64_t EventData(int fd, uint32_t generation) {
  return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
}
int EventFd(const epoll_event& event) { return static_cast<int>(event.data.u64 & 0xFFFFFFFFu); }
uint32_t EventGeneration(const epoll_event& event) {
  return static_cast<uint32_t>(event.data.u64 >> 32);
}

// ------------------------------------------------------------ connections --
// Every function below takes connectionsLock; a descriptor is closed under it
// so that its number is not reused before the table forgets it.

void CloseLocked(Server& server, std::unordered_map<int, Connection>::iterator entry) {
  close(entry->first);
  server.connections.erase(entry);
}

// Closes the parked connection idle for longest; false when every one is busy.
bool CloseIdlestLocked(Server& server) {
  auto idlest = server.connections.end();
  for (auto entry = server.connections.begin(); entry != server.connections.end(); ++entry) {
    if (entry->second.busy) continue;
    if (idlest == server.connections.end() || entry->second.since < idlest->second.since)
      idlest = entry;
  }
  if (idlest == server.connections.end()) return false;
  CloseLocked(server, idlest);
  return true;
}

// Counts a new connection in, busy with its first request; makes room when
// the cap is reached. False when there is none: the caller closes it.
bool Admit(Server& server, int fd, uint32_t& generation) {
  std::lock_guard<std::mutex> guard(server.connectionsLock);
  if (server.connections.size() >= server.connectionCap && !CloseIdlestLocked(server)) return false;
  if (++server.lastGeneration == 0) ++server.lastGeneration;  // 0 marks no connection
  generation = server.lastGeneration;
  Connection& connection = server.connections[fd];
  connection.generation = generation;
  connection.since = Clock::now();
  return true;
}

// Takes up a connection whose event a thread received; false when it was
// closed meanwhile (the event is stale).
bool TakeUp(Server& server, int fd, uint32_t generation) {
  std::lock_guard<std::mutex> guard(server.connectionsLock);
  auto entry = server.connections.find(fd);
  if (entry == server.connections.end() || entry->second.generation != generation ||
      entry->second.busy)
    return false;
  entry->second.busy = true;
  return true;
}

// Hands a connection back to the shared set until its next request.
bool Park(Server& server, int fd, uint32_t generation, int operation, bool answered) {
  std::lock_guard<std::mutex> guard(server.connectionsLock);
  auto entry = server.connections.find(fd);
  if (entry == server.connections.end()) return false;
  Connection& connection = entry->second;
  connection.busy = false;
  connection.requested = connection.requested || answered;
  connection.since = Clock::now();
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = EventData(fd, generation);
  if (epoll_ctl(server.epollFd, operation, fd, &event) == 0) return true;
  CloseLocked(server, entry);
  return true;  // closed: nothing more for the caller to do
}

void Drop(Server& server, int fd) {
  std::lock_guard<std::mutex> guard(server.connectionsLock);
  auto entry = server.connections.find(fd);
  if (entry != server.connections.end()) CloseLocked(server, entry);
}

// Closes parked connections that have been unused for too long.
void SweepUnused(Server& server) {
  std::lock_guard<std::mutex> guard(server.connectionsLock);
  const Clock::time_point now = Clock::now();
  for (auto entry = server.connections.begin(); entry != server.connections.end();) {
    const Connection& connection = entry->second;
    const auto allowed = connection.requested ? server.limits.idle : server.limits.firstRequest;
    auto next = std::next(entry);
    if (!connection.busy && now - connection.since > allowed) CloseLocked(server, entry);
    entry = next;
  }
}

// ----------------------------------------------------------------- calls --

bool SendFault(int fd, const WireHeader& request, RpcStatus status) {
  const WireHeader header = FaultHeader(request, status);
  return SendMessage(fd, header, nullptr, 0, true) == 0;
}

// Answers one message. False when the connection must be closed: a message
// that is not a well-framed request, or an answer that cannot be sent.
bool AnswerMessage(Server& server, int fd, const uint8_t* message, size_t size,
                   std::vector<uint8_t>& reply) {
  WireHeader answer;
  return AnswerRequest(message, size, *server.iface, server.activeCalls, server.maxCalls, answer,
                       reply) &&
         SendMessage(fd, answer, reply.data(), reply.size(), true) == 0;
}

// Serves a connection's requests one after the other while they come
// quickly, then parks it in the shared set (or closes it). Waiting a moment
// on the connection itself spares the next request of a client a hand-over
// between threads; the receive timeout bounds what an idle client holds.
void ServeConnection(Server& server, int fd, uint32_t generation, bool registered, uint8_t* buffer,
                     std::vector<uint8_t>& reply) {
  bool answered = false;
  for (;;) {
    ssize_t size = recv(fd, buffer, kRpcMaxMessage, MSG_TRUNC);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Park(server, fd, generation, registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, answered);
      return;
    }
    if (size <= 0 || static_cast<size_t>(size) > kRpcMaxMessage ||
        !AnswerMessage(server, fd, buffer, static_cast<size_t>(size), reply))
      return Drop(server, fd);
    answered = true;
  }
}

// ------------------------------------------------------------- listening --

// Arms one of the run time's own descriptors (listener, sweep timer) for one
// thread at a time.
bool ArmOwn(Server& server, int fd, int operation) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = EventData(fd, 0);
  return epoll_ctl(server.epollFd, operation, fd, &event) == 0;
}

bool PeerIsTrusted(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  static const uid_t owner = geteuid();
  return credentials.uid == owner || credentials.uid == 0;
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The listening socket is armed for one thread at a time: the one that
// accepts re-arms it at once, so connections are accepted side by side
// without waking every idle thread for each. When accept finds no descriptor
// left, the listener stays readable: the thread frees the idlest connection
// and pauses before re-arming, instead of spinning on it.
void AcceptOne(Server& server, uint8_t* buffer, std::vector<uint8_t>& reply) {
  int fd = accept4(server.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0 && OutOfDescriptors(errno)) {
    {
      std::lock_guard<std::mutex> guard(server.connectionsLock);
      CloseIdlestLocked(server);
    }
    std::this_thread::sleep_for(kAcceptBackOff);
  }
  ArmOwn(server, server.listenFd, EPOLL_CTL_MOD);
  if (fd < 0) return;  // the client gave up, or no room: it will try again
  if (!PeerIsTrusted(fd)) {
    WireHeader none{};
    SendFault(fd, none, kRpcAccessDenied);
    close(fd);
    return;
  }
  uint32_t generation = 0;
  if (!Admit(server, fd, generation)) {
    close(fd);
    return;
  }
  timeval receiveTimeout{0, kLingerMicroseconds};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
  // The first request usually follows the connect at once: serve it here.
  ServeConnection(server, fd, generation, false, buffer, reply);
}

void Sweep(Server& server) {
  uint64_t expirations = 0;
  if (read(server.sweepFd, &expirations, sizeof expirations) < 0) {
    // Nothing to read: another wake-up already took the tick.
  }
  SweepUnused(server);
  ArmOwn(server, server.sweepFd, EPOLL_CTL_MOD);
}

void CallThread(Server& server) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kRpcMaxMessage]);
  std::vector<uint8_t> reply;
  reply.reserve(4096);
  for (;;) {
    epoll_event event;
    int count = epoll_wait(server.epollFd, &event, 1, -1);
    if (count < 0 && errno == EINTR) continue;
    const int fd = count > 0 ? EventFd(event) : -1;
    if (count < 0 || fd == server.stopFd) return;
    if (fd == server.listenFd) {
      AcceptOne(server, buffer.get(), reply);
    } else if (fd == server.sweepFd) {
      Sweep(server);
    } else if (TakeUp(server, fd, EventGeneration(event))) {
      ServeConnection(server, fd, EventGeneration(event), true, buffer.get(), reply);
    }
  }
}

// Raises the soft limit of open descriptors to the hard one and returns how
// many connections fit in what is left of it.
size_t ConnectionCap() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return kMostConnections;
  long open = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++open;
    closedir(dir);
  } else {
    open = kReservedDescriptors;  // unknown: assume as many again
  }
  const long soft = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, kMostConnections * 2));
  return static_cast<size_t>(std::clamp(soft - open - kReservedDescriptors, 1L, kMostConnections));
}

// The sweep runs a few times within the shortest limit, at most once a second.
itimerspec SweepInterval(const ServerConnectionLimits& limits) {
  const auto shortest = std::min(limits.idle, limits.firstRequest);
  const auto every = std::clamp<std::chrono::milliseconds>(
      shortest / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
  const long long nanoseconds = std::chrono::nanoseconds(every).count();
  itimerspec interval{};
  interval.it_interval.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  interval.it_interval.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  interval.it_value = interval.it_interval;
  return interval;
}

// Holds the endpoint's lock file; fails when a live server holds it. The lock
// dies with its holder, so a file left by a dead server is simply taken over.
int LockEndpoint(const std::string& lockPath) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return -1;
    }
    // Someone may have removed the file between our open and lock.
    struct stat held, current;
    if (fstat(fd, &held) == 0 && lstat(lockPath.c_str(), &current) == 0 &&
        held.st_ino == current.st_ino && held.st_dev == current.st_dev)
      return fd;
    close(fd);
  }
  return -1;
}

// Removes the files of endpoints whose servers have ended without doing so.
void SweepStaleEndpoints(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    const std::string suffix = ".lock";
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string lockPath = folder + "/" + name;
    int fd = LockEndpoint(lockPath);
    if (fd < 0) continue;  // a live server
    unlink(lockPath.substr(0, lockPath.size() - suffix.size()).c_str());
    unlink(lockPath.c_str());
    close(fd);
  }
  closedir(dir);
}

void RemoveEndpointFiles(Server& server) {
  if (server.listenFd >= 0) close(server.listenFd);
  server.listenFd = -1;
  if (server.lockFd >= 0) {
    unlink(server.socketPath.c_str());
    unlink(LockPathOf(server.socketPath).c_str());
    close(server.lockFd);
    server.lockFd = -1;
  }
}

}  // namespace

RpcStatus RpcServerUseProtseqEndpoint(const char16_t* protseq, uint32_t /*maxRequests*/,
                                      const char16_t* endpoint) {
  if (protseq == nullptr || std::u16string(protseq) != u"ncalrpc") return kRpcProtseqNotSupported;
  std::string name, folder, path;
  if (!EndpointToName(endpoint, name)) return kRpcInvalidEndpointFormat;
  if (!EndpointFolder(true, folder)) return kRpcAccessDenied;
  if (!EndpointSocketPath(folder, name, path)) return kRpcInvalidEndpointFormat;
  Server& server = TheServer();
  std::lock_guard<std::mutex> guard(server.lock);
  if (server.listenFd >= 0) return kRpcDuplicateEndpoint;
  SweepStaleEndpoints(folder);
  int lockFd = LockEndpoint(LockPathOf(path));
  if (lockFd < 0) return kRpcDuplicateEndpoint;
  unlink(path.c_str());  // left by a dead server: the lock was free
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
    if (fd >= 0) close(fd);
    unlink(LockPathOf(path).c_str());
    close(lockFd);
    return kRpcOutOfResources;
  }
  server.socketPath = path;
  server.listenFd = fd;
  server.lockFd = lockFd;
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

namespace {

// Opens the stop event and the sweep timer and puts them, with the listener,
// in a new shared set.
bool OpenEventSet(Server& server, const itimerspec& interval) {
  server.epollFd = epoll_create1(EPOLL_CLOEXEC);
  server.stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  server.sweepFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (server.epollFd < 0 || server.stopFd < 0 || server.sweepFd < 0) return false;
  epoll_event stopEvent{};
  stopEvent.events = EPOLLIN;  // level-triggered: wakes every thread
  stopEvent.data.u64 = EventData(server.stopFd, 0);
  return timerfd_settime(server.sweepFd, 0, &interval, nullptr) == 0 &&
         ArmOwn(server, server.listenFd, EPOLL_CTL_ADD) &&
         ArmOwn(server, server.sweepFd, EPOLL_CTL_ADD) &&
         epoll_ctl(server.epollFd, EPOLL_CTL_ADD, server.stopFd, &stopEvent) == 0;
}

}  // namespace

RpcStatus RpcServerListen(uint32_t minThreads, uint32_t maxCalls, bool dontWait) {
  Server& server = TheServer();
  {
    std::lock_guard<std::mutex> guard(server.lock);
    if (server.listening) return kRpcAlreadyListening;
    if (server.listenFd < 0) return kRpcNoProtseqs;
    if (server.iface == nullptr || maxCalls == 0) return kRpcUnknownInterface;
    itimerspec sweepInterval;
    {
      std::lock_guard<std::mutex> connectionsGuard(server.connectionsLock);
      server.connectionCap = ConnectionCap();
      sweepInterval = SweepInterval(server.limits);
    }
    if (!OpenEventSet(server, sweepInterval)) return kRpcOutOfResources;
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
  RemoveEndpointFiles(server);
  ReleaseCallThreads(server.threads);
  return kRpcOk;
}

RpcStatus RpcServerStopListening() {
  Server& server = TheServer();
  std::lock_guard<std::mutex> guard(server.lock);
  // Also before listening starts: listening then ends at once.
  server.stopRequested = true;
  server.stopped.notify_all();
  uint64_t one = 1;
  if (server.stopFd >= 0 && write(server.stopFd, &one, sizeof one) < 0) return kRpcOutOfResources;
  return kRpcOk;
}

RpcStatus RpcServerStopOnEndOfFile(int descriptor) {
  if (descriptor < 0 || fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) return kRpcOutOfResources;
  std::thread([descriptor] {
    for (;;) {
      pollfd watched{descriptor, POLLIN, 0};
      if (poll(&watched, 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      char byte;
      ssize_t size = read(descriptor, &byte, 1);
      if (size < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (size <= 0) break;
    }
    RpcServerStopListening();
    // A call or start-up step that never returns must not keep us alive.
    std::this_thread::sleep_for(std::chrono::seconds(kEndGraceSeconds));
    _exit(0);
  }).detach();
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
