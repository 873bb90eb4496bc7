// What the POSIX run time's server does in a process that runs short of
// descriptors: new clients are served whatever the others hold. (Unused
// connections are closed on every system: portable_rpc_test.) The server
// runs in a child process of its own (one server per process) with short
// limits and a small interface.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "platform/rpc.h"
#include "platform/rpc_server_limits.h"
#include "tests/support/ForkedChild.h"

using namespace qlx::rpctest;
using namespace qlx::platform;
using namespace std::chrono_literals;

namespace {

constexpr RpcInterfaceId kTestInterface = {{0x51, 0x4c, 0x58, 0x2d, 0x63, 0x6f, 0x6e, 0x6e, 0x65,
                                            0x63, 0x74, 0x69, 0x6f, 0x6e, 0x73, 0x31},
                                           1,
                                           0};

enum Procedure : uint32_t {
  kAnswer,           // answers at once
  kUseDescriptors,   // opens files until none is left, and keeps them
  kFreeDescriptors,  // closes them again
  kSoftLimit,        // answers with the soft limit of descriptors
  kHoldDescriptors,  // opens files until none is left, keeps them 1.5 s, closes them
  kProcedureCount
};

std::vector<int>& HeldFiles() {
  static std::vector<int> files;
  return files;
}

void AppendInt(std::vector<uint8_t>& reply, int32_t value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  reply.insert(reply.end(), bytes, bytes + 4);
}

RpcStatus Dispatch(uint32_t procedure, const uint8_t*, size_t, std::vector<uint8_t>& reply) {
  switch (procedure) {
    case kUseDescriptors:
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) HeldFiles().push_back(fd);
      break;
    case kHoldDescriptors:
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) HeldFiles().push_back(fd);
      std::this_thread::sleep_for(1500ms);
      [[fallthrough]];
    case kFreeDescriptors:
      for (int fd : HeldFiles()) close(fd);
      HeldFiles().clear();
      break;
    case kSoftLimit: {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      AppendInt(reply, static_cast<int32_t>(limit.rlim_cur));
      break;
    }
  }
  AppendInt(reply, 0);
  return kRpcOk;
}

const RpcServerInterface kInterface = {kTestInterface, kProcedureCount, &Dispatch};

// Short limits, so that the cases need not wait a minute.
constexpr auto kIdle = 400ms;
constexpr auto kFirstRequest = 300ms;

struct ServerOptions {
  rlim_t softDescriptors = 0;  // 0: as inherited
  rlim_t hardDescriptors = 0;
};

// A server of kInterface in a child process, ended with the test.
class ServerChild {
 public:
  explicit ServerChild(const ServerOptions& options) {
    endpoint_ = "QlxConnectionsTest" + std::to_string(getpid());
    pid_ = qlx::testsupport::StartChild([&] { return Serve(options); });
    for (int attempt = 0; attempt < 1000 && !first_; ++attempt) {
      first_ = Connect();
      if (!first_) std::this_thread::sleep_for(10ms);
    }
  }
  ~ServerChild() {
    first_.reset();
    qlx::testsupport::WaitChild(pid_, 0);
    std::u16string name(endpoint_.begin(), endpoint_.end());
    RpcRemoveEndpoint(name.c_str());
  }
  // A connection made when the server was ready; null when it never was.
  RawRpcConnection* FirstConnection() const { return first_.get(); }
  pid_t Pid() const { return pid_; }
  // A new connection; null when none could be made.
  std::unique_ptr<RawRpcConnection> Connect() const {
    auto connection = std::make_unique<RawRpcConnection>(endpoint_, kRawWaitMs);
    if (!connection->Connected()) connection.reset();
    return connection;
  }

 private:
  int Serve(const ServerOptions& options) {
    if (options.hardDescriptors != 0) {
      rlimit limit{options.softDescriptors, options.hardDescriptors};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    }
    rpc_internal::SetServerConnectionLimits({kIdle, kFirstRequest});
    std::u16string name(endpoint_.begin(), endpoint_.end());
    if (RpcServerUseProtseqEndpoint(u"ncalrpc", 10, name.c_str()) != kRpcOk ||
        RpcServerRegisterInterface(&kInterface) != kRpcOk)
      return 3;
    return RpcServerListen(4, 4, false) == kRpcOk ? 0 : 4;
  }

  std::string endpoint_;
  pid_t pid_ = -1;
  std::unique_ptr<RawRpcConnection> first_;
};

// Processor time the process has used so far (user and system).
std::chrono::milliseconds ProcessorTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command name
  std::string field;
  long long ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index)
    if (index >= 14) ticks += std::stoll(field);  // utime, stime
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

std::vector<uint8_t> Call(Procedure procedure) {
  return Message(RequestHeader(kTestInterface, procedure, 0), {});
}

TEST(RpcConnections, ConnectionsBeyondTheDescriptorsLeftMakeRoomForNewClients) {
  // The soft limit is raised to the hard one at start; the connections the
  // limit leaves room for are fewer than the ones held here.
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < 256) GTEST_SKIP() << "needs a hard limit of at least 256 descriptors";
  ServerChild server({128, 160});
  ASSERT_NE(server.FirstConnection(), nullptr);
  std::vector<uint8_t> body;
  ASSERT_EQ(Exchange(*server.FirstConnection(), Call(kSoftLimit), &body), kAnswerReply);
  int32_t soft = 0;
  ASSERT_GE(body.size(), 4u);
  std::memcpy(&soft, body.data(), 4);
  EXPECT_EQ(soft, 160);
  std::vector<std::unique_ptr<RawRpcConnection>> held;
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    held.push_back(server.Connect());
    ASSERT_NE(held.back(), nullptr);
    ASSERT_EQ(Exchange(*held.back(), Call(kAnswer)), kAnswerReply);
  }
}

TEST(RpcConnections, WithNoDescriptorLeftNewClientsAreStillServed) {
  ServerChild server({});
  ASSERT_NE(server.FirstConnection(), nullptr);
  ASSERT_EQ(Exchange(*server.FirstConnection(), Call(kUseDescriptors)), kAnswerReply);
  // Every accept now needs a descriptor that an idle connection gives up.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    auto connection = server.Connect();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(Exchange(*connection, Call(kAnswer)), kAnswerReply);
    if (i == 4) {
      EXPECT_EQ(Exchange(*connection, Call(kFreeDescriptors)), kAnswerReply);
    }
  }
}

TEST(RpcConnections, WithNoDescriptorAndNoIdleConnectionTheServerWaitsInsteadOfSpinning) {
  ServerChild server({});
  ASSERT_NE(server.FirstConnection(), nullptr);
  // The call holds every descriptor, and its connection is busy: nothing can
  // make room, so a new client waits until the call gives them back.
  ASSERT_TRUE(server.FirstConnection()->Send(Call(kHoldDescriptors)));
  std::this_thread::sleep_for(300ms);  // the call is under way
  const auto wallStart = std::chrono::steady_clock::now();
  const auto cpuStart = ProcessorTime(server.Pid());
  auto connection = server.Connect();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(Exchange(*connection, Call(kAnswer)), kAnswerReply)
      << "served once descriptors are back";
  const auto cpu = ProcessorTime(server.Pid()) - cpuStart;
  const auto wall = std::chrono::steady_clock::now() - wallStart;
  // A server that retried accept at once would have used a processor all along.
  EXPECT_LT(cpu, wall / 2) << "processor time while no descriptor was left";
}

}  // namespace
