#include "RawClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace qlx::rpctest {

using namespace qlx::platform;
using namespace qlx::platform::rpc_internal;

std::string SocketPathOf(const std::string& endpointName) {
  std::string folder, path;
  EndpointFolder(false, folder);
  EndpointSocketPath(folder, endpointName, path);
  return path;
}

int ConnectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

WireHeader RequestHeader(const RpcInterfaceId& iface, uint32_t procedure, size_t bodySize) {
  WireHeader header{};
  header.magic = kWireMagic;
  header.type = kWireRequest;
  header.procedure = procedure;
  header.bodySize = static_cast<uint32_t>(bodySize);
  header.iface = iface;
  return header;
}

std::vector<uint8_t> Message(const WireHeader& header, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> message(sizeof header + body.size());
  std::memcpy(message.data(), &header, sizeof header);
  if (!body.empty()) std::memcpy(message.data() + sizeof header, body.data(), body.size());
  return message;
}

std::vector<uint8_t> Ints(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

int Exchange(int fd, const std::vector<uint8_t>& message, std::vector<uint8_t>* body) {
  if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) return kAnswerClosed;
  std::vector<uint8_t> buffer(kRpcMaxMessage);
  ssize_t size = recv(fd, buffer.data(), buffer.size(), 0);
  if (size < static_cast<ssize_t>(sizeof(WireHeader))) return kAnswerClosed;
  WireHeader answer;
  std::memcpy(&answer, buffer.data(), sizeof answer);
  if (body != nullptr) body->assign(buffer.begin() + sizeof answer, buffer.begin() + size);
  return answer.type == kWireFault ? answer.status : kAnswerReply;
}

bool ClosedByServer(int fd) {
  char byte;
  return recv(fd, &byte, 1, 0) == 0;
}

}  // namespace qlx::rpctest
