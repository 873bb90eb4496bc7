#pragma once
// The local RPC run time's wire format, the same on every system: message
// header, the checks a server makes on a request before anything else looks
// at it, and endpoint names. Internal to the run time and its fuzz target.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rpc.h"

namespace qlx::platform::rpc_internal {

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the wire format is little-endian and copied as memory images"
#endif

constexpr uint32_t kWireMagic = 0x43505251;  // "QRPC"
enum WireType : uint8_t { kWireRequest = 0, kWireReply = 2, kWireFault = 3 };

// Header of every message; the body follows.
struct WireHeader {
  uint32_t magic;
  uint8_t type;
  uint8_t reserved[3];
  uint32_t procedure;
  uint32_t bodySize;  // must equal the message size less the header
  int32_t status;     // fault status; 0 otherwise
  RpcInterfaceId iface;
};
static_assert(sizeof(WireHeader) == 40, "wire header layout");

constexpr size_t kMaxBody = kRpcMaxMessage - sizeof(WireHeader);

// Endpoint names are short and plain: letters, digits, '_', '-', '.'.
bool EndpointToName(const char16_t* endpoint, std::string& name);

// The endpoint name of a string binding "ncalrpc:[<endpoint>]": kRpcOk, or
// the status RpcBindingFromString gives for it.
RpcStatus EndpointOfStringBinding(const char16_t* stringBinding, std::string& name);

// What a server does with one received message.
enum class RequestVerdict { kCloseConnection, kFault, kDispatch };

// Checks a received message before anything else looks at it: framing
// (size, magic, type, body size), interface identity, procedure number.
// Fills `header`; on kFault, `fault` is the status to send back.
RequestVerdict CheckRequest(const uint8_t* message, size_t size, const RpcServerInterface& iface,
                            WireHeader& header, RpcStatus& fault);

// The header of a request for `procedure` of `iface` with a body of `bodySize` bytes.
WireHeader RequestHeader(const RpcInterfaceId& iface, uint32_t procedure, size_t bodySize);

// The header of a fault answering `request` with `status`.
WireHeader FaultHeader(const WireHeader& request, RpcStatus status);

// What a server sends back for one received message: false when the
// connection must be closed (not a well-framed request); otherwise `answer`
// is the header of a reply with `body`, or of a fault (`body` empty). The
// procedure runs when fewer than `maxCalls` calls are active; no exception
// leaves it.
bool AnswerRequest(const uint8_t* message, size_t size, const RpcServerInterface& iface,
                   std::atomic<int>& activeCalls, uint32_t maxCalls, WireHeader& answer,
                   std::vector<uint8_t>& body);

// Header and body as one buffer, as a message goes over the wire.
std::vector<uint8_t> Frame(const WireHeader& header, const uint8_t* body, size_t size);

// True when `message` of `size` bytes is a well-framed reply or fault.
bool IsWellFormedAnswer(const uint8_t* message, size_t size, WireHeader& header);

// For tests of a server's checks: connects to the endpoint `endpointName`,
// sends `message` as it is, as one message, and waits up to `timeoutMs` for
// one answer. True with the answer; false when the server closed the
// connection, sent nothing in time, or could not be reached.
bool ExchangeRawMessage(const std::string& endpointName, const std::vector<uint8_t>& message,
                        uint32_t timeoutMs, std::vector<uint8_t>& answer);

// For tests of a server's checks: one connection to endpoint `endpointName`
// (its server checked as for any call) on which messages go out as they are,
// so that a test sees what the server does with the connection afterwards.
class RawRpcConnection {
 public:
  // Connects, waiting up to `timeoutMs` for the server; see Connected().
  RawRpcConnection(const std::string& endpointName, uint32_t timeoutMs);
  ~RawRpcConnection();
  RawRpcConnection(const RawRpcConnection&) = delete;
  RawRpcConnection& operator=(const RawRpcConnection&) = delete;

  bool Connected() const;
  // Sends `message` as one message; false when the connection is broken.
  bool Send(const std::vector<uint8_t>& message);
  // Waits up to `timeoutMs` for one message: true with it; false when the
  // server closed the connection or sent nothing in time.
  bool Receive(uint32_t timeoutMs, std::vector<uint8_t>& message);
  // Waits up to `timeoutMs` for the server to close the connection: true
  // when it did; false when it stayed open or a message came instead.
  bool ClosedByServer(uint32_t timeoutMs);

 private:
  struct State;  // the socket or pipe, one definition per backend
  std::unique_ptr<State> state_;
};

// For tests of an endpoint taken before its server: makes a pipe of the
// endpoint's name the way any other program could, outside the run time (it
// does not own the endpoint), and keeps it until this process ends. False
// where endpoints are not pipes (POSIX: the private folder keeps others out)
// or it cannot be made.
bool HoldForeignPipe(const std::string& endpointName);

// For tests of who may use an endpoint, where endpoints are objects of the
// system with access lists of their own (Windows pipes): the access list of
// the endpoint's pipe as its server made it, read back through a connection,
// in the system's descriptor string form ("D:(D;;GA;;;NU)(A;;GA;;;S-1-5-...)"),
// and the string form of this process's user. False where endpoints have no
// such list (POSIX: the private folder and the peer's user id guard them) or
// it cannot be read.
bool EndpointAccessList(const std::string& endpointName, std::string& accessList,
                        std::string& ownUser);

}  // namespace qlx::platform::rpc_internal
