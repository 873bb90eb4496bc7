// Messages that a client of the run time should never send, and clients the
// agent must not serve: the agent answers with a fault or closes the
// connection, never runs a handler, and keeps serving. Clients of another
// user: AgentWirePosixTest.cpp (POSIX), and here the access list of the
// agent's pipe (Windows).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AgentHarness.h"
#include "RawClient.h"
#include "agent/AgentRpc.h"
#include "platform/rpc_wire.h"

using agent_test::AgentHarness;
using agent_test::Exchange;
using agent_test::Ints;
using agent_test::Message;
using namespace qlx::platform;
using namespace qlx::platform::rpc_internal;

namespace {

WireHeader RequestHeader(uint32_t procedure, size_t bodySize) {
  return agent_test::RequestHeader(qlx::agent::kAgentInterfaceId, procedure, bodySize);
}

struct WireCase {
  const char* what;
  std::vector<uint8_t> message;
  int expected;  // fault status, or -1: connection closed
};

std::vector<WireCase> BadMessages() {
  WireHeader otherInterface = RequestHeader(0, 0);
  otherInterface.iface.uuid[0] ^= 1;
  WireHeader otherVersion = RequestHeader(0, 0);
  otherVersion.iface.majorVersion = 1;
  WireHeader lyingSize = RequestHeader(0, 8);
  WireHeader notRequest = RequestHeader(0, 0);
  notRequest.type = kWireReply;
  std::vector<uint8_t> header = Message(RequestHeader(0, 0), {});
  return {
      {"truncated header", std::vector<uint8_t>(header.begin(), header.begin() + 20), -1},
      {"body size that lies", Message(lyingSize, {}), -1},
      {"not a request", Message(notRequest, {}), -1},
      {"oversized message",
       Message(RequestHeader(0, kRpcMaxMessage), std::vector<uint8_t>(kRpcMaxMessage)), -1},
      {"other interface", Message(otherInterface, {}), kRpcUnknownInterface},
      {"other version", Message(otherVersion, {}), kRpcUnknownInterface},
      {"procedure 41", Message(RequestHeader(41, 0), {}), kRpcUnknownProcedure},
      {"missing argument", Message(RequestHeader(6, 12), Ints({1, 2, 3})), kRpcBadStubData},
      {"extra bytes", Message(RequestHeader(27, 8), Ints({1, 2})), kRpcBadStubData},
      {"text length beyond the message", Message(RequestHeader(26, 16), Ints({1, 1, 1000, 65})),
       kRpcBadStubData},
      {"text without terminator", Message(RequestHeader(26, 16), Ints({1, 1, 2, 0x00410041})),
       kRpcBadStubData},
      {"text pointer flag 2", Message(RequestHeader(26, 8), Ints({1, 2})), kRpcBadStubData},
      {"record of the wrong size", Message(RequestHeader(29, 20), Ints({1, 8, 1, 2, 3})),
       kRpcBadStubData},
      {"count 11", Message(RequestHeader(5, 8), Ints({1, 11})), kRpcInvalidBound},
      {"negative count", Message(RequestHeader(4, 4), Ints({-5})), kRpcInvalidBound},
      {"capacity 0", Message(RequestHeader(36, 16), Ints({1, 2, 0, 0})), kRpcInvalidBound},
      {"huge capacity", Message(RequestHeader(36, 16), Ints({1, 2, 0x7fffffff, 0})),
       kRpcInvalidBound},
  };
}

TEST(AgentWire, BadMessagesGetFaultsOrClosedConnectionsAndNoHandlerRuns) {
  AgentHarness agent;
  ASSERT_TRUE(agent.Ready());
  size_t records = agent.LogLines().size();
  size_t journal = agent.Journal().size();
  std::vector<uint8_t> probe = Message(RequestHeader(0, 0), {});
  for (const auto& bad : BadMessages()) {
    SCOPED_TRACE(bad.what);
    auto connection = agent.ConnectRaw();
    ASSERT_TRUE(connection->Connected());
    EXPECT_EQ(Exchange(*connection, bad.message), bad.expected);
    // A fault leaves the connection usable; a closed one is closed.
    EXPECT_EQ(Exchange(*connection, probe), bad.expected == -1 ? -1 : 0);
  }
  EXPECT_EQ(agent.Journal().size(), journal);
  EXPECT_EQ(agent.LogLines().size(), records);
  EXPECT_EQ(RPC_Probe(agent.Bind()), 0);
}

// Connections that are opened and left, silent or after a call, cost the
// agent nothing it needs: new clients are served while they stay.
TEST(AgentWire, ManyIdleConnectionsDoNotStopTheAgent) {
  AgentHarness agent;
  ASSERT_TRUE(agent.Ready());
  std::vector<uint8_t> probe = Message(RequestHeader(0, 0), {});
  std::vector<std::unique_ptr<qlx::rpctest::RawRpcConnection>> idle;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    idle.push_back(agent.ConnectRaw());
    ASSERT_TRUE(idle.back()->Connected());
    if (i % 2 == 0) {
      ASSERT_EQ(Exchange(*idle.back(), probe), 0);
    }
  }
  EXPECT_EQ(RPC_Probe(agent.Bind()), 0);
  RPC_PTRobot_ClearMergeList(agent.Bind(), 5);
  EXPECT_EQ(agent.Journal().back(), "PTRobot_ClearMergeList(5)");
}

// Windows: the pipe of an agent lets in this user alone, and nobody from the network:
// other users are kept out by the system before the agent sees them.
#if defined(_WIN32)
TEST(AgentWire, ThePipeGrantsOnlyOurUserAndRefusesTheNetwork) {
  AgentHarness agent;
  ASSERT_TRUE(agent.Ready());
  std::string list, user;
  ASSERT_TRUE(EndpointAccessList(agent.EndpointName(), list, user));
  ASSERT_FALSE(user.empty());
  // "D:" and then the entries, "(type;flags;rights;;;trustee)", in order.
  ASSERT_EQ(list.rfind("D:", 0), 0u) << list;
  std::vector<std::string> entries;
  for (size_t open = list.find('('); open != std::string::npos; open = list.find('(', open + 1))
    entries.push_back(list.substr(open + 1, list.find(')', open) - open - 1));
  ASSERT_FALSE(entries.empty()) << list;
  auto trustee = [](const std::string& entry) { return entry.substr(entry.rfind(';') + 1); };
  auto grants = [](const std::string& entry) { return entry.rfind("A;", 0) == 0; };
  // The network is refused first, so that no later grant lets it in.
  EXPECT_EQ(entries.front().rfind("D;", 0), 0u) << list;
  EXPECT_EQ(trustee(entries.front()), "NU") << list;
  bool granted = false;
  for (const std::string& entry : entries) {
    if (!grants(entry)) continue;
    EXPECT_EQ(trustee(entry), user) << "granted to another: " << list;
    granted = true;
  }
  EXPECT_TRUE(granted) << list;
  EXPECT_EQ(RPC_Probe(agent.Bind()), 0);
}
#endif

}  // namespace
