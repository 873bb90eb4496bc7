// A client of another user, on POSIX: only the run time's check of the
// peer's user id stands between it and the agent. (Windows keeps other users
// out through the pipe's access list: AgentWireTest.cpp.)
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
#include "tests/support/ForkedChild.h"

using agent_test::AgentHarness;
using agent_test::Message;
using namespace qlx::platform;
using namespace qlx::platform::rpc_internal;

namespace {

// Connects to the socket at `path` by hand; -1 when that fails. Receives wait
// at most 10 s.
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

// A fault's status, or -1 when the server closed the connection or answered
// with something else.
int FaultOf(int fd, const std::vector<uint8_t>& message) {
  if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) return -1;
  std::vector<uint8_t> buffer(kRpcMaxMessage);
  ssize_t size = recv(fd, buffer.data(), buffer.size(), 0);
  if (size < static_cast<ssize_t>(sizeof(WireHeader))) return -1;
  WireHeader answer;
  std::memcpy(&answer, buffer.data(), sizeof answer);
  return answer.type == kWireFault ? answer.status : 0;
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
  std::vector<uint8_t> probe =
      Message(agent_test::RequestHeader(qlx::agent::kAgentInterfaceId, 0, 0), {});
  qlx::testsupport::ChildOptions otherUser;
  otherUser.folder = way.Folder().string();
  otherUser.unprivileged = true;
  const qlx::testsupport::ChildOutcome outcome = qlx::testsupport::RunInChild(
      [&] {
        int fd = ConnectTo("agent");
        if (fd < 0) return 3;
        int answer = FaultOf(fd, probe);
        return answer == kRpcAccessDenied || answer == -1 ? 0 : 1;
      },
      otherUser);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0)
      << "1: served, 3: no connection, 127: no way in or could not drop rights";
  EXPECT_EQ(RPC_Probe(agent.Bind()), 0);
}

}  // namespace
