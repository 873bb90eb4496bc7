// The agent's call handlers, generated from the procedure table: each writes
// one INFO record of its arguments (before the vendor is called, so it is
// there even when the call never returns) and calls the vendor function of
// the same name with the same arguments, returning its result unchanged.
// Procedure 0, the probe, writes nothing and returns 0; procedures 1 and 4
// do more around their vendor call (Forward below).
#include <cstring>
#include <string>
#include <type_traits>

#include "agent/AgentLogText.h"
#include "agent/AgentPaths.h"
#include "agent/AgentRpc.h"
#include "agent/VendorSetup.h"
#include "logging/Logger.h"

namespace {

constexpr int32_t kNoVendorCall = 500;  // EnumRobots given a null pointer

int32_t Result(uint32_t vendorResult) { return static_cast<int32_t>(vendorResult); }

// -------------------------------------------------------------- records --

// How one argument is written: numbers by the record's base, texts as their
// characters, every other pointer as its value.
std::u16string ArgumentText(int32_t value, bool hex) {
  return hex ? qlx::agent::Hex(value) : qlx::agent::Dec(value);
}
std::u16string ArgumentText(const char16_t* text, bool) { return qlx::agent::Txt(text); }
std::u16string ArgumentText(char16_t* text, bool) { return qlx::agent::Txt(text); }
template <typename T>
std::u16string ArgumentText(const T* pointer, bool) {
  return qlx::agent::Ptr(pointer);
}

// Appends " Label:value" for the next labelled argument; arguments past the
// last label are left out.
template <typename Value>
void AppendArgument(QLXSdk::CLoggerStreamW& record, const char* const* labels, size_t& index,
                    bool hex, Value value) {
  if (labels[index] == nullptr) return;
  record << (index == 0 ? "" : " ") << labels[index] << ":" << ArgumentText(value, hex);
  ++index;
}

// Writes the arguments after their labels (a list ending with null). A record
// whose first label is "Robot" writes its numbers in hexadecimal.
template <typename... Args>
void AppendArguments(QLXSdk::CLoggerStreamW& record, const char* const* labels, Args... args) {
  [[maybe_unused]] const bool hex = labels[0] != nullptr && std::strcmp(labels[0], "Robot") == 0;
  [[maybe_unused]] size_t index = 0;
  (AppendArgument(record, labels, index, hex, args), ...);
}

// ------------------------------------------------------------ forwarding --

template <uint32_t Number>
using Procedure = std::integral_constant<uint32_t, Number>;

template <uint32_t Number, typename Vendor, typename... Args>
int32_t Forward(Procedure<Number>, Vendor vendor, Args... args) {
  return Result(vendor(args...));
}

// Initialize sets the library up again, with debug files in the module folder.
int32_t Forward(Procedure<1>, PFN_PTRobot_Initialize initialize) {
  uint32_t result = initialize();
  std::u16string folder = qlx::agent::ModuleFolder();
  qlx::agent::SetUpVendorLibrary(qlx::agent::InitializeDebugFile(folder),
                                 qlx::agent::InitializeTraceFile(folder));
  return Result(result);
}

// EnumRobots refuses null pointers itself and asks the library twice, since
// it may not see its robots at the first attempt.
int32_t Forward(Procedure<4>, PFN_PTRobot_EnumRobots enumRobots, int32_t* hRobots,
                int32_t* NumRobots) {
  if (hRobots == nullptr || NumRobots == nullptr) return kNoVendorCall;
  if (enumRobots(hRobots, NumRobots) == 0) return 0;
  return Result(enumRobots(hRobots, NumRobots));
}

// The probe's side of the library: nothing to do.
uint32_t QLX_CALL Probe() { return 0; }

}  // namespace

#define AGENT_RPC_HANDLER(Number, Name, Labels, Params)                              \
  int32_t RPC_##Name(qlx::platform::RpcBinding AGENT_RPC_PARAMETERS(Params)) {       \
    static constexpr const char* kLabels[] = {AGENT_RPC_LABELS(Labels) nullptr};     \
    if (Number != 0)                                                                 \
      AppendArguments(QLOGW(QLXSdk::LOG_INFO), kLabels AGENT_RPC_ARGUMENTS(Params)); \
    return Forward(Procedure<Number>{}, &Name AGENT_RPC_ARGUMENTS(Params));          \
  }
AGENT_RPC_PROCEDURES(AGENT_RPC_HANDLER)
#undef AGENT_RPC_HANDLER
