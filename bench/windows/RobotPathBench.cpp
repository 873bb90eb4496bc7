// The robot path's figures on Windows (run under Wine by "./run windows
// bench"), each against a floor measured in the same run:
//   1. probe / GetRobotInfo on one open binding  vs  a raw named-pipe round
//      trip of the same message sizes to an echo server in another process
//      (goal: at most 1.5 times);
//   2. compose + bind + probe + call + free (the proxy's per-call sequence)
//      vs  connect + one round trip + close on the raw pipe (goal: at most
//      2 times);
//   3. the first forwarded call of a new robot through Velnor.dll: launch of
//      its Kestrane.exe, the 500 ms wait, probe and call (goal: at most 1 s),
//      an absolute figure.
// The RPC server of 1 and 2 is bench_fake_agent (the run time with handlers
// that only touch their buffers); 3 runs the real agent with the simulator.
// Arguments: any of "open", "composed", "first" (default: all three), and
// "--rounds N" (blocks per comparison, default 2000; half that for
// composed calls).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/AgentPaths.h"
#include "agent/AgentRpc.h"
#include "bench/windows/FloorComparison.h"
#include "bench/windows/RawPipe.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/rpc_wire.h"

namespace {

namespace pf = qlx::platform;
using qlx::bench::Comparison;
using qlx::bench::PipeIo;
using qlx::bench::RawPipeClient;

constexpr size_t kHeader = 40;
constexpr size_t kProbeRequest = kHeader, kProbeReply = kHeader + 4;
constexpr size_t kInfoRequest = kHeader + 4, kInfoReply = kHeader + 4 + sizeof(RobotInfo) + 4;
constexpr int kStartWaitMs = 20000;
// Operations per block: short blocks, so that some fall between the other
// work of a busy machine. A composed call is timed one at a time.
constexpr int kOpenBlock = 5;

// ------------------------------------------------------------ servers --

std::unique_ptr<pf::ChildProcess> StartServer(const char* file) {
  auto server = pf::ChildProcess::Launch(std::string(QLX_BENCH_DIR) + "/" + file);
  if (server == nullptr) std::fprintf(stderr, "cannot start %s\n", file);
  return server;
}

// Waits until `ready` holds, for at most kStartWaitMs.
template <typename Ready>
bool WaitUntil(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pf::SleepMilliseconds(10);
  }
  return true;
}

// A binding of its own to an endpoint, freed with it.
class Binding {
 public:
  explicit Binding(const std::u16string& endpoint) {
    pf::RpcComposeStringBinding(u"ncalrpc", endpoint.c_str(), &text_);
    pf::RpcBindingFromString(text_, &binding_);
  }
  ~Binding() {
    pf::RpcFreeBinding(&binding_);
    pf::RpcFreeString(&text_);
  }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
  pf::RpcBinding Get() const { return binding_; }

 private:
  char16_t* text_ = nullptr;
  pf::RpcBinding binding_ = nullptr;
};

bool Probe(const std::u16string& endpoint) {
  Binding binding(endpoint);
  try {
    RPC_Probe(binding.Get());
    return true;
  } catch (const pf::RpcException&) {
    return false;
  }
}

// The run-time sequence of one forwarded call; false on a run-time failure.
bool ComposedCall(const std::u16string& endpoint) {
  RobotInfo info;
  try {
    Binding binding(endpoint);
    RPC_Probe(binding.Get());
    RPC_PTRobot_GetRobotInfo(binding.Get(), 1, &info);
    return true;
  } catch (const pf::RpcException&) {
    return false;
  }
}

// ------------------------------------------------------------ output --

// Prints one comparison with its verdict; a goal of 0 marks a figure that is
// there for information only (where the time goes).
void PrintComparison(const char* what, const Comparison& result, double goal) {
  if (result.failed) {
    std::printf("%-38s FAILED (a call or round trip failed)\n", what);
    return;
  }
  std::printf("%-38s %8.1f us vs floor %8.1f us: %5.2f x (best blocks %5.2f x)", what,
              result.quartileMeasuredNs / 1000, result.quartileFloorNs / 1000,
              result.QuartileRatio(), result.Ratio());
  if (goal > 0)
    std::printf(" goal <= %.1f %s", goal, result.QuartileRatio() <= goal ? "ok" : "MISSED");
  std::printf("\n");
  std::fflush(stdout);
}

// ------------------------------------------------------------ 1 and 2 --

struct Servers {
  std::unique_ptr<pf::ChildProcess> agent, echo;
  std::u16string endpoint;
  std::wstring pipe;
};

bool StartServers(Servers& servers) {
  servers.agent = StartServer("bench_fake_agent.exe");
  servers.echo = StartServer("bench_pipe_echo.exe");
  if (servers.agent == nullptr || servers.echo == nullptr) return false;
  servers.endpoint = qlx::agent::AgentEndpoint(servers.agent->Id());
  servers.pipe = qlx::bench::EchoPipePath(servers.echo->Id());
  if (!WaitUntil([&] { return Probe(servers.endpoint); }) ||
      !WaitUntil([&] { return RawPipeClient(servers.pipe, PipeIo::kBlocking).Connected(); })) {
    std::fprintf(stderr, "the fake agent or the echo server does not answer\n");
    return false;
  }
  return true;
}

// For the figures of the run time's server alone: its pipe, and a probe
// request as the client run time frames it.
std::wstring AgentPipe(const Servers& servers) {
  return L"\\\\.\\pipe\\" + std::wstring(servers.endpoint.begin(), servers.endpoint.end());
}

std::vector<uint8_t> ProbeMessage() {
  const auto header = pf::rpc_internal::RequestHeader(qlx::agent::kAgentInterfaceId, 0, 0);
  std::vector<uint8_t> message(sizeof header);
  std::memcpy(message.data(), &header, sizeof header);
  return message;
}

// A call on an open binding against a round trip on an open pipe.
template <typename Call>
Comparison OpenBindingAgainstPipe(const Servers& servers, PipeIo io, size_t requestSize,
                                  size_t replySize, int rounds, Call call) {
  RawPipeClient pipe(servers.pipe, io);
  const std::vector<uint8_t> request =
      qlx::bench::EchoRequest(requestSize, static_cast<uint32_t>(replySize));
  std::vector<uint8_t> buffer(65536);
  Binding binding(servers.endpoint);
  return qlx::bench::CompareWithFloor(
      rounds, kOpenBlock, [&] { return pipe.RoundTrip(request, buffer); },
      [&] {
        try {
          call(binding.Get());
          return true;
        } catch (const pf::RpcException&) {
          return false;
        }
      });
}

void MeasureOpenBinding(const Servers& servers, int rounds) {
  RobotInfo info;
  auto probe = [](pf::RpcBinding binding) { RPC_Probe(binding); };
  auto getRobotInfo = [&info](pf::RpcBinding binding) {
    RPC_PTRobot_GetRobotInfo(binding, 1, &info);
  };
  PrintComparison(
      "probe, open binding",
      OpenBindingAgainstPipe(servers, PipeIo::kBlocking, kProbeRequest, kProbeReply, rounds, probe),
      1.5);
  PrintComparison("GetRobotInfo, open binding",
                  OpenBindingAgainstPipe(servers, PipeIo::kBlocking, kInfoRequest, kInfoReply,
                                         rounds, getRobotInfo),
                  1.5);
  // Where the time goes: the floor with the client run time's kind of
  // waiting, and the server alone (a raw client sends the probe).
  PrintComparison("  GetRobotInfo vs overlapped floor",
                  OpenBindingAgainstPipe(servers, PipeIo::kOverlapped, kInfoRequest, kInfoReply,
                                         rounds, getRobotInfo),
                  0);
  RawPipeClient agent(AgentPipe(servers), PipeIo::kBlocking);
  RawPipeClient echo(servers.pipe, PipeIo::kBlocking);
  const std::vector<uint8_t> probeMessage = ProbeMessage();
  const std::vector<uint8_t> request = qlx::bench::EchoRequest(kProbeRequest, kProbeReply);
  std::vector<uint8_t> buffer(65536);
  PrintComparison("  probe, raw client, open pipe",
                  qlx::bench::CompareWithFloor(
                      rounds, kOpenBlock, [&] { return echo.RoundTrip(request, buffer); },
                      [&] { return agent.RoundTrip(probeMessage, buffer); }),
                  0);
}

void MeasureComposedCall(const Servers& servers, int rounds) {
  const std::vector<uint8_t> request =
      qlx::bench::EchoRequest(kInfoRequest, static_cast<uint32_t>(kInfoReply));
  std::vector<uint8_t> buffer(65536);
  auto floor = [&] {
    return RawPipeClient(servers.pipe, PipeIo::kBlocking).RoundTrip(request, buffer);
  };
  const int composedRounds = std::max(rounds / 2, 10);
  PrintComparison("compose+bind+probe+call+free",
                  qlx::bench::CompareWithFloor(composedRounds, 1, floor,
                                               [&] { return ComposedCall(servers.endpoint); }),
                  2.0);
  // Where the time goes: the connection with one round trip, through the
  // client run time and from a raw client.
  PrintComparison("  compose+bind+probe+free",
                  qlx::bench::CompareWithFloor(composedRounds, 1, floor,
                                               [&] { return Probe(servers.endpoint); }),
                  0);
  const std::wstring agentPipe = AgentPipe(servers);
  const std::vector<uint8_t> probeMessage = ProbeMessage();
  PrintComparison(
      "  probe, raw client, connect+close",
      qlx::bench::CompareWithFloor(
          composedRounds, 5, floor,
          [&] {
            return RawPipeClient(agentPipe, PipeIo::kBlocking).RoundTrip(probeMessage, buffer);
          }),
      0);
}

// ------------------------------------------------------------ 3 --

// Each sample asks for a robot that has no agent yet, so that Velnor.dll
// launches one; a second call for the same robot shows the forwarded call
// alone.
bool MeasureFirstCall(int samples) {
  pf::SetEnvironmentVariable("QLX_SIM_ROBOTS", "10");  // the agents inherit it
  pf::LibraryHandle velnor = pf::LoadLibraryAt(std::string(QLX_BIN_DIR) + "/Velnor.dll");
  auto getRobotInfo = reinterpret_cast<PFN_PTRobot_GetRobotInfo>(
      velnor != nullptr ? pf::FindExport(velnor, "PTRobot_GetRobotInfo") : nullptr);
  if (getRobotInfo == nullptr) {
    std::fprintf(stderr, "cannot load Velnor.dll from %s\n", QLX_BIN_DIR);
    return false;
  }
  std::vector<double> firsts;
  for (int sample = 1; sample <= samples; ++sample) {
    const int32_t robot = sample << 16;
    RobotInfo info{};
    using Ms = std::chrono::duration<double, std::milli>;
    const auto start = std::chrono::steady_clock::now();
    const uint32_t first = getRobotInfo(robot, &info);
    const auto launched = std::chrono::steady_clock::now();
    const uint32_t second = getRobotInfo(robot, &info);
    const auto end = std::chrono::steady_clock::now();
    firsts.push_back(Ms(launched - start).count());
    std::printf(
        "first call of robot 0x%x: %7.1f ms (result %u); second call %6.2f ms (result %u)\n",
        static_cast<unsigned>(robot), firsts.back(), first, Ms(end - launched).count(), second);
    std::fflush(stdout);
  }
  const double worst = *std::max_element(firsts.begin(), firsts.end());
  std::printf("%-38s median %7.1f ms, worst %7.1f ms goal <= 1000 %s\n",
              "first forwarded call of a new robot", qlx::bench::Quantile(firsts, 0.5), worst,
              worst <= 1000 ? "ok" : "MISSED");
  return true;
}

// For information: how long a Kestrane.exe takes from its launch to its
// first answered probe (probing every 5 ms), against the proxy's fixed
// 500 ms wait after a launch.
void MeasureAgentStart(int samples) {
  std::vector<double> readies;
  for (int sample = 0; sample < samples; ++sample) {
    const auto start = std::chrono::steady_clock::now();
    auto agent = pf::ChildProcess::Launch(std::string(QLX_BIN_DIR) + "/Kestrane.exe");
    if (agent == nullptr) return;
    const std::u16string endpoint = qlx::agent::AgentEndpoint(agent->Id());
    bool answered = false;
    while (!(answered = Probe(endpoint)) && agent->IsAlive() &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kStartWaitMs))
      pf::SleepMilliseconds(5);
    if (!answered) return;
    readies.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::printf("  Kestrane.exe launch to first answer   median %7.1f ms, worst %7.1f ms\n",
              qlx::bench::Quantile(readies, 0.5),
              *std::max_element(readies.begin(), readies.end()));
}

struct Options {
  bool open = false, composed = false, first = false;
  int rounds = 2000;
};

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "open") options.open = true;
    if (arguments[i] == "composed") options.composed = true;
    if (arguments[i] == "first") options.first = true;
    if (arguments[i] == "--rounds" && i + 1 < arguments.size())
      options.rounds = std::max(1, std::atoi(arguments[++i].c_str()));
  }
  if (!options.open && !options.composed && !options.first)
    options.open = options.composed = options.first = true;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(pf::ProgramArguments(argc, argv));
  if (options.open || options.composed) {
    Servers servers;
    if (!StartServers(servers)) return 1;
    if (options.open) MeasureOpenBinding(servers, options.rounds);
    if (options.composed) MeasureComposedCall(servers, options.rounds);
  }
  if (options.first) {
    if (!MeasureFirstCall(5)) return 1;
    MeasureAgentStart(5);
  }
  return 0;
}
