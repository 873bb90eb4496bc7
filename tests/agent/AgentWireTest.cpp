// Messages that a client of the run time should never send, and a client of
// another user: the agent answers with a fault or closes the connection,
// never runs a handler, and keeps serving.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "AgentHarness.h"
#include "RawClient.h"
#include "agent/AgentRpc.h"
#include "platform/linux/rpc_transport.h"
#include "tests/support/ForkedChild.h"

using agent_test::AgentHarness;
using agent_test::ConnectTo;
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
    int fd = ConnectTo(agent.SocketPath());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Exchange(fd, bad.message), bad.expected);
    // A fault leaves the connection usable; a closed one is closed.
    EXPECT_EQ(Exchange(fd, probe), bad.expected == -1 ? -1 : 0);
    close(fd);
  }
  EXPECT_EQ(agent.Journal().size(), journal);
  EXPECT_EQ(agent.LogLines().size(), records);
  EXPECT_EQ(RPC_Probe(agent.Bind()), 0);
}

// Opens a way to the agent's socket that another user can take: a hard link
// in a folder open to all, made beside the socket (the same file system) in
// the private endpoint folder. The other user reaches it by a name relative
// to that folder, entered before giving up root, so that no folder above it
// (a private home or temporary folder) needs to be open too.
class OpenWayToSocket {
 public:
  explicit OpenWayToSocket(const std::string& socketPath) {
    folder_ =
        std::filesystem::path(socketPath).parent_path() / ("open-" + std::to_string(getpid()));
    made_ = mkdir(folder_.c_str(), 0700) == 0 && chmod(folder_.c_str(), 0777) == 0 &&
            link(socketPath.c_str(), (folder_ / "agent").c_str()) == 0 &&
            chmod((folder_ / "agent").c_str(), 0666) == 0;
  }
  ~OpenWayToSocket() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool Made() const { return made_; }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool made_ = false;
};

TEST(AgentWire, AClientOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  AgentHarness agent;
  ASSERT_TRUE(agent.Ready());
  // Only the peer check stands between the other user and the agent.
  OpenWayToSocket way(agent.SocketPath());
  ASSERT_TRUE(way.Made());
  std::vector<uint8_t> probe = Message(RequestHeader(0, 0), {});
  qlx::testsupport::ChildOptions otherUser;
  otherUser.folder = way.Folder().string();
  otherUser.unprivileged = true;
  const qlx::testsupport::ChildOutcome outcome = qlx::testsupport::RunInChild(
      [&] {
        int fd = ConnectTo("agent");
        if (fd < 0) return 3;
        int answer = Exchange(fd, probe);
        return answer == kRpcAccessDenied || answer == -1 ? 0 : 1;
      },
      otherUser);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0)
      << "1: served, 3: no connection, 127: no way in or could not drop rights";
  EXPECT_EQ(RPC_Probe(agent.Bind()), 0);
}

}  // namespace
