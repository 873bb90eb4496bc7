// The local RPC run time's own rules, without an agent: binding strings,
// endpoint names, and endpoints left behind by servers that died. The server
// side is one per process: cases that serve run in a process of their own
// (a death test, which on Windows runs the test program again).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "platform/rpc.h"
#include "tests/support/Processes.h"

#if !defined(_WIN32)
#include <filesystem>

#include "RawClient.h"
#endif

using namespace qlx::platform;

namespace {

TEST(RpcBindingStrings, ComposeAndParse) {
  struct Case {
    const char16_t* protseq;
    const char16_t* endpoint;
    RpcStatus expected;
  };
  const Case cases[] = {
      {u"ncalrpc", u"PTRobotRpc42", kRpcOk},
      {u"ncacn_ip_tcp", u"PTRobotRpc42", kRpcProtseqNotSupported},
      {nullptr, u"PTRobotRpc42", kRpcProtseqNotSupported},
      {u"ncalrpc", u"../../etc/x", kRpcInvalidEndpointFormat},
      {u"ncalrpc", u"a/b", kRpcInvalidEndpointFormat},
      {u"ncalrpc", u"", kRpcInvalidEndpointFormat},
      {u"ncalrpc", u".hidden", kRpcInvalidEndpointFormat},
      {u"ncalrpc", nullptr, kRpcInvalidEndpointFormat},
  };
  for (const auto& c : cases) {
    char16_t* text = nullptr;
    EXPECT_EQ(RpcComposeStringBinding(c.protseq, c.endpoint, &text), c.expected);
    if (c.expected == kRpcOk) {
      EXPECT_EQ(std::u16string(text), u"ncalrpc:[PTRobotRpc42]");
      RpcBinding binding = nullptr;
      EXPECT_EQ(RpcBindingFromString(text, &binding), kRpcOk);
      EXPECT_NE(binding, nullptr);
      EXPECT_EQ(RpcFreeBinding(&binding), kRpcOk);
      EXPECT_EQ(binding, nullptr);
    } else {
      EXPECT_EQ(text, nullptr);
    }
    EXPECT_EQ(RpcFreeString(&text), kRpcOk);
    EXPECT_EQ(text, nullptr);
  }
  for (const char16_t* bad : {u"", u"ncalrpc:", u"ncalrpc:[]", u"ncalrpc:[x", u"tcp:[x]"}) {
    RpcBinding binding = nullptr;
    EXPECT_EQ(RpcBindingFromString(bad, &binding), kRpcInvalidStringBinding);
    EXPECT_EQ(binding, nullptr);
  }
}

// Named after the test process (a death test's process is given it), so
// that the processes of one case use the same name.
std::string TestEndpoint() {
  static const std::string name = [] {
    const char* given = std::getenv("QLX_RUNTIME_TEST_ENDPOINT");
    return given != nullptr && *given != '\0'
               ? std::string(given)
               : "QlxRunTimeTest" + std::to_string(CurrentProcessId());
  }();
  return name;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Takes the test's endpoint and ends without an orderly end: what a killed
// server leaves stays.
[[noreturn]] void ServeAndVanish() {
  const bool taken =
      RpcServerUseProtseqEndpoint(u"ncalrpc", 10, Wide(TestEndpoint()).c_str()) == kRpcOk;
  std::_Exit(taken ? 0 : 1);
}

[[noreturn]] void TakeTheEndpoint() {
  const RpcStatus status =
      RpcServerUseProtseqEndpoint(u"ncalrpc", 10, Wide(TestEndpoint()).c_str());
  std::_Exit(status == kRpcOk ? 0 : 1);
}

TEST(RpcEndpoints, FilesOfADeadServerAreReplaced) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  qlx::testsupport::SetOwnVariable("QLX_RUNTIME_TEST_ENDPOINT", TestEndpoint());
  EXPECT_EXIT(ServeAndVanish(), ::testing::ExitedWithCode(0), "");
#if !defined(_WIN32)
  // The socket file and an unheld lock stay behind.
  const std::string path = qlx::rpctest::SocketPathOf(TestEndpoint());
  std::error_code error;
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path, error)));
#endif
  EXPECT_EXIT(TakeTheEndpoint(), ::testing::ExitedWithCode(0), "");
  RpcRemoveEndpoint(Wide(TestEndpoint()).c_str());
#if !defined(_WIN32)
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path, error)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".lock", error)));
#endif
}

TEST(RpcEndpoints, NamesThatAreNotPlainAreRefused) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(std::_Exit(RpcServerUseProtseqEndpoint(u"ncalrpc", 10, u"../escape") ==
                                 kRpcInvalidEndpointFormat
                             ? 0
                             : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
