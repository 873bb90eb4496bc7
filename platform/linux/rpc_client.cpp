// Client half of the local RPC run time: bindings and calls.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/linux/rpc_transport.h"
#include "platform/rpc.h"

namespace qlx::platform {

using namespace rpc_internal;

// A binding: the endpoint's socket path and the connections not in use. A
// call takes one (or opens one) and gives it back, so several threads can
// call on one binding at once.
struct RpcBindingRecord {
  std::string endpointName;
  std::mutex lock;
  std::vector<int> idle;
  std::atomic<uint32_t> timeoutMs{0};  // 0: calls have no time limit
};

namespace {

using Clock = std::chrono::steady_clock;

// The end of one call's time limit, if its binding has one.
class CallDeadline {
 public:
  explicit CallDeadline(uint32_t limitMs)
      : limited_(limitMs != 0), end_(Clock::now() + std::chrono::milliseconds(limitMs)) {}
  bool Limited() const { return limited_; }
  // Milliseconds left (0 once passed); -1 without a limit, as poll takes it.
  int RemainingMs() const {
    if (!limited_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max()));
  }

 private:
  bool limited_;
  Clock::time_point end_;
};

// Bounds the blocking connect and send on `fd` by what is left of the limit
// (none without one; a connection reused from a limited call is reset).
void LimitSending(int fd, const CallDeadline& deadline) {
  const int left = deadline.RemainingMs();
  timeval limit{};
  if (left >= 0) {
    const int ms = left > 0 ? left : 1;  // a zero timeval would mean no limit
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
  }
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A new folder of a random name, made private at its creation; false when
// none could be made.
bool MakeFreshFolder(std::string& folder) {
  std::string pattern = "/tmp/qlx-rpc-" + std::to_string(geteuid()) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  struct stat made;
  if (lstat(pattern.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != geteuid() ||
      (made.st_mode & 077) != 0)
    return false;
  folder = pattern;
  return true;
}

// The folder the clients of this process use, chosen at the first need. Once
// it is a private folder of ours, only we can remove or change it (it lies in
// a sticky or private parent), so later calls need not check it again.
// Constant-initialised and never destroyed, so that static objects (the
// proxy's registry) can still end their agents through it while they are
// destroyed; it owns no memory that could be lost when the code is unloaded.
class ClientFolder {
 public:
  bool Get(std::string& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    if (folder_[0] == 0 && !Choose()) return false;
    folder = folder_;
    return true;
  }

 private:
  // The usual folder, made when missing; when its name is taken by anything
  // else, a fresh one, unless the folder was named to this process.
  bool Choose() {
    std::string candidate;
    bool usable = EndpointFolder(true, candidate) ||
                  (std::getenv(kRpcFolderVariable) == nullptr && MakeFreshFolder(candidate));
    if (!usable || candidate.size() >= sizeof folder_) return false;
    std::memcpy(folder_, candidate.c_str(), candidate.size() + 1);
    return true;
  }

  std::mutex lock_;
  char folder_[sizeof(sockaddr_un::sun_path)] = {};
};
static_assert(std::is_trivially_destructible_v<ClientFolder>, "used while statics are destroyed");

ClientFolder g_clientFolder;

// True when the process that listens on the connected `fd` runs as our user:
// the folder is private, but a server is trusted only for who it is.
bool ServerIsOurs(int fd) {
  ucred server{};
  socklen_t length = sizeof server;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &length) == 0 && server.uid == geteuid();
}

// Opens a connection to the endpoint; throws kRpcServerUnavailable when
// nobody listens there (or the folder is not the user's private one), and
// kRpcCallCancelled when the server accepts no connection within the limit,
// and kRpcAccessDenied when the server runs as another user.
int Connect(const std::string& endpointName, const CallDeadline& deadline) {
  std::string folder, path;
  if (!g_clientFolder.Get(folder) || !EndpointSocketPath(folder, endpointName, path))
    throw RpcException(kRpcServerUnavailable);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) throw RpcException(kRpcOutOfResources);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (deadline.Limited()) LimitSending(fd, deadline);
  int result;
  do {
    result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    close(fd);
    if (error == EAGAIN && deadline.Limited()) throw RpcException(kRpcCallCancelled);
    throw RpcException(error == EAGAIN ? kRpcServerTooBusy : kRpcServerUnavailable);
  }
  if (!ServerIsOurs(fd)) {
    close(fd);
    throw RpcException(kRpcAccessDenied);
  }
  return fd;
}

int TakeConnection(RpcBindingRecord& binding, const CallDeadline& deadline, bool& reused) {
  {
    std::lock_guard<std::mutex> guard(binding.lock);
    if (!binding.idle.empty()) {
      int fd = binding.idle.back();
      binding.idle.pop_back();
      reused = true;
      LimitSending(fd, deadline);
      return fd;
    }
  }
  reused = false;
  return Connect(binding.endpointName, deadline);
}

void GiveBack(RpcBindingRecord& binding, int fd) {
  std::lock_guard<std::mutex> guard(binding.lock);
  binding.idle.push_back(fd);
}

// Waits until a message arrives; throws kRpcCallCancelled when none does
// within the limit.
void AwaitMessage(int fd, const CallDeadline& deadline) {
  if (!deadline.Limited()) return;
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    int ready = poll(&watched, 1, deadline.RemainingMs());
    if (ready > 0) return;
    if (ready == 0) throw RpcException(kRpcCallCancelled);
    if (errno != EINTR) throw RpcException(kRpcCallFailed);
  }
}

// Waits for the next message and returns its size without taking it.
size_t PendingMessageSize(int fd) {
  for (;;) {
    ssize_t size = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) throw RpcException(kRpcCallFailed);
    return static_cast<size_t>(size);
  }
}

// Receives one reply into `buffer`, sized to it. Throws when the peer went away
// or sent something that is not a reply. The buffer belongs to the call, not
// to the thread: a thread-local with a destructor would pin the library that
// holds this code in memory, so that unloading it would end no agents.
void ReceiveReply(int fd, const CallDeadline& deadline, std::vector<uint8_t>& buffer) {
  AwaitMessage(fd, deadline);
  const size_t pending = PendingMessageSize(fd);
  if (pending > kRpcMaxMessage || pending < sizeof(WireHeader)) throw RpcException(kRpcBadStubData);
  buffer.resize(pending);
  for (;;) {
    ssize_t size = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) throw RpcException(kRpcCallFailed);
    if (static_cast<size_t>(size) != pending) throw RpcException(kRpcBadStubData);
    return;
  }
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

bool RpcClientFolder(std::string& folder) { return g_clientFolder.Get(folder); }

RpcStatus RpcBindingSetCallTimeout(RpcBinding binding, uint32_t timeoutMs) {
  if (binding == nullptr) return kRpcInvalidStringBinding;
  binding->timeoutMs = timeoutMs;
  return kRpcOk;
}

RpcStatus RpcFreeBinding(RpcBinding* binding) {
  if (binding == nullptr || *binding == nullptr) return kRpcOk;
  for (int fd : (*binding)->idle) close(fd);
  delete *binding;
  *binding = nullptr;
  return kRpcOk;
}

void RpcCall(RpcBinding binding, const RpcInterfaceId& iface, uint32_t procedure,
             const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
  if (binding == nullptr) throw RpcException(kRpcInvalidStringBinding);
  if (request.size() > kMaxBody) throw RpcException(kRpcOutOfResources);
  const WireHeader header = RequestHeader(iface, procedure, request.size());

  const CallDeadline deadline(binding->timeoutMs);
  bool reused = false;
  int fd = TakeConnection(*binding, deadline, reused);
  int error = SendMessage(fd, header, request.data(), request.size());
  if (error != 0 && error != EAGAIN && reused) {
    // The server closed an idle connection; the request never left.
    close(fd);
    fd = TakeConnection(*binding, deadline, reused);
    error = SendMessage(fd, header, request.data(), request.size());
  }
  if (error != 0) {
    close(fd);
    throw RpcException(error == EAGAIN ? kRpcCallCancelled : kRpcCallFailed);
  }

  std::vector<uint8_t> received;
  try {
    ReceiveReply(fd, deadline, received);
  } catch (...) {
    close(fd);
    throw;
  }
  const uint8_t* buffer = received.data();
  const size_t size = received.size();
  WireHeader answer;
  if (!IsWellFormedAnswer(buffer, size, answer)) {
    close(fd);
    throw RpcException(kRpcBadStubData);
  }
  GiveBack(*binding, fd);
  if (answer.type == kWireFault)
    throw RpcException(answer.status != 0 ? answer.status : kRpcCallFailed);
  reply.assign(buffer + sizeof answer, buffer + size);
}

namespace rpc_internal {

bool ExchangeRawMessage(const std::string& endpointName, const std::vector<uint8_t>& message,
                        uint32_t timeoutMs, std::vector<uint8_t>& answer) {
  const CallDeadline deadline(timeoutMs);
  int fd = -1;
  try {
    fd = Connect(endpointName, deadline);
    if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size())) {
      close(fd);
      return false;
    }
    ReceiveReply(fd, deadline, answer);
  } catch (const RpcException&) {
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

struct RawRpcConnection::State {
  int fd = -1;
};

RawRpcConnection::RawRpcConnection(const std::string& endpointName, uint32_t timeoutMs)
    : state_(std::make_unique<State>()) {
  try {
    state_->fd = Connect(endpointName, CallDeadline(timeoutMs));
  } catch (const RpcException&) {
    state_->fd = -1;
  }
}

RawRpcConnection::~RawRpcConnection() {
  if (state_->fd >= 0) close(state_->fd);
}

bool RawRpcConnection::Connected() const { return state_->fd >= 0; }

bool RawRpcConnection::Send(const std::vector<uint8_t>& message) {
  return state_->fd >= 0 && send(state_->fd, message.data(), message.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(message.size());
}

bool RawRpcConnection::Receive(uint32_t timeoutMs, std::vector<uint8_t>& message) {
  if (state_->fd < 0) return false;
  try {
    ReceiveReply(state_->fd, CallDeadline(timeoutMs), message);
  } catch (const RpcException&) {
    return false;
  }
  return true;
}

bool RawRpcConnection::ClosedByServer(uint32_t timeoutMs) {
  if (state_->fd < 0) return false;
  pollfd watched{state_->fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&watched, 1, static_cast<int>(timeoutMs));
  } while (ready < 0 && errno == EINTR);
  char byte;
  return ready > 0 && recv(state_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool EndpointAccessList(const std::string&, std::string&, std::string&) { return false; }

bool HoldForeignPipe(const std::string&) { return false; }

}  // namespace rpc_internal

void RpcRemoveEndpoint(const char16_t* endpoint) {
  std::string name, folder, path;
  if (!EndpointToName(endpoint, name) || !g_clientFolder.Get(folder) ||
      !EndpointSocketPath(folder, name, path))
    return;
  unlink(path.c_str());
  unlink(LockPathOf(path).c_str());
}

}  // namespace qlx::platform
