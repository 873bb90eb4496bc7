// Velnor.dll with real agent processes on every system (on Windows under
// Wine); VelnorPosixTest.cpp holds the cases that need dlclose, fork, /proc
// or another user.
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VelnorTestFixture.h"
#include "agent/AgentPaths.h"
#include "agent/AgentRpc.h"
#include "platform/child_process.h"
#include "platform/rpc.h"

namespace qlx::proxytest {
namespace {

// True when the agent `pid` answers a probe on its endpoint.
bool EndpointAnswers(int pid) {
  // The endpoint name comes from the process id alone, so the probe reaches whatever now serves
  // that id's endpoint.
  const std::u16string endpoint = agent::AgentEndpoint(static_cast<uint32_t>(pid));
  char16_t* text = nullptr;
  platform::RpcBinding binding = nullptr;
  bool answered = false;
  if (platform::RpcComposeStringBinding(u"ncalrpc", endpoint.c_str(), &text) == platform::kRpcOk &&
      platform::RpcBindingFromString(text, &binding) == platform::kRpcOk) {
    // Ten seconds keeps an agent that accepts but never replies from stalling the test; reaching
    // the limit ends the call with an RpcException, read below as no answer.
    platform::RpcBindingSetCallTimeout(binding, 10000);
    try {
      // Only a probe that returns counts as answered; any RpcException, whatever its status,
      // leaves answered false.
      RPC_Probe(binding);
      answered = true;
    } catch (const platform::RpcException&) {
    }
  }
  // Each free runs only for what was made: a failed compose leaves both null, a failed binding
  // leaves only the text to release.
  if (binding != nullptr) platform::RpcFreeBinding(&binding);
  if (text != nullptr) platform::RpcFreeString(&text);
  return answered;
}

// Two calls for one robot must both be served by the same agent, and the journal logs the second's
// arguments as the robot handle followed by "out" for the record pointer.
TEST_F(VelnorTest, FirstCallStartsOneAgentAndTheSecondReusesIt) {
  const VelnorApi& api = Load();
  RobotInfo info{};
  EXPECT_EQ(api.PTRobot_GetRobotInfo(kRobotA, &info), 0u);
  // Taken after the first call: exactly one agent, whose id the second call must not change.
  const std::set<int> agents = RunningAgents();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(api.PTRobot_GetRobotInfo(kRobotA, &info), 0u);
  EXPECT_EQ(RunningAgents(), agents);
  auto calls = Journal("PTRobot_GetRobotInfo");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].pid, *agents.begin());
  EXPECT_EQ(calls[1].pid, *agents.begin());
  EXPECT_EQ(calls[1].arguments, std::to_string(kRobotA) + ", out");
}

// Every call here is settled in the proxy itself: robot 0 and drives no enumeration listed have no
// agent to go to, process-wide calls succeed locally, and three exports are refused as
// unsupported.
TEST_F(VelnorTest, CallsThatNeedNoAgentStartNone) {
  const VelnorApi& api = Load();
  // Sentinel values 42, 43 and 7 let the checks below show that EnumRobots wrote nothing through
  // its pointers.
  int32_t robots[10] = {42, 43};
  int32_t robotCount = 7;
  DrvInfo drive{};
  int32_t drives[10] = {};
  int32_t driveCount = 10;
  RobotInfo info{};
  struct Case {
    const char* what;
    uint32_t result;
  };
  // The calls run in the braced initializer, left to right, before any check; an agent started by
  // any of them would show in RunningAgents or the journal at the end.
  const Case cases[] = {
      {"robot 0", api.PTRobot_GetRobotInfo(0, &info)},
      {"robot 0, drives", api.PTRobot_EnumDrives(0, drives, &driveCount)},
      {"robot 0, init", api.PTRobot_InitializeEx(0)},
      {"robot 0, destroy", api.PTRobot_DestroyEx(0)},
      {"drive before any enumeration", api.PTRobot_GetDriveInfo(sim::DriveHandle(0, 0, 2), &drive)},
      {"drive 0", api.PTRobot_OpenCloseDrive(0, 1)},
      {"enum robots", api.PTRobot_EnumRobots(robots, &robotCount)},
      {"initialize", api.PTRobot_Initialize()},
      {"destroy", api.PTRobot_Destroy()},
      {"setup debugging", api.PTRobot_SetupDebugging(u"a", 4, u"b")},
      {"preview", api.PTRobot_GetSureThingPreview(u"a", u"b", 300)},
      {"application id", api.PTRobot_SetApplicationID(3)},
      {"drives with list",
       api.PTRobot_EnumDrivesWithList(kRobotA, drives, &driveCount, nullptr, 0)},
      {"open/close function", api.PTRobot_SetOpenCloseFunction(nullptr)},
      {"print with merge", api.PTRobot_PrintFileWithMerge(kRobotA, u"label")},
  };
  // expected[i] belongs to cases[i]: six kNoAgent, six 0, then three kNotSupported, in the cases'
  // order; a case added to one array needs its entry in the other.
  const uint32_t expected[] = {
      kNoAgent, kNoAgent, kNoAgent, kNoAgent,      kNoAgent,      kNoAgent,     0, 0, 0,
      0,        0,        0,        kNotSupported, kNotSupported, kNotSupported};
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].result, expected[i]) << cases[i].what;
  EXPECT_EQ(robots[0], 42);
  EXPECT_EQ(robots[1], 43);
  EXPECT_EQ(robotCount, 7) << "EnumRobots touches nothing";
  EXPECT_TRUE(RunningAgents().empty());
  // An empty journal shows that no call reached the simulated vendor library through any agent.
  EXPECT_EQ(ReadFile(JournalPath()), "");
}

// A killed agent is noticed on the next call, which starts a new agent under a new id and still
// succeeds; afterwards only the new one may be running.
TEST_F(VelnorTest, AgentKilledFromOutsideIsReplacedOnTheNextCall) {
  const VelnorApi& api = Load();
  RobotStatus status{};
  ASSERT_EQ(api.PTRobot_GetRobotStatus(kRobotA, &status), 0u);
  const int first = LastServer("PTRobot_GetRobotStatus");
  ASSERT_TRUE(KillAgent(first));
  EXPECT_EQ(api.PTRobot_GetRobotStatus(kRobotA, &status), 0u);
  const int second = LastServer("PTRobot_GetRobotStatus");
  EXPECT_NE(second, first);
  EXPECT_EQ(RunningAgents(), std::set<int>{second});
}

// Two robot handles get two agents whose endpoints each answer a probe; a later call for kRobotB
// must go back to seven rather than start a third.
TEST_F(VelnorTest, EachRobotHandleGetsItsOwnAgentAndEndpoint) {
  const VelnorApi& api = Load();
  int32_t options = 0;
  ASSERT_EQ(api.PTRobot_GetRobotOptions(kRobotA, &options), 0u);
  const int five = LastServer("PTRobot_GetRobotOptions");
  ASSERT_EQ(api.PTRobot_GetRobotOptions(kRobotB, &options), 0u);
  const int seven = LastServer("PTRobot_GetRobotOptions");
  EXPECT_NE(five, seven);
  EXPECT_EQ(RunningAgents(), (std::set<int>{five, seven}));
  EXPECT_TRUE(EndpointAnswers(five));
  EXPECT_TRUE(EndpointAnswers(seven));
  EXPECT_EQ(api.PTRobot_SetRobotOptions(kRobotB, 3), 0u);
  EXPECT_EQ(LastServer("PTRobot_SetRobotOptions"), seven);
}

// Drive exports carry a drive handle, not a robot handle: the proxy maps it back to the robot
// whose enumeration returned it, so all three calls land in the enumerating agent and no second
// agent starts.
TEST_F(VelnorTest, DriveExportsRunInTheOwningRobotsAgentWithTheDriveHandle) {
  const VelnorApi& api = Load();
  int32_t drives[10] = {};
  int32_t count = 10;
  ASSERT_EQ(api.PTRobot_EnumDrives(kRobotA, drives, &count), 0u);
  ASSERT_GE(count, 1);
  const int agent = LastServer("PTRobot_EnumDrives");
  // The last listed drive is used; each call below must log this handle as its first argument.
  const int32_t drive = drives[count - 1];

  DrvInfo info{};
  DrvInfo2 info2{};
  EXPECT_EQ(api.PTRobot_OpenCloseDrive(drive, 1), 0u);
  EXPECT_EQ(api.PTRobot_GetDriveInfo(drive, &info), 0u);
  EXPECT_EQ(api.PTRobot_GetDriveInfo2(drive, &info2), 0u);
  for (const char* function :
       {"PTRobot_OpenCloseDrive", "PTRobot_GetDriveInfo", "PTRobot_GetDriveInfo2"}) {
    auto calls = Journal(function);
    ASSERT_EQ(calls.size(), 1u) << function;
    EXPECT_EQ(calls[0].pid, agent) << function;
    // find(',') gives npos when a call logs a single argument, and substr(0, npos) then keeps the
    // whole text.
    EXPECT_EQ(calls[0].arguments.substr(0, calls[0].arguments.find(',')), std::to_string(drive))
        << function;
  }
  EXPECT_EQ(RunningAgents().size(), 1u);
}

// Drive handles come from the last successful enumeration: a failing one leaves the old list, a
// succeeding one replaces it, and a handle the new list lacks gets kNoAgent.
TEST_F(VelnorTest, FailedDriveEnumerationKeepsTheListAndASuccessReplacesIt) {
  SetOwnVariable("QLX_SIM_DRIVES", "2");
  const VelnorApi& api = Load();
  const int32_t kept = sim::DriveHandle(0, 0, 2);
  const int32_t dropped = sim::DriveHandle(0, 1, 2);
  int32_t drives[10] = {};
  int32_t count = 10;
  ASSERT_EQ(api.PTRobot_EnumDrives(kRobotA, drives, &count), 0u);
  ASSERT_EQ(count, 2);
  // Each DestroyEx ends the agent; the next one reads the settings anew.
  // A robot the vendor library does not know: the enumeration fails.
  ASSERT_EQ(api.PTRobot_DestroyEx(kRobotA), 0u);
  // With no robots configured, the new agent's enumeration fails with kErrInvalidRobot, yet
  // dropped still maps through the earlier list, so its call reaches an agent and fails in the
  // vendor library.
  SetOwnVariable("QLX_SIM_ROBOTS", "0");
  // count is capacity in and number found out, so it goes back to the array's 10 before each
  // enumeration.
  count = 10;
  EXPECT_EQ(api.PTRobot_EnumDrives(kRobotA, drives, &count), sim::kErrInvalidRobot);
  EXPECT_EQ(api.PTRobot_OpenCloseDrive(dropped, 0), sim::kErrInvalidDrive)
      << "the previous list is kept, so the call still reaches an agent";
  // One drive now: the new list replaces the old.
  ASSERT_EQ(api.PTRobot_DestroyEx(kRobotA), 0u);
  SetOwnVariable("QLX_SIM_ROBOTS", "1");
  SetOwnVariable("QLX_SIM_DRIVES", "1");
  count = 10;
  ASSERT_EQ(api.PTRobot_EnumDrives(kRobotA, drives, &count), 0u);
  ASSERT_EQ(count, 1);
  ASSERT_EQ(drives[0], kept);
  // dropped is absent from the replacing one-drive list, so no agent is looked for.
  EXPECT_EQ(api.PTRobot_OpenCloseDrive(dropped, 0), kNoAgent);
  EXPECT_EQ(api.PTRobot_OpenCloseDrive(kept, 0), 0u);
}

TEST_F(VelnorTest, DestroyExEndsTheAgentWhateverTheResult) {
  const VelnorApi& api = Load();
  EXPECT_EQ(api.PTRobot_InitializeEx(kRobotA), 0u);
  // The agent's id is taken from the journal's PTRobot_Initialize entry, the vendor call that
  // InitializeEx made.
  const int first = LastServer("PTRobot_Initialize");
  EXPECT_EQ(api.PTRobot_DestroyEx(kRobotA), 0u);
  EXPECT_TRUE(WaitUntil([&] { return RunningAgents().empty(); }));
  // The ended agent's endpoint no longer answers a probe.
  EXPECT_FALSE(EndpointAnswers(first));

  // The vendor library fails Destroy (the agent dies in it): the agent ends too.
  SetOwnVariable("QLX_SIM_EXIT_FUNCTION", "PTRobot_Destroy");
  // The first agent is gone, so this DestroyEx reaches a newly started agent, which dies inside
  // Destroy; the call fails, yet no agent may remain.
  EXPECT_EQ(api.PTRobot_DestroyEx(kRobotA), kCallFailed);
  EXPECT_TRUE(WaitUntil([&] { return RunningAgents().empty(); }));
}

// Without Kestrane.exe the call fails with kNoAgent and the failure is not remembered: once the
// program is copied in, the very next call starts an agent.
TEST_F(VelnorTest, MissingAgentProgramGives1000AndRecordsNothing) {
  const VelnorApi& api = Load(/*withAgent=*/false);
  RobotInfo info{};
  EXPECT_EQ(api.PTRobot_GetRobotInfo(kRobotA, &info), kNoAgent);
  EXPECT_EQ(ReadFile(JournalPath()), "");
  // Nothing was recorded: once the agent is there, the robot gets one.
  CopyFile(kBinDir + "/Kestrane.exe", folder_.File("Kestrane.exe"));
  CopyFile(kBinDir + "/PTRobot.dll", folder_.File("PTRobot.dll"));
  EXPECT_EQ(api.PTRobot_GetRobotInfo(kRobotA, &info), 0u);
  EXPECT_EQ(RunningAgents().size(), 1u);
}

TEST_F(VelnorTest, AgentKilledDuringACallMakesItReturn1001Promptly) {
  SetOwnVariable("QLX_SIM_HANG_FUNCTION", "PTRobot_LoadPrinter");
  const VelnorApi& api = Load();
  RobotStatus status{};
  ASSERT_EQ(api.PTRobot_GetRobotStatus(kRobotA, &status), 0u);
  const int agent = LastServer("PTRobot_GetRobotStatus");
  // launch::async puts the hanging call on its own thread, leaving the test thread free to kill
  // the agent.
  auto call = std::async(std::launch::async, [&] { return api.PTRobot_LoadPrinter(kRobotA, 1); });
  // Waiting until the journal shows LoadPrinter in this agent makes the kill land mid-call; the
  // call must then return within five seconds.
  ASSERT_TRUE(WaitUntil([&] { return LastServer("PTRobot_LoadPrinter") == agent; }));
  ASSERT_TRUE(KillAgent(agent));
  ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(call.get(), kCallFailed);
}

TEST_F(VelnorTest, AgentsOfAHostThatDiesEndThemselves) {
  // Load then Unload only places Velnor.dll and the agent program in the folder.
  Load();  // only for the folder's files; the host loads its own copy
  Unload();
  const std::string ready = runtime_.File("ready");
  // Killed through its own handle only: nothing but the host's death (and
  // with it, on Windows, its job's last handle) can end its agent.
  auto host = platform::ChildProcess::Launch(
      QLX_CRASHING_HOST, {"VELNOR_PATH=" + folder_.File("Velnor.dll"), "HOST_READY=" + ready});
  ASSERT_NE(host, nullptr);
  // The ready file fills once the host's call has returned, so its agent exists by then; "0\n" is
  // that call's result.
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(ready).empty(); }, 20000));
  EXPECT_EQ(ReadFile(ready), "0\n");
  const std::set<int> agents = RunningAgents();
  ASSERT_EQ(agents.size(), 1u);
  ASSERT_TRUE(host->Terminate());
  ASSERT_TRUE(host->WaitForExit(20000));
  // Polled, since the agent sees its host's end only some time after the host exits.
  EXPECT_TRUE(WaitUntil([&] { return RunningAgents().empty(); }))
      << "the agent outlived the host that started it";
}

TEST_F(VelnorTest, HostThatEndsWithCallsInFlightEndsPromptlyAndLeavesNoAgent) {
  // The calls never return by themselves: only ending their agent ends them.
  SetOwnVariable("QLX_SIM_HANG_FUNCTION", "PTRobot_GetRobotInfo");
  Load();  // only for the folder's files; the host loads its own copy
  Unload();
  // Leaving the process unloads the library with the calls still inside: it
  // ends their agents (POSIX: the calls return, and it waits for them;
  // Windows: their threads are gone already and it must not wait).
  qlx::testsupport::ProgramRun run;
  run.program = QLX_EXITING_HOST;
  // The journal must afterwards hold eight GetRobotInfo calls, one per HOST_CALLS thread, so every
  // call was inside the library when the host left.
  run.env = {{"VELNOR_PATH", folder_.File("Velnor.dll")},
             {"HOST_CALLS", "8"},
             {"HOST_WATCH", JournalPath()},
             {"HOST_WATCH_TEXT", " PTRobot_GetRobotInfo("},
             {"HOST_WATCH_COUNT", "8"}};
  // 120 seconds separates a host that hangs on its way out (timedOut) from one that exits with an
  // error.
  run.timeoutSeconds = 120;
  const qlx::testsupport::ProgramResult host = qlx::testsupport::RunProgram(run);
  EXPECT_FALSE(host.timedOut) << "the host hung on its way out";
  EXPECT_EQ(host.exitCode, 0) << host.err;
  EXPECT_EQ(Journal("PTRobot_GetRobotInfo").size(), 8u);
  EXPECT_TRUE(WaitUntil([&] { return RunningAgents().empty(); })) << "an agent was left";
}

TEST_F(VelnorTest, HostThatEndsWhileACallWaitsForItsAgentEndsPromptlyAndLeavesNoAgent) {
  // A stand-in agent that never listens: the call waits between probes of it.
  Load(/*withAgent=*/false);
  Unload();
  // The child probe is copied in under the agent program's name: in hold mode it writes its report
  // and then only sleeps, never serving an endpoint, while PROBE_LAUNCHES gains one line per
  // start.
  CopyFile(QLX_PORTABLE_CHILD_PROBE, folder_.File("Kestrane.exe"));
  qlx::testsupport::ProgramRun run;
  run.program = QLX_EXITING_HOST;
  run.env = {{"VELNOR_PATH", folder_.File("Velnor.dll")},
             {"PROBE_MODE", "hold"},
             {"PROBE_OUT", runtime_.File("report")},
             {"PROBE_LAUNCHES", runtime_.File("launches")},
             {"HOST_CALLS", "1"},
             {"HOST_WATCH", runtime_.File("launches")},
             {"HOST_WATCH_COUNT", "1"}};
  run.timeoutSeconds = 120;
  const qlx::testsupport::ProgramResult host = qlx::testsupport::RunProgram(run);
  EXPECT_FALSE(host.timedOut) << "the host hung on its way out";
  EXPECT_EQ(host.exitCode, 0) << host.err;
  EXPECT_TRUE(WaitUntil([&] { return RunningAgents().empty(); })) << "an agent was left";
}

// Eight threads, two per robot (t % 4 gives 0, 1, 2, 3, 0, 1, 2, 3), make five calls each, forty
// in all; concurrent first calls for one robot must share one agent, so four agents run and four
// ids fill the journal.
TEST_F(VelnorTest, EightThreadsForFourRobotsAllSucceedWithFourAgents) {
  const VelnorApi& api = Load();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, robot = sim::RobotHandle(t % 4)] {
      for (int i = 0; i < 5; ++i) {
        RobotInfo info{};
        // failures is atomic because all eight threads may count at once.
        if (api.PTRobot_GetRobotInfo(robot, &info) != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(RunningAgents().size(), 4u);
  std::set<int> servers;
  for (const JournalEntry& call : Journal("PTRobot_GetRobotInfo")) servers.insert(call.pid);
  EXPECT_EQ(servers.size(), 4u);
}

// Bad pointers and an oversized count are refused with kCallFailed while the same agent keeps
// serving, shown by a valid call succeeding afterwards and a single agent running.
TEST_F(VelnorTest, NullPointersAndOversizedCountsGiveAnErrorAndTheAgentServesOn) {
  const VelnorApi& api = Load();
  int32_t drives[11] = {};
  int32_t count = 10;
  char16_t text[8] = {};
  struct Case {
    const char* what;
    uint32_t result;
  };
  const Case cases[] = {
      {"record", api.PTRobot_GetRobotInfo(kRobotA, nullptr)},
      {"in record", api.PTRobot_SetPrinterSettings(kRobotA, nullptr)},
      {"out integer", api.PTRobot_GetRobotOptions(kRobotA, nullptr)},
      {"drive array", api.PTRobot_EnumDrives(kRobotA, nullptr, &count)},
      {"drive count", api.PTRobot_EnumDrives(kRobotA, drives, nullptr)},
      {"text buffer", api.PTRobot_GetErrorString(kRobotA, 1, nullptr, 8, 0)},
      {"serial buffer", api.PTRobot_GetDriveSerialFromFlash(kRobotA, 0, 0, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, kCallFailed) << c.what;

  // The buffer holds eleven entries, yet a count of 11 is still refused, whereas counts of 10 are
  // accepted elsewhere.
  count = 11;
  EXPECT_EQ(api.PTRobot_EnumDrives(kRobotA, drives, &count), kCallFailed);
  EXPECT_EQ(api.PTRobot_GetErrorString(kRobotA, 1, text, 8, 0), 0u);
  // A null file name is passed on rather than refused, so any vendor result other than kCallFailed
  // is accepted.
  EXPECT_NE(api.PTRobot_PrintFile(kRobotA, nullptr, 1), kCallFailed)
      << "a null text travels as null";
  EXPECT_EQ(RunningAgents().size(), 1u);
}

}  // namespace
}  // namespace qlx::proxytest
