// The client half of the POSIX RPC run time against servers that misbehave:
// one that never answers (a socket that is never accepted), and one that runs
// as another user.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ProxyTestSupport.h"
#include "agent/AgentRpc.h"
#include "gtest/gtest.h"
#include "platform/rpc.h"
#include "tests/support/ForkedChild.h"

namespace qlx::proxytest {
namespace {

using platform::RpcBinding;
using platform::RpcException;
using testsupport::StartChild;
using testsupport::WaitChild;

// A listening socket named `name` in the clients' endpoint folder, that never
// accepts; removed with the object.
class MuteServer {
 public:
  explicit MuteServer(const std::string& name) {
    std::string folder;
    if (!platform::RpcClientFolder(folder)) return;
    path_ = folder + "/" + name;
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    unlink(path_.c_str());
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~MuteServer() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  bool Bound() const { return bound_; }
  bool Listen() { return listen(fd_, 16) == 0; }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// The status a probe of `endpoint` fails with, with `limitMs` as the call's
// time limit; 0 when it does not fail.
platform::RpcStatus ProbeStatus(const std::u16string& endpoint, uint32_t limitMs) {
  char16_t* text = nullptr;
  RpcBinding binding = nullptr;
  platform::RpcStatus status = 0;
  if (platform::RpcComposeStringBinding(u"ncalrpc", endpoint.c_str(), &text) != 0 ||
      platform::RpcBindingFromString(text, &binding) != 0)
    return -1;
  platform::RpcBindingSetCallTimeout(binding, limitMs);
  try {
    RPC_Probe(binding);
  } catch (const RpcException& failure) {
    status = failure.Status();
  }
  platform::RpcFreeBinding(&binding);
  platform::RpcFreeString(&text);
  return status;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(RpcClient, CallToAServerThatNeverAnswersEndsAtItsTimeLimit) {
  const std::string name = "QlxMute" + std::to_string(getpid());
  MuteServer server(name);
  ASSERT_TRUE(server.Bound() && server.Listen());
  EXPECT_EQ(ProbeStatus(Wide(name), 200), platform::kRpcCallCancelled);
}

TEST(RpcClient, ServerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "a server of another user needs root to set up";
  const std::string name = "QlxForeign" + std::to_string(getpid());
  MuteServer server(name);
  ASSERT_TRUE(server.Bound());
  // A listener takes the identity of the process that starts listening.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const int foreign = StartChild([&] {
    if (setuid(65534) != 0 || !server.Listen()) return 1;
    close(ready[1]);
    for (;;) pause();
  });
  ASSERT_GE(foreign, 0);
  close(ready[1]);
  char ignored;
  ASSERT_EQ(read(ready[0], &ignored, 1), 0);  // end of file: the child listens (or ended)
  close(ready[0]);
  EXPECT_EQ(ProbeStatus(Wide(name), 5000), platform::kRpcAccessDenied);
  WaitChild(foreign, 0);
}

}  // namespace
}  // namespace qlx::proxytest
