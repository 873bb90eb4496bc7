// The local RPC run time through its neutral header, against an echo server
// in a process of its own, so that the same cases run against every
// transport (on Windows, named pipes under Wine): messages of every size,
// faults that leave the server serving, limits, a server that is gone or
// killed mid-call, a second server of one endpoint, and idle connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "RpcEcho.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/rpc.h"
#include "platform/rpc_wire.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
namespace pf = qlx::platform;
using namespace rpc_echo;

const std::string kEchoServer = QLX_RPC_ECHO_SERVER;

bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A binding to one endpoint, freed at the end of its scope.
class Binding {
 public:
  explicit Binding(const std::string& endpoint, uint32_t timeoutMs = 0) {
    char16_t* text = nullptr;
    EXPECT_EQ(pf::RpcComposeStringBinding(u"ncalrpc", Wide(endpoint).c_str(), &text), pf::kRpcOk);
    EXPECT_EQ(pf::RpcBindingFromString(text, &binding_), pf::kRpcOk);
    pf::RpcFreeString(&text);
    if (timeoutMs != 0) pf::RpcBindingSetCallTimeout(binding_, timeoutMs);
  }
  ~Binding() { pf::RpcFreeBinding(&binding_); }

  // The call's run-time status; the reply in `reply`.
  pf::RpcStatus Call(uint32_t procedure, const std::vector<uint8_t>& request,
                     std::vector<uint8_t>& reply,
                     const pf::RpcInterfaceId& iface = kEchoInterface) {
    try {
      pf::RpcCall(binding_, iface, procedure, request, reply);
      return pf::kRpcOk;
    } catch (const pf::RpcException& failure) {
      return failure.Status();
    }
  }
  pf::RpcStatus Call(uint32_t procedure, const std::vector<uint8_t>& request) {
    std::vector<uint8_t> reply;
    return Call(procedure, request, reply);
  }

 private:
  pf::RpcBinding binding_ = nullptr;
};

std::vector<uint8_t> Count(uint32_t value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(bytes, bytes + sizeof value);
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

class PortableRpcTest : public ::testing::Test {
 protected:
  void TearDown() override { servers_.clear(); }

  // Starts an echo server; its status of taking the endpoint, or -1.
  // `started`, when given, runs once the server process is there.
  int StartServer(std::vector<std::string> settings = {},
                  const std::function<void()>& started = nullptr) {
    const std::string status = (folder_ / ("status" + std::to_string(servers_.size()))).u8string();
    settings.push_back("RPC_ECHO_STATUS=" + status);
    auto server = pf::ChildProcess::Launch(kEchoServer, settings);
    if (!server) return -1;
    servers_.push_back(std::move(server));
    if (started) started();
    // Read until it succeeds: on Wine the file can be seen under its new name
    // a moment before the server's rename lets go of it, and not opened then.
    int result = -1;
    WaitUntil([&] {
      std::ifstream in(fs::u8path(status));
      return static_cast<bool>(in >> result);
    });
    return result;
  }
  pf::ChildProcess& Server(size_t index = 0) { return *servers_.at(index); }
  std::string EndpointOf(size_t index = 0) {
    return "PTRobotRpc" + std::to_string(servers_.at(index)->Id());
  }

  qlx::testsupport::TempFolder temp_{"qlx-rpc-test-"};
  fs::path folder_ = fs::u8path(temp_.Path());
  std::vector<std::unique_ptr<pf::ChildProcess>> servers_;
};

TEST_F(PortableRpcTest, RequestsOfEverySizeComeBackWhole) {
  ASSERT_EQ(StartServer(), pf::kRpcOk);
  Binding binding(EndpointOf());
  for (size_t size : {size_t{0}, size_t{1}, size_t{4000}, size_t{4056}, size_t{4057}, size_t{5000},
                      size_t{65536}, pf::rpc_internal::kMaxBody}) {
    std::vector<uint8_t> reply;
    EXPECT_EQ(binding.Call(kEcho, Pattern(size), reply), pf::kRpcOk) << size;
    EXPECT_TRUE(reply == Pattern(size)) << size;
  }
}

// A connection's requests come at once (the next one may be read by the
// thread that answered the last), after pauses, and in long runs: every one
// is answered, small or larger than a first read takes.
TEST_F(PortableRpcTest, CallsAtOnceAndAfterPausesOnOneConnectionComeBackWhole) {
  ASSERT_EQ(StartServer(), pf::kRpcOk);
  Binding binding(EndpointOf());
  for (size_t call = 0; call < 300; ++call) {
    if (call % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<uint8_t> request = Pattern(call * 41 % 9000);
    std::vector<uint8_t> reply;
    ASSERT_EQ(binding.Call(kEcho, request, reply), pf::kRpcOk) << call;
    EXPECT_TRUE(reply == request) << call;
  }
}

TEST_F(PortableRpcTest, FaultsAndLimitsLeaveTheServerServing) {
  ASSERT_EQ(StartServer(), pf::kRpcOk);
  Binding binding(EndpointOf());
  pf::RpcInterfaceId other = kEchoInterface;
  other.majorVersion = 2;
  struct Case {
    const char* what;
    uint32_t procedure;
    std::vector<uint8_t> request;
    pf::RpcInterfaceId iface;
    pf::RpcStatus expected;
  } cases[] = {
      {"unknown procedure", kProcedureCount, {}, kEchoInterface, pf::kRpcUnknownProcedure},
      {"another interface", kEcho, {}, other, pf::kRpcUnknownInterface},
      {"request too large", kEcho, Pattern(pf::rpc_internal::kMaxBody + 1), kEchoInterface,
       pf::kRpcOutOfResources},
      {"reply too large", kReplyOfSize, Count(pf::rpc_internal::kMaxBody + 1), kEchoInterface,
       pf::kRpcOutOfResources},
      {"largest reply", kReplyOfSize, Count(pf::rpc_internal::kMaxBody), kEchoInterface,
       pf::kRpcOk},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> reply;
    EXPECT_EQ(binding.Call(c.procedure, c.request, reply, c.iface), c.expected) << c.what;
    std::vector<uint8_t> echoed;
    EXPECT_EQ(binding.Call(kEcho, Pattern(10), echoed), pf::kRpcOk) << "after " << c.what;
    EXPECT_TRUE(echoed == Pattern(10)) << "after " << c.what;
  }
}

// Messages no client of the run time sends: the server closes the connection
// (or answers with a fault) without running a handler, and serves on.
TEST_F(PortableRpcTest, MalformedMessagesCloseTheConnectionAndTheServerServesOn) {
  ASSERT_EQ(StartServer(), pf::kRpcOk);
  using pf::rpc_internal::WireHeader;
  auto message = [](const std::function<void(WireHeader&)>& change, size_t body) {
    WireHeader header{};
    header.magic = pf::rpc_internal::kWireMagic;
    header.type = pf::rpc_internal::kWireRequest;
    header.procedure = kEcho;
    header.bodySize = static_cast<uint32_t>(body);
    header.iface = kEchoInterface;
    change(header);
    std::vector<uint8_t> bytes(sizeof header + body, 0x41);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
  };
  auto same = [](WireHeader&) {};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    pf::RpcStatus fault;  // kRpcOk: the connection is closed without an answer
  } cases[] = {
      {"nothing", {}, pf::kRpcOk},
      {"shorter than a header", std::vector<uint8_t>(10, 0x51), pf::kRpcOk},
      {"another magic", message([](WireHeader& h) { h.magic ^= 1; }, 8), pf::kRpcOk},
      {"a reply", message([](WireHeader& h) { h.type = pf::rpc_internal::kWireReply; }, 8),
       pf::kRpcOk},
      {"a body size that differs", message([](WireHeader& h) { h.bodySize = 9; }, 8), pf::kRpcOk},
      {"larger than any message", message(same, pf::rpc_internal::kMaxBody + 1), pf::kRpcOk},
      {"an unknown procedure", message([](WireHeader& h) { h.procedure = kProcedureCount; }, 0),
       pf::kRpcUnknownProcedure},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> answer;
    const bool answered = pf::rpc_internal::ExchangeRawMessage(EndpointOf(), c.bytes, 5000, answer);
    if (c.fault == pf::kRpcOk) {
      EXPECT_FALSE(answered) << c.what;
    } else {
      WireHeader header{};
      ASSERT_TRUE(answered) << c.what;
      ASSERT_TRUE(pf::rpc_internal::IsWellFormedAnswer(answer.data(), answer.size(), header));
      EXPECT_EQ(header.type, pf::rpc_internal::kWireFault) << c.what;
      EXPECT_EQ(header.status, c.fault) << c.what;
    }
    Binding binding(EndpointOf());
    EXPECT_EQ(binding.Call(kEcho, Pattern(7)), pf::kRpcOk) << "after " << c.what;
  }
}

TEST_F(PortableRpcTest, NoServerGivesServerUnavailable) {
  Binding binding("PTRobotRpcNobody" + std::to_string(pf::CurrentProcessId()));
  EXPECT_EQ(binding.Call(kEcho, {}), pf::kRpcServerUnavailable);
}

TEST_F(PortableRpcTest, ASecondServerOfTheSameEndpointIsRefused) {
  // Ends with no number: any process of ours may serve it.
  const std::string endpoint = "qlx-echo-" + std::to_string(pf::CurrentProcessId()) + "-a";
  ASSERT_EQ(StartServer({"RPC_ECHO_ENDPOINT=" + endpoint}), pf::kRpcOk);
  EXPECT_EQ(StartServer({"RPC_ECHO_ENDPOINT=" + endpoint}), pf::kRpcDuplicateEndpoint);
  Binding binding(endpoint);
  EXPECT_EQ(binding.Call(kEcho, Pattern(3)), pf::kRpcOk) << "the first server still serves";
}

TEST_F(PortableRpcTest, AServerKilledMidCallFailsTheCall) {
  ASSERT_EQ(StartServer(), pf::kRpcOk);
  Binding binding(EndpointOf());
  // The binding's connection exists before the slow call, which then only
  // sends its request; the pause leaves that time even on a loaded machine.
  ASSERT_EQ(binding.Call(kEcho, Pattern(5)), pf::kRpcOk);
  std::atomic<pf::RpcStatus> status{-1};
  std::thread caller([&] { status = binding.Call(kSleep, Count(120000)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(Server().Terminate());
  EXPECT_TRUE(WaitUntil([&] { return status != -1; }, 30000));
  caller.join();
  EXPECT_EQ(status, pf::kRpcCallFailed);
}

TEST_F(PortableRpcTest, ACallBeyondItsTimeLimitIsCancelledAndTheServerServesOn) {
  ASSERT_EQ(StartServer(), pf::kRpcOk);
  {
    // A limit that even a loaded machine's echo keeps to, well below the sleep.
    Binding limited(EndpointOf(), 1000);
    EXPECT_EQ(limited.Call(kSleep, Count(5000)), pf::kRpcCallCancelled);
    EXPECT_EQ(limited.Call(kEcho, Pattern(5)), pf::kRpcOk);
  }
  Binding binding(EndpointOf());
  EXPECT_EQ(binding.Call(kEcho, Pattern(5)), pf::kRpcOk);
}

TEST_F(PortableRpcTest, CallsFromManyThreadsOnOneBindingGetTheirOwnReplies) {
  ASSERT_EQ(StartServer(), pf::kRpcOk);
  Binding binding(EndpointOf());
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int thread = 0; thread < 8; ++thread) {
    callers.emplace_back([&, thread] {
      for (int call = 0; call < 40; ++call) {
        std::vector<uint8_t> request = Pattern(static_cast<size_t>(thread * 100 + call));
        std::vector<uint8_t> reply;
        if (binding.Call(kEcho, request, reply) != pf::kRpcOk || reply != request) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(PortableRpcTest, IdleConnectionsAreClosedAndDoNotStopTheServer) {
  ASSERT_EQ(StartServer({"RPC_ECHO_SHORT_LIMITS=1"}), pf::kRpcOk);
  std::vector<std::unique_ptr<Binding>> idle;
  for (int i = 0; i < 150; ++i) {
    idle.push_back(std::make_unique<Binding>(EndpointOf()));
    ASSERT_EQ(idle.back()->Call(kEcho, Pattern(1)), pf::kRpcOk) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // past the idle limit
  Binding fresh(EndpointOf());
  EXPECT_EQ(fresh.Call(kEcho, Pattern(2)), pf::kRpcOk);
  // A connection the server closed for idleness is replaced on the next call.
  for (auto& binding : idle) EXPECT_EQ(binding->Call(kEcho, Pattern(3)), pf::kRpcOk);
}

// A connection that holds the server without using it is closed; one whose
// call outlasts the idle time gets its answer first.
TEST_F(PortableRpcTest, UnusedConnectionsAreClosedAndACallInProgressIsNot) {
  ASSERT_EQ(StartServer({"RPC_ECHO_SHORT_LIMITS=1"}), pf::kRpcOk);
  using qlx::rpctest::Message;
  using qlx::rpctest::RequestHeader;
  struct Call {
    uint32_t procedure;
    std::vector<uint8_t> body;
  };
  struct Case {
    const char* what;
    std::vector<Call> calls;  // made before the connection is left alone
  };
  const Case cases[] = {
      {"connected, no request ever", {}},
      {"idle after an answered call", {{kEcho, Pattern(3)}}},
      {"a call that outlasts the idle time", {{kSleep, Count(1000)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qlx::rpctest::RawRpcConnection connection(EndpointOf(), qlx::rpctest::kRawWaitMs);
    ASSERT_TRUE(connection.Connected());
    for (const Call& call : c.calls) {
      const auto request =
          Message(RequestHeader(kEchoInterface, call.procedure, call.body.size()), call.body);
      EXPECT_EQ(qlx::rpctest::Exchange(connection, request), qlx::rpctest::kAnswerReply);
    }
    EXPECT_TRUE(qlx::rpctest::ClosedByServer(connection));
  }
  Binding binding(EndpointOf());
  EXPECT_EQ(binding.Call(kEcho, Pattern(2)), pf::kRpcOk) << "the server goes on serving";
}

#if defined(_WIN32)
// Only the process an endpoint names may answer on it: a process that made a
// pipe of an agent's name (here the echo server, on our own id's endpoint)
// never receives a request.
TEST_F(PortableRpcTest, APipeServedByAnotherProcessThanTheNamedOneIsRefused) {
  const std::string ours = "PTRobotRpc" + std::to_string(pf::CurrentProcessId());
  ASSERT_EQ(StartServer({"RPC_ECHO_ENDPOINT=" + ours}), pf::kRpcOk);
  Binding binding(ours);
  EXPECT_EQ(binding.Call(kEcho, Pattern(4)), pf::kRpcAccessDenied);
}

// More connections than the server keeps at once (4096 on Windows; POSIX
// servers are bounded by their descriptors: platform_rpc_connections_test):
// each new client is served, and the connection idle for longest makes room.
TEST_F(PortableRpcTest, ConnectionsBeyondTheCapMakeRoomForNewClients) {
  ASSERT_EQ(StartServer(), pf::kRpcOk);
  const std::vector<uint8_t> call =
      qlx::rpctest::Message(qlx::rpctest::RequestHeader(kEchoInterface, kEcho, 0), {});
  std::vector<std::unique_ptr<qlx::rpctest::RawRpcConnection>> held;
  for (int i = 0; i < 4200; ++i) {
    held.push_back(
        std::make_unique<qlx::rpctest::RawRpcConnection>(EndpointOf(), qlx::rpctest::kRawWaitMs));
    ASSERT_TRUE(held.back()->Connected()) << "connection " << i;
    ASSERT_EQ(qlx::rpctest::Exchange(*held.back(), call), qlx::rpctest::kAnswerReply)
        << "connection " << i;
  }
  EXPECT_TRUE(qlx::rpctest::ClosedByServer(*held.front())) << "the idlest one stays";
  EXPECT_EQ(qlx::rpctest::Exchange(*held.back(), call), qlx::rpctest::kAnswerReply);
}

// A pipe of the endpoint's name that another program made before the server
// came: the server refuses the endpoint instead of sharing the name, and the
// pipe's maker never receives a call meant for the server.
TEST_F(PortableRpcTest, APipeMadeBeforeTheServerKeepsItOutAndReceivesNoCall) {
  const std::string go = (folder_ / "go").u8string();
  const int status = StartServer({"RPC_ECHO_START_AFTER=" + go}, [&] {
    EXPECT_TRUE(pf::rpc_internal::HoldForeignPipe(EndpointOf()));
    std::ofstream(fs::u8path(go)) << "go\n";
  });
  EXPECT_EQ(status, pf::kRpcDuplicateEndpoint);
  Binding binding(EndpointOf(), 5000);
  EXPECT_EQ(binding.Call(kEcho, Pattern(4)), pf::kRpcAccessDenied);
}
#endif

}  // namespace
