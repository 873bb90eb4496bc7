// String bindings, the same on every system: "ncalrpc:[<endpoint>]".
#include <cstring>
#include <new>
#include <string>

#include "platform/rpc.h"
#include "platform/rpc_wire.h"

namespace qlx::platform {

namespace {

constexpr char16_t kPrefix[] = u"ncalrpc:[";
// sizeof counts the terminating null, so the prefix is 9 units long.
constexpr size_t kPrefixLength = sizeof(kPrefix) / sizeof(char16_t) - 1;

bool IsNcalrpc(const char16_t* protseq) {
  // Exact and case-sensitive comparison.
  return protseq != nullptr && std::u16string(protseq) == u"ncalrpc";
}

char16_t* CopyOut(const std::u16string& text) {
  // nothrow allocation turns a failure into null and then kRpcOutOfMemory instead of an exception;
  // the copy is freed with delete[] by RpcFreeString.
  auto* copy = new (std::nothrow) char16_t[text.size() + 1];
  if (copy != nullptr) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}

}  // namespace

namespace rpc_internal {

RpcStatus EndpointOfStringBinding(const char16_t* stringBinding, std::string& name) {
  if (stringBinding == nullptr) return kRpcInvalidStringBinding;
  const std::u16string text(stringBinding);
  // The text must be longer than the prefix plus "]", so the endpoint is never empty:
  // "ncalrpc:[svc]" gives "svc".
  if (text.size() <= kPrefixLength + 1 || text.compare(0, kPrefixLength, kPrefix) != 0 ||
      text.back() != u']')
    return kRpcInvalidStringBinding;
  const std::u16string endpoint = text.substr(kPrefixLength, text.size() - kPrefixLength - 1);
  return EndpointToName(endpoint.c_str(), name) ? kRpcOk : kRpcInvalidEndpointFormat;
}

}  // namespace rpc_internal

RpcStatus RpcComposeStringBinding(const char16_t* protseq, const char16_t* endpoint,
                                  char16_t** stringBinding) {
  if (stringBinding == nullptr) return kRpcInvalidStringBinding;
  *stringBinding = nullptr;
  // The output is already null here, so a failing call leaves nothing to free.
  if (!IsNcalrpc(protseq)) return kRpcProtseqNotSupported;
  std::string name;
  // Validated before composing, so every string composed here parses back through
  // EndpointOfStringBinding.
  if (!rpc_internal::EndpointToName(endpoint, name)) return kRpcInvalidEndpointFormat;
  *stringBinding = CopyOut(std::u16string(kPrefix) + endpoint + u"]");
  return *stringBinding != nullptr ? kRpcOk : kRpcOutOfMemory;
}

RpcStatus RpcFreeString(char16_t** stringBinding) {
  if (stringBinding == nullptr) return kRpcOk;
  // delete[] of null does nothing, so freeing twice is harmless once the pointer is nulled.
  delete[] * stringBinding;
  *stringBinding = nullptr;
  return kRpcOk;
}

}  // namespace qlx::platform
