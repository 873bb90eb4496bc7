/*
 * Builds and checks the messages of the local RPC run time, each a WireHeader copied byte for byte
 * and followed by its body. A server passes each raw request to AnswerRequest, which sorts it with
 * CheckRequest into closing the connection, a fault or a dispatch; RunDispatch counts calls under
 * way against maxCalls and turns handler failures into statuses. The answer header and body are
 * then framed by the caller. Clients build requests with RequestHeader and Frame and check answers
 * with IsWellFormedAnswer.
 */
#include "platform/rpc_wire.h"

#include <cstring>
#include <new>

namespace qlx::platform {

RpcException::RpcException(RpcStatus status)
    : status_(status), text_("RPC run-time failure " + std::to_string(status)) {}

namespace rpc_internal {

bool EndpointToName(const char16_t* endpoint, std::string& name) {
  name.clear();
  if (endpoint == nullptr) return false;
  for (const char16_t* c = endpoint; *c != 0; ++c) {
    // Only ASCII letters, digits, "_", "-" and "." pass, at most 64 of them, and the name may not
    // start with ".": u"svc-1" gives "svc-1", u".x" gives false. On failure `name` may hold the
    // part accepted so far.
    bool plain = (*c >= u'a' && *c <= u'z') || (*c >= u'A' && *c <= u'Z') ||
                 (*c >= u'0' && *c <= u'9') || *c == u'_' || *c == u'-' || *c == u'.';
    if (!plain || name.size() >= 64) return false;
    name.push_back(static_cast<char>(*c));
  }
  return !name.empty() && name[0] != '.';
}

RequestVerdict CheckRequest(const uint8_t* message, size_t size, const RpcServerInterface& iface,
                            WireHeader& header, RpcStatus& fault) {
  // The size is checked before the copy, so the header is never read past the end of the message.
  if (size < sizeof header || size > kRpcMaxMessage) return RequestVerdict::kCloseConnection;
  std::memcpy(&header, message, sizeof header);
  // Wrong magic or type, or a body size other than exactly the bytes after the header, gets no
  // answer at all.
  if (header.magic != kWireMagic || header.type != kWireRequest ||
      header.bodySize != size - sizeof header)
    return RequestVerdict::kCloseConnection;
  bool sameInterface =
      std::memcmp(header.iface.uuid, iface.id.uuid, sizeof header.iface.uuid) == 0 &&
      header.iface.majorVersion == iface.id.majorVersion &&
      header.iface.minorVersion == iface.id.minorVersion;
  // The interface is checked before the procedure; with procedureCount 3, procedure 3 gives
  // kRpcUnknownProcedure.
  fault = !sameInterface                             ? kRpcUnknownInterface
          : header.procedure >= iface.procedureCount ? kRpcUnknownProcedure
                                                     : kRpcOk;
  return fault == kRpcOk ? RequestVerdict::kDispatch : RequestVerdict::kFault;
}

bool IsWellFormedAnswer(const uint8_t* message, size_t size, WireHeader& header) {
  if (size < sizeof header || size > kRpcMaxMessage) return false;
  std::memcpy(&header, message, sizeof header);
  return header.magic == kWireMagic && header.bodySize == size - sizeof header &&
         (header.type == kWireReply || header.type == kWireFault);
}

std::vector<uint8_t> Frame(const WireHeader& header, const uint8_t* body, size_t size) {
  std::vector<uint8_t> message(sizeof header + size);
  std::memcpy(message.data(), &header, sizeof header);
  if (size != 0) std::memcpy(message.data() + sizeof header, body, size);
  return message;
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

WireHeader FaultHeader(const WireHeader& request, RpcStatus status) {
  WireHeader header{};
  header.magic = kWireMagic;
  header.type = kWireFault;
  header.procedure = request.procedure;
  header.status = status;
  header.iface = request.iface;
  return header;
}

namespace {

RpcStatus RunDispatch(const RpcServerInterface& iface, std::atomic<int>& activeCalls,
                      uint32_t maxCalls, const WireHeader& request, const uint8_t* body,
                      std::vector<uint8_t>& reply) {
  // fetch_add returns the previous count and counts this call first, so two threads cannot both
  // pass the limit; with maxCalls 2 and two calls under way, a third sees 2, undoes its count and
  // gets kRpcServerTooBusy.
  if (activeCalls.fetch_add(1) >= static_cast<int>(maxCalls)) {
    activeCalls.fetch_sub(1);
    return kRpcServerTooBusy;
  }
  RpcStatus status;
  try {
    reply.clear();
    // The reply is cleared first, so the handler fills an empty vector.
    status = iface.dispatch(request.procedure, body, request.bodySize, reply);
    if (status == kRpcOk && reply.size() > kMaxBody) status = kRpcOutOfResources;
  } catch (const std::bad_alloc&) {
    status = kRpcOutOfMemory;
  } catch (...) {
    status = kRpcCallFailed;
  }
  activeCalls.fetch_sub(1);
  return status;
}

}  // namespace

bool AnswerRequest(const uint8_t* message, size_t size, const RpcServerInterface& iface,
                   std::atomic<int>& activeCalls, uint32_t maxCalls, WireHeader& answer,
                   std::vector<uint8_t>& body) {
  WireHeader request;
  RpcStatus fault = kRpcOk;
  body.clear();
  switch (CheckRequest(message, size, iface, request, fault)) {
    case RequestVerdict::kCloseConnection:
      // False tells the caller to close the connection and send nothing.
      return false;
    case RequestVerdict::kFault:
      answer = FaultHeader(request, fault);
      return true;
    case RequestVerdict::kDispatch:
      break;
  }
  const RpcStatus status =
      RunDispatch(iface, activeCalls, maxCalls, request, message + sizeof request, body);
  if (status != kRpcOk) {
    // Any partial reply is dropped, so a fault carries only its status.
    body.clear();
    answer = FaultHeader(request, status);
    return true;
  }
  // The reply keeps the request's magic, interface and procedure, with the size of the actual
  // reply body.
  answer = request;
  answer.type = kWireReply;
  answer.bodySize = static_cast<uint32_t>(body.size());
  answer.status = 0;
  return true;
}

}  // namespace rpc_internal
}  // namespace qlx::platform
