// Cases of the hotplug host program. Each runs in a process of its own, in a
// temporary program folder prepared by CaseFolder.cpp; the suite name says
// which libusb-1.0.dll that folder holds.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/library.h"
#include "platform/process_usage.h"
#include "tests/hotplug/HotplugHost.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"

using namespace hotplugtest;

namespace {

// The vendor and product of most attached devices; cases that need a second device use another
// pair.
constexpr uint16_t kVendor = 0x04b4;
constexpr uint16_t kProduct = 0x8613;

// Reads one counter that the fake libusb keeps for this process.
unsigned Count(FakeUsbCounter counter) { return Fake().Counter(counter); }

// No call ever reached a released context, every context was released or is
// still in use, and libusb_exit never raced event handling.
void ExpectNoMisuse() {
  EXPECT_EQ(Count(FAKEUSB_CALLS_ON_EXITED_CONTEXT), 0u);
  EXPECT_EQ(Count(FAKEUSB_CALLS_ON_UNKNOWN_CONTEXT), 0u);
  EXPECT_EQ(Count(FAKEUSB_EXITS_DURING_EVENT_HANDLING), 0u);
  EXPECT_EQ(Count(FAKEUSB_LISTS_OUTSTANDING), 0u);
  EXPECT_EQ(Count(FAKEUSB_LISTS_FREED_WITHOUT_UNREF), 0u);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character past each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Runs `action` on a thread of its own and waits for it, generously. An
// action that never returns cannot be joined, so the case ends the process.
void ExpectReturns(const char* what, std::function<void()> action) {
  // The promise is shared with the thread, so the thread can still set it after this function has
  // given up waiting.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done, action] {
    action();
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
  std::cerr << what << " never returned\n";
  // _Exit ends the process at once, without atexit handlers or destructors, which could wait on
  // the hung action; code 4 marks the hang.
  std::_Exit(4);
}

// Polls `condition` until it holds; false when it still does not after
// `timeoutMs`.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  // The condition is tested before the deadline, so a condition that already holds returns true at
  // once; polling is every 2 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Base fixture of most cases. SetUp routes callbacks to the recorder. TearDown stops monitoring
// under a time bound and then checks the fake's misuse counters, so every derived case ends with
// both checks.
class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin.SetCallback(&Recorder::Callback, &recorder);
    started = Clock::now();
  }
  void TearDown() override {
    ExpectReturns("StopMonitor", [this] { plugin.StopMonitor(); });
    ExpectNoMisuse();
  }
  // Waits until the poll thread has finished `passes` more passes: the
  // enumeration is counted as it starts, and the comparison after it takes
  // far less than the 100 ms allowed here (the next pass is a second away).
  void WaitPasses(unsigned passes) {
    // The target counts from now: with 4 enumerations so far and passes 1, this waits until the
    // counter reaches 5, for up to 5 s.
    const unsigned target = Count(FAKEUSB_ENUMERATIONS) + passes;
    ASSERT_TRUE(Fake().WaitForCounter(FAKEUSB_ENUMERATIONS, target, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  void StartPollMode() {
    // Without hot-plug capability the plug-in falls back to polling the device list.
    Fake().SetHotplugCapability(0);
    ASSERT_TRUE(plugin.StartMonitor());
  }
  // Starts in event mode (true) or poll mode and waits until a change made
  // now is seen.
  void StartAndSettle(bool eventMode) {
    Fake().SetHotplugCapability(eventMode ? 1 : 0);
    ASSERT_TRUE(plugin.StartMonitor());
    // Event mode is settled once the event thread blocks in event handling; poll mode is settled
    // after one full pass has taken its baseline.
    if (eventMode)
      WaitUntilBlockedInEventHandling();
    else
      WaitPasses(1);
  }
  void WaitUntilBlockedInEventHandling() {
    // The counter is 1 while a thread is inside event handling, so a change made after this
    // returns reaches that thread.
    ASSERT_TRUE(Fake().WaitForCounter(FAKEUSB_EVENT_HANDLING_ACTIVE, 1, 3000));
  }

  PluginBySlot plugin;
  Recorder recorder;
  Clock::time_point started;
};

}  // namespace

// ---- folder with the fake libusb ----

using Factory = Monitor;

TEST_F(Factory, TwoCallsReturnTheSameObject) {
  // The factory hands out one object, the same one the fixture's plugin wraps.
  EXPECT_EQ(PluginBySlot::Create(), plugin.Object());
  EXPECT_EQ(PluginBySlot::Create(), PluginBySlot::Create());
}

TEST_F(Factory, StopBeforeAnyStartReturnsTrueAndTouchesNothing) {
  EXPECT_TRUE(plugin.StopMonitor());
  EXPECT_TRUE(plugin.StopMonitor());
  // Neither stop may create a libusb context or start the monitoring thread, whose START record is
  // absent.
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_CREATED), 0u);
  EXPECT_EQ(LogText().find("START >>>>>>"), std::string::npos);
}

// Left monitoring, the process ends. On Linux the plug-in's exit step stops
// the event thread and releases the context; on Windows the system has ended
// the event thread before that step, which then leaves its context alone.
// Either way libusb is never misused, which the fake checks to the last call.
// A plain case, since the fixture would stop monitoring itself.
TEST(ProcessExit, EndsMonitoringWithoutMisusingLibusb) {
  // Registered before the plug-in exists, and so before its own exit step:
  // it runs after it.
  static unsigned created = 0;
  // Where the library's exit step runs only after the process's threads have ended, the check is
  // not registered: that step leaves its context alone, and the counts would not match.
  if (!qlx::platform::kLibraryExitAfterThreadsEnd) {
    std::atexit([] {
      if (Count(FAKEUSB_CONTEXTS_EXITED) != created || Count(FAKEUSB_EVENT_HANDLING_ACTIVE) != 0) {
        std::cerr << "monitoring survived the plug-in's destruction\n";
        // The failure comes after the test framework has already reported, so only this exit code
        // can fail the case.
        std::_Exit(3);
      }
    });
  }
  PluginBySlot plugin;
  ASSERT_TRUE(plugin.StartMonitor());
  // From here on, any misuse detected by the fake ends the process with code 5.
  Fake().EndProcessOnMisuse(5);
  ASSERT_TRUE(Fake().WaitForCounter(FAKEUSB_EVENT_HANDLING_ACTIVE, 1, 3000));
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_CREATED), 1u);
  // A stop and restart, so the exit step faces a second context; created is read only after the
  // restart and counts both.
  plugin.StopMonitor();
  ASSERT_TRUE(plugin.StartMonitor());  // left running for the exit step
  created = Count(FAKEUSB_CONTEXTS_CREATED);
  ASSERT_TRUE(Fake().WaitForCounter(FAKEUSB_EVENT_HANDLING_ACTIVE, 1, 3000));
}

// The fake's ending of the process on misuse, which the exit case relies on:
// only once asked, and no longer after a reset.
TEST(FakeMisuse, EndsTheProcessOnlyWhileAsked) {
  using ExitFn = void(LIBUSB_CALL*)(libusb_context*);
  // libusb_exit is looked up straight in the folder's library, so it can be called with a context
  // the fake never created.
  const auto exitContext = reinterpret_cast<ExitFn>(qlx::platform::FindExport(
      qlx::platform::LoadLibraryAt(ProgramFolder() + "libusb-1.0.dll"), "libusb_exit"));
  ASSERT_NE(exitContext, nullptr);
  // A null context counts as unknown to the fake, and the process goes on while no ending was
  // asked for.
  exitContext(nullptr);
  EXPECT_EQ(Count(FAKEUSB_CALLS_ON_UNKNOWN_CONTEXT), 1u);
  // The block runs in a death-test child process, which must end with code 7 and print "misuse" on
  // standard error; the parent's state is untouched.
  EXPECT_EXIT(
      {
        Fake().EndProcessOnMisuse(7);
        exitContext(nullptr);
      },
      ::testing::ExitedWithCode(7), "misuse");
  // Asked and then reset: this call must not end the process, and the count must still read 1
  // afterwards.
  Fake().EndProcessOnMisuse(7);
  Fake().Reset();
  exitContext(nullptr);
  EXPECT_EQ(Count(FAKEUSB_CALLS_ON_UNKNOWN_CONTEXT), 1u);
}

TEST_F(Factory, SecondStartWhileMonitoringCreatesNoSecondContext) {
  ASSERT_TRUE(plugin.StartMonitor());
  // A second start while monitoring reports success and reuses the running context.
  EXPECT_TRUE(plugin.StartMonitor());
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_CREATED), 1u);
  EXPECT_TRUE(plugin.StopMonitor());
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), 1u);
}

TEST_F(Factory, InitFailureIsLoggedAndALaterStartSucceeds) {
  // The 1 is the number of init calls that fail, as the later successful start shows.
  Fake().FailCall(FAKEUSB_CALL_INIT, LIBUSB_ERROR_NO_MEM, 1);
  EXPECT_FALSE(plugin.StartMonitor());
  EXPECT_TRUE(HasRecord(LogText(), "ERROR", "CUsbHotplug::StartMonitor",
                        "failed to initialise libusb: LIBUSB_ERROR_NO_MEM"));
  EXPECT_TRUE(plugin.StartMonitor());
}

TEST_F(Factory, RegistrationFailureReleasesTheContext) {
  Fake().FailCall(FAKEUSB_CALL_REGISTER, LIBUSB_ERROR_NO_MEM, 1);
  EXPECT_FALSE(plugin.StartMonitor());
  EXPECT_TRUE(HasRecord(LogText(), "ERROR", "CUsbHotplug::StartMonitor",
                        "Error creating hotplug callback.LIBUSB_ERROR_NO_MEM"));
  // The context created before the failed registration is released, and the monitoring thread
  // never starts.
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_CREATED), 1u);
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), 1u);
  EXPECT_EQ(LogText().find("START >>>>>>"), std::string::npos);
}

// ---- event mode ----

using EventMode = Monitor;

TEST_F(EventMode, RegistersForArrivalsAndRemovalsOfEveryDevice) {
  ASSERT_TRUE(plugin.StartMonitor());
  FakeUsbRegistration r{};
  ASSERT_TRUE(Fake().LastRegistration(&r));
  // 3 combines libusb's arrival and removal events. Flags 0 omit enumeration of devices already
  // present, and -1 is libusb's match-any for vendor, product and class.
  EXPECT_EQ(r.events, 3);
  EXPECT_EQ(r.flags, 0);
  EXPECT_EQ(r.vendorId, -1);
  EXPECT_EQ(r.productId, -1);
  EXPECT_EQ(r.deviceClass, -1);
  EXPECT_EQ(r.userData, plugin.Object());
}

TEST_F(EventMode, ReportsArrivalsAndRemovalsInOrderOnTheEventThread) {
  // Address 1 is present before the start, so only its removal can be reported.
  ASSERT_TRUE(Fake().Attach(0x1111, 0x2222, 1));  // present at start: never reported
  ASSERT_TRUE(plugin.StartMonitor());
  WaitUntilBlockedInEventHandling();
  Fake().Attach(kVendor, kProduct, 7);
  Fake().Attach(kVendor, kProduct, 8);
  Fake().Detach(7);
  Fake().Detach(1);
  ASSERT_TRUE(recorder.WaitFor(4));
  const auto seen = recorder.Taken();
  ASSERT_EQ(seen.size(), 4u);
  // Is compares vendor, product, address and 1 for arrival or 0 for removal.
  EXPECT_TRUE(seen[0].Is(kVendor, kProduct, 7, 1));
  EXPECT_TRUE(seen[1].Is(kVendor, kProduct, 8, 1));
  EXPECT_TRUE(seen[2].Is(kVendor, kProduct, 7, 0));
  EXPECT_TRUE(seen[3].Is(0x1111, 0x2222, 1, 0));
  for (const auto& n : seen) {
    EXPECT_EQ(n.context, &recorder);
    // Every callback comes from one thread, which is not the test's thread.
    EXPECT_NE(n.thread, std::this_thread::get_id());
    EXPECT_EQ(n.thread, seen[0].thread);
  }
}

TEST_F(EventMode, EventOfAnUnreadableDeviceIsDropped) {
  ASSERT_TRUE(Fake().Attach(kVendor, kProduct, 3));
  // The descriptor of device 3 is unreadable here with -1, where the poll case passes 1 for a
  // single pass; its removal is dropped, and only the arrival of 4 is reported.
  ASSERT_TRUE(Fake().FailDescriptor(3, -1));
  ASSERT_TRUE(plugin.StartMonitor());
  WaitUntilBlockedInEventHandling();
  Fake().Detach(3);
  Fake().Attach(kVendor, kProduct, 4);
  ASSERT_TRUE(recorder.WaitFor(1));
  const auto seen = recorder.Taken();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].Is(kVendor, kProduct, 4, 1));
}

namespace {
// Each context carries the tag of the one callback that should receive it; a callback called with
// the other context counts a mismatch.
struct Tagged {
  int tag;
  std::atomic<int> mismatches{0};
  std::atomic<int> calls{0};
};
void CallbackA(Wendrik::UsbDeviceInfo*, int, void* context) {
  auto* t = static_cast<Tagged*>(context);
  t->calls++;
  if (t->tag != 'A') t->mismatches++;
}
void CallbackB(Wendrik::UsbDeviceInfo*, int, void* context) {
  auto* t = static_cast<Tagged*>(context);
  t->calls++;
  if (t->tag != 'B') t->mismatches++;
}
}  // namespace

TEST_F(EventMode, CallbackAndContextAreNeverMixed) {
  Tagged a{'A'}, b{'B'};
  plugin.SetCallback(&CallbackA, &a);
  ASSERT_TRUE(plugin.StartMonitor());
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!done) {
      plugin.SetCallback(&CallbackA, &a);
      plugin.SetCallback(&CallbackB, &b);
      swaps++;
    }
  });
  while (swaps < 100) std::this_thread::yield();
  for (int i = 0; i < 300; ++i) {
    Fake().Attach(kVendor, kProduct, 9);
    Fake().Detach(9);
  }
  // 300 attaches and 300 detaches give 600 deliveries.
  EXPECT_TRUE(Fake().WaitForCounter(FAKEUSB_EVENTS_DELIVERED, 600, 10000));
  done = true;
  swapper.join();
  EXPECT_EQ(a.mismatches + b.mismatches, 0);
  EXPECT_EQ(a.calls + b.calls, 600);
}

TEST_F(EventMode, StartStopStartReportsAgainWithRecordsPerThread) {
  ASSERT_TRUE(plugin.StartMonitor());
  WaitUntilBlockedInEventHandling();
  Fake().Attach(kVendor, kProduct, 5);
  ASSERT_TRUE(recorder.WaitFor(1));
  ASSERT_TRUE(plugin.StopMonitor());
  // The restart does not report this device either, since it is present at that start.
  Fake().Attach(kVendor, kProduct, 6);  // while stopped: nobody hears it
  ASSERT_TRUE(plugin.StartMonitor());
  WaitUntilBlockedInEventHandling();
  Fake().Detach(5);
  ASSERT_TRUE(recorder.WaitFor(2));
  ASSERT_TRUE(plugin.StopMonitor());
  const auto seen = recorder.Taken();
  ASSERT_EQ(seen.size(), 2u);
  // The second report is the removal seen by the second run, on its own thread and context.
  EXPECT_TRUE(seen[1].Is(kVendor, kProduct, 5, 0));
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_CREATED), 2u);
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), 2u);
  const std::string log = LogText();
  // Two runs of the thread, each writing one START and one END record, make 4 records.
  EXPECT_EQ(Occurrences(log, "[INFO] [CUsbRunnable::run ("), 4u);
  EXPECT_TRUE(HasRecord(log, "INFO", "CUsbRunnable::run", "START >>>>>>"));
  EXPECT_TRUE(HasRecord(log, "INFO", "CUsbRunnable::run", "END >>>>>>"));
  EXPECT_LT(log.find("START >>>>>>"), log.find("END >>>>>>"));
}

TEST_F(EventMode, LatencyFromEventToCallbackAndOfStop) {
  ASSERT_TRUE(plugin.StartMonitor());
  std::vector<double> latencies;
  for (int i = 0; i < 50; ++i) {
    WaitUntilBlockedInEventHandling();
    const auto before = Clock::now();
    // Each round attaches a new address, 10 to 59, so each arrival is a fresh event.
    Fake().Attach(kVendor, kProduct, static_cast<uint8_t>(10 + i));
    ASSERT_TRUE(recorder.WaitFor(static_cast<size_t>(i + 1)));
    latencies.push_back(
        std::chrono::duration<double, std::milli>(recorder.Taken().back().at - before).count());
  }
  WaitUntilBlockedInEventHandling();
  const auto stopStart = Clock::now();
  ASSERT_TRUE(plugin.StopMonitor());
  const double stopMs = MillisecondsSince(stopStart);
  std::sort(latencies.begin(), latencies.end());
  // With 50 sorted values the median printed is the element at index 25; only the stop time is
  // asserted.
  std::cout << "latency event->callback ms: median " << latencies[latencies.size() / 2] << " max "
            << latencies.back() << "; StopMonitor ms: " << stopMs << std::endl;
  EXPECT_LT(stopMs, 1000.0);
}

// ---- poll mode (no hot-plug capability) ----

using PollMode = Monitor;

TEST_F(PollMode, ReportsChangesBetweenPassesButNotDevicesPresentAtStart) {
  ASSERT_TRUE(Fake().Attach(kVendor, kProduct, 3));
  StartPollMode();
  // The first pass takes the baseline, which holds device 3 and is never reported.
  WaitPasses(1);
  Fake().Attach(kVendor, kProduct, 4);  // same vendor and product, other address
  WaitPasses(1);
  ASSERT_TRUE(recorder.WaitFor(1, 100));
  // Within one pass, 3 moving to 5 shows up as an arrival of 5 and a removal of 3. Device 4,
  // unplugged and plugged in again at the same address with the same ids, looks unchanged and is
  // not reported.
  Fake().Detach(3);  // address change: 3 -> 5
  Fake().Attach(kVendor, kProduct, 5);
  Fake().Detach(4);  // unplugged and plugged in again at 4
  Fake().Attach(kVendor, kProduct, 4);
  WaitPasses(1);
  ASSERT_TRUE(recorder.WaitFor(3, 100));
  // One more pass confirms that nothing further is reported.
  WaitPasses(1);
  const auto seen = recorder.Taken();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].Is(kVendor, kProduct, 4, 1));
  EXPECT_TRUE(seen[1].Is(kVendor, kProduct, 5, 1));
  EXPECT_TRUE(seen[2].Is(kVendor, kProduct, 3, 0));
  EXPECT_NE(seen[0].thread, std::this_thread::get_id());
}

TEST_F(PollMode, FailedEnumerationReportsNothingAndKeepsTheList) {
  ASSERT_TRUE(Fake().Attach(kVendor, kProduct, 3));
  // The failing enumeration is the baseline taken at start, so the first successful pass sees
  // device 3 and must not report it.
  Fake().FailCall(FAKEUSB_CALL_GET_DEVICE_LIST, LIBUSB_ERROR_IO, 1);  // the baseline at start
  StartPollMode();
  WaitPasses(1);
  // The next two passes fail. WaitPasses(3) covers them and one good pass; had a failed pass
  // emptied the list, device 3 would come back as an arrival.
  Fake().FailCall(FAKEUSB_CALL_GET_DEVICE_LIST, LIBUSB_ERROR_IO, 2);
  WaitPasses(3);
  EXPECT_TRUE(recorder.Taken().empty());
  // The kept list still holds device 3, so its removal is reported.
  Fake().Detach(3);
  WaitPasses(1);
  ASSERT_TRUE(recorder.WaitFor(1, 100));
  const auto seen = recorder.Taken();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].Is(kVendor, kProduct, 3, 0));
}

TEST_F(PollMode, DeviceUnreadableForOnePassIsNotRemoved) {
  ASSERT_TRUE(Fake().Attach(kVendor, kProduct, 3));
  StartPollMode();
  WaitPasses(1);
  // Device 3 is unreadable for one pass and must not count as removed. Device 6 is unreadable on
  // arrival and is reported once a later pass reads it.
  ASSERT_TRUE(Fake().FailDescriptor(3, 1));
  ASSERT_TRUE(Fake().Attach(0x1111, 0x2222, 6));
  ASSERT_TRUE(Fake().FailDescriptor(6, 1));  // reported once readable
  WaitPasses(2);
  ASSERT_TRUE(recorder.WaitFor(1, 100));
  const auto seen = recorder.Taken();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].Is(0x1111, 0x2222, 6, 1));
}

TEST_F(PollMode, ChangesWithoutCallbackAreAbsorbed) {
  // Without a callback, a pass still updates its list, so the attach of 3 is not reported late
  // once a callback is set.
  plugin.SetCallback(nullptr, nullptr);
  StartPollMode();
  WaitPasses(1);
  Fake().Attach(kVendor, kProduct, 3);
  WaitPasses(1);
  plugin.SetCallback(&Recorder::Callback, &recorder);
  WaitPasses(1);
  EXPECT_TRUE(recorder.Taken().empty());
  Fake().Detach(3);
  WaitPasses(1);
  ASSERT_TRUE(recorder.WaitFor(1, 100));
  EXPECT_TRUE(recorder.Taken()[0].Is(kVendor, kProduct, 3, 0));
}

// Passes come about a second apart, so 3 idle seconds should give 2 to 4 enumerations and less
// than 100 ms of CPU.
TEST_F(PollMode, IdleMonitoringCostsNearlyNoCpu) {
  Fake().Attach(kVendor, kProduct, 3);
  StartPollMode();
  WaitPasses(1);
  const double cpuBefore = qlx::platform::ProcessCpuSeconds();
  const unsigned passesBefore = Count(FAKEUSB_ENUMERATIONS);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu = qlx::platform::ProcessCpuSeconds() - cpuBefore;
  const unsigned passes = Count(FAKEUSB_ENUMERATIONS) - passesBefore;
  std::cout << "idle poll mode: " << passes << " enumerations, " << cpu * 1000 << " ms CPU in 3 s"
            << std::endl;
  EXPECT_GE(passes, 2u);
  EXPECT_LE(passes, 4u);
  EXPECT_LT(cpu, 0.1);
}

// ---- stopping ----

class Stop : public Monitor, public ::testing::WithParamInterface<bool> {};

TEST_P(Stop, IsPromptAndNeverTouchesAReleasedContext) {
  Fake().SetHotplugCapability(GetParam() ? 1 : 0);
  ASSERT_TRUE(plugin.StartMonitor());
  if (GetParam()) WaitUntilBlockedInEventHandling();
  // In event mode WaitPasses(0) returns after its 100 ms pause; poll mode waits for one full pass
  // first.
  WaitPasses(GetParam() ? 0 : 1);
  const auto before = Clock::now();
  EXPECT_TRUE(plugin.StopMonitor());
  const double stopMs = MillisecondsSince(before);
  std::cout << (GetParam() ? "event" : "poll") << " mode StopMonitor ms: " << stopMs << std::endl;
  EXPECT_LT(stopMs, 1000.0);
  EXPECT_EQ(Count(FAKEUSB_EVENT_HANDLING_ACTIVE), 0u);
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), 1u);
  // A second stop still reports success and releases nothing more.
  EXPECT_TRUE(plugin.StopMonitor());
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), 1u);
  EXPECT_TRUE(HasRecord(LogText(), "INFO", "CUsbRunnable::run", "END >>>>>>"));
}

INSTANTIATE_TEST_SUITE_P(BothModes, Stop, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EventMode" : "PollMode"; });

namespace {
// The callback's context is the recorder, so the plugin to stop is reached through this pointer.
PluginBySlot* stopper = nullptr;
void StopFromCallback(Wendrik::UsbDeviceInfo* device, int arrived, void* context) {
  Recorder::Callback(device, arrived, context);
  // Stops from the monitoring thread itself, inside its own callback.
  stopper->StopMonitor();
}
}  // namespace

using Stopping = Monitor;

TEST_F(Stopping, FromTheCallbackNeitherDeadlocksNorLeaksTheContext) {
  stopper = &plugin;
  plugin.SetCallback(&StopFromCallback, &recorder);
  ASSERT_TRUE(plugin.StartMonitor());
  WaitUntilBlockedInEventHandling();
  Fake().Attach(kVendor, kProduct, 3);
  ASSERT_TRUE(recorder.WaitFor(1));
  // The context is released even though the stop ran on the thread that uses it.
  EXPECT_TRUE(Fake().WaitForCounter(FAKEUSB_CONTEXTS_EXITED, 1, 3000));
  plugin.SetCallback(&Recorder::Callback, &recorder);
  ASSERT_TRUE(plugin.StartMonitor());  // waits for the old thread, runs again
  WaitUntilBlockedInEventHandling();
  Fake().Detach(3);
  ASSERT_TRUE(recorder.WaitFor(2));
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_CREATED), 2u);
}

namespace {
// Locks of the plug-in, its logger and the fake that the cycles may contend
// for, each of which may keep a handle from its first contention on (a leak
// instead grows with the cycles).
constexpr uint32_t kContendedLocks = 8;
}  // namespace

class Cycles : public Monitor, public ::testing::WithParamInterface<bool> {};

TEST_P(Cycles, OfStartAndStopLeaveNoThreadHandleOrContext) {
  Fake().SetHotplugCapability(GetParam() ? 1 : 0);
  ASSERT_TRUE(plugin.StartMonitor());
  // One untimed cycle first, so threads and handles created once by the first start are in the
  // baseline.
  ASSERT_TRUE(plugin.StopMonitor());
  const uint32_t threads = qlx::platform::ProcessThreadCount();
  const uint32_t handles = qlx::platform::ProcessHandleCount();
  for (int cycle = 0; cycle < 1000; ++cycle) {
    ASSERT_TRUE(plugin.StartMonitor());
    ASSERT_TRUE(plugin.StopMonitor());
  }
  EXPECT_EQ(qlx::platform::ProcessThreadCount(), threads);
  // Up to kContendedLocks extra handles are allowed only where contended locks keep handles open;
  // a leak would grow far past that over 1000 cycles.
  const uint32_t handlesOfLocks = qlx::platform::kContendedLocksOpenHandles ? kContendedLocks : 0;
  EXPECT_LE(qlx::platform::ProcessHandleCount(), handles + handlesOfLocks);
  // 1001 counts the first cycle plus the 1000 in the loop.
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_CREATED), 1001u);
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), 1001u);
  EXPECT_EQ(Count(FAKEUSB_EVENT_HANDLING_ACTIVE), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothModes, Cycles, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EventMode" : "PollMode"; });

// ---- the consumer's callback throwing ----

namespace {
struct Throwing {
  Recorder recorder;
  std::atomic<int> calls{0};
};
// The first call throws a std::exception and the second an int; only the third is recorded.
void ThrowTwiceThenRecord(Wendrik::UsbDeviceInfo* device, int arrived, void* context) {
  auto* self = static_cast<Throwing*>(context);
  const int call = self->calls++;
  if (call == 0) throw std::runtime_error("consumer failure");
  if (call == 1) throw 42;
  Recorder::Callback(device, arrived, &self->recorder);
}
}  // namespace

class CallbackThrowing : public Monitor, public ::testing::WithParamInterface<bool> {};

TEST_P(CallbackThrowing, IsLoggedAndMonitoringGoesOn) {
  Throwing throwing;
  plugin.SetCallback(&ThrowTwiceThenRecord, &throwing);
  StartAndSettle(GetParam());
  Fake().Attach(kVendor, kProduct, 3);
  Fake().Attach(kVendor, kProduct, 4);
  Fake().Attach(kVendor, kProduct, 5);
  ASSERT_TRUE(throwing.recorder.WaitFor(1, 10000));
  Fake().Detach(5);  // a later pass still reports
  ASSERT_TRUE(throwing.recorder.WaitFor(2, 10000));
  ExpectReturns("StopMonitor", [this] { EXPECT_TRUE(plugin.StopMonitor()); });
  const auto seen = throwing.recorder.Taken();
  ASSERT_EQ(seen.size(), 2u);
  // The arrivals of 3 and 4 went to the throwing calls, so the first recorded report is the
  // arrival of 5.
  EXPECT_TRUE(seen[0].Is(kVendor, kProduct, 5, 1));
  EXPECT_TRUE(seen[1].Is(kVendor, kProduct, 5, 0));
  const std::string log = LogText();
  EXPECT_TRUE(
      HasRecord(log, "ERROR", "CUsbHotplug::Deliver", "the callback threw: consumer failure"))
      << log;
  // The int thrown carries no message, so its record is matched without one.
  EXPECT_TRUE(HasRecord(log, "ERROR", "CUsbHotplug::Deliver", "the callback threw")) << log;
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothModes, CallbackThrowing, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EventMode" : "PollMode"; });

// ---- starts and stops from the callback ----

namespace {
// Runs a sequence of operations from the callback, once: 'S' StopMonitor,
// 'P' StartMonitor; `results` gets '1' or '0' per operation.
struct CallbackScript {
  // Runs a script once from the callback. The script keeps a recorder of its own, since its
  // context replaces the fixture's recorder.
  CallbackScript(PluginBySlot* plugin, const char* operations)
      : plugin(plugin), operations(operations) {}
  PluginBySlot* plugin;
  std::string operations;
  Recorder recorder;
  std::atomic<bool> done{false};
  std::string results;
};
void RunScriptOnce(Wendrik::UsbDeviceInfo* device, int arrived, void* context) {
  auto* self = static_cast<CallbackScript*>(context);
  Recorder::Callback(device, arrived, &self->recorder);
  // Only the first callback runs the script; later callbacks, such as the detach, are only
  // recorded.
  if (self->done) return;
  for (char operation : self->operations) {
    const bool result =
        operation == 'S' ? self->plugin->StopMonitor() : self->plugin->StartMonitor();
    self->results += result ? '1' : '0';
  }
  self->done = true;
}
}  // namespace

using FromCallback = Monitor;

// The last operation decides: a start after the callback's own stop takes
// the stop back, on the same thread and context.
TEST_F(FromCallback, StartsAndStopsEndInTheStateOfTheLast) {
  struct Case {
    const char* operations;
    bool monitoringAfter;
  };
  // Each case names its operations and whether monitoring must still run after the last one.
  const Case cases[] = {{"S", false}, {"P", true}, {"SP", true}, {"SPS", false}, {"SSPP", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operations);
    CallbackScript script(&plugin, c.operations);
    plugin.SetCallback(&RunScriptOnce, &script);
    const unsigned createdBefore = Count(FAKEUSB_CONTEXTS_CREATED);
    const unsigned exitedBefore = Count(FAKEUSB_CONTEXTS_EXITED);
    ASSERT_TRUE(plugin.StartMonitor());
    WaitUntilBlockedInEventHandling();
    Fake().Attach(kVendor, kProduct, 3);
    ASSERT_TRUE(WaitUntil([&] { return script.done.load(); }));
    // Every operation reports success, one '1' each.
    EXPECT_EQ(script.results, std::string(std::string(c.operations).size(), '1'));
    // Still monitoring: the detach must be reported on the same context, with no context released.
    if (c.monitoringAfter) {
      Fake().Detach(3);
      EXPECT_TRUE(script.recorder.WaitFor(2, 10000)) << "monitoring ended";
      EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), exitedBefore);
    } else {
      // The event thread releases the context itself as it ends.
      EXPECT_TRUE(Fake().WaitForCounter(FAKEUSB_CONTEXTS_EXITED, exitedBefore + 1, 10000));
      // Device 3 is removed either way, so the next case's attach at address 3 is an arrival
      // again.
      Fake().Detach(3);
    }
    // Whatever the script did, exactly one context was created per case.
    EXPECT_EQ(Count(FAKEUSB_CONTEXTS_CREATED), createdBefore + 1);
    ExpectReturns("StopMonitor", [this] { EXPECT_TRUE(plugin.StopMonitor()); });
    EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), Count(FAKEUSB_CONTEXTS_CREATED));
  }
}

namespace {
struct StartDuringForeignStop {
  PluginBySlot* plugin;
  std::atomic<bool> entered{false};
  std::atomic<int> startResult{-1};
};
// Waits until another thread's StopMonitor has woken event handling, then
// tries to start again.
void StartOnceStopped(Wendrik::UsbDeviceInfo*, int, void* context) {
  auto* self = static_cast<StartDuringForeignStop*>(context);
  // Only the first call acts; any later callback returns at once.
  if (self->entered.exchange(true)) return;
  // The counter reaches 1 once the other thread's StopMonitor has interrupted event handling; only
  // then is the start tried.
  Fake().WaitForCounter(FAKEUSB_INTERRUPTS, 1, 10000);
  self->startResult = self->plugin->StartMonitor() ? 1 : 0;
}
}  // namespace

TEST_F(FromCallback, StartWhileAnotherThreadStopsFailsAndTheStopWins) {
  StartDuringForeignStop script{&plugin};
  plugin.SetCallback(&StartOnceStopped, &script);
  ASSERT_TRUE(plugin.StartMonitor());
  WaitUntilBlockedInEventHandling();
  Fake().Attach(kVendor, kProduct, 3);
  ASSERT_TRUE(WaitUntil([&] { return script.entered.load(); }));
  ExpectReturns("StopMonitor", [this] { EXPECT_TRUE(plugin.StopMonitor()); });
  // 0 means StartMonitor ran and failed; -1 would mean it never ran.
  EXPECT_EQ(script.startResult, 0);
  EXPECT_EQ(Count(FAKEUSB_EVENT_HANDLING_ACTIVE), 0u);
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), 1u);
  EXPECT_TRUE(HasRecord(LogText(), "ERROR", "CUsbHotplug::StartFromCallback",
                        "StopMonitor is under way on another thread"));
}

namespace {
struct Restarter {
  explicit Restarter(PluginBySlot* plugin) : plugin(plugin) {}
  PluginBySlot* plugin;
  Recorder recorder;
  std::atomic<bool> restart{true};
  std::atomic<int> entered{0};
};
// Each callback stops, pauses 20 ms and starts, racing the test thread's own stop and start.
void RestartWithAPause(Wendrik::UsbDeviceInfo* device, int arrived, void* context) {
  auto* self = static_cast<Restarter*>(context);
  Recorder::Callback(device, arrived, &self->recorder);
  if (!self->restart) return;
  self->entered++;
  self->plugin->StopMonitor();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  self->plugin->StartMonitor();
}
}  // namespace

class Restarting : public Monitor, public ::testing::WithParamInterface<bool> {};

// The callback restarts monitoring while another thread does the same; both
// pairs return, and monitoring runs afterwards.
TEST_P(Restarting, FromTheCallbackAndAnotherThreadAtOnce) {
  Restarter restarter(&plugin);
  plugin.SetCallback(&RestartWithAPause, &restarter);
  StartAndSettle(GetParam());
  // Fewer rounds in poll mode, where each callback waits for a pass about a second apart.
  const int rounds = GetParam() ? 10 : 3;
  for (int round = 0; round < rounds; ++round) {
    const int before = restarter.entered;
    Fake().Attach(kVendor, kProduct, static_cast<uint8_t>(10 + round));
    // Waits until the callback has entered its restart, so the test's pair races it.
    ASSERT_TRUE(WaitUntil([&] { return restarter.entered > before; }));
    ExpectReturns("a restart racing the callback's", [this] {
      EXPECT_TRUE(plugin.StopMonitor());
      EXPECT_TRUE(plugin.StartMonitor());
    });
    // In event mode the next attach must reach a thread already blocked in event handling.
    if (GetParam()) WaitUntilBlockedInEventHandling();
  }
  // Restarting stops here, so the final attach only tests that monitoring still runs.
  restarter.restart = false;
  const size_t reported = restarter.recorder.Taken().size();
  Fake().Attach(kVendor, kProduct, 99);
  ASSERT_TRUE(restarter.recorder.WaitFor(reported + 1, 10000)) << "monitoring ended";
  EXPECT_TRUE(restarter.recorder.Taken().back().Is(kVendor, kProduct, 99, 1));
  ExpectReturns("StopMonitor", [this] { EXPECT_TRUE(plugin.StopMonitor()); });
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), Count(FAKEUSB_CONTEXTS_CREATED));
}

INSTANTIATE_TEST_SUITE_P(BothModes, Restarting, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EventMode" : "PollMode"; });

// ---- folder with a fake lacking the wake names ----

using WithoutWake = Monitor;

TEST_F(WithoutWake, StopWaitsForOneEventTimeoutAtMost) {
  // The fake lacks the names that wake event handling, so a stop waits until the 300 ms event
  // timeout ends the wait, which stays below the 1000 ms bound.
  Fake().SetEventTimeout(300);
  ASSERT_TRUE(plugin.StartMonitor());
  WaitUntilBlockedInEventHandling();
  const auto before = Clock::now();
  EXPECT_TRUE(plugin.StopMonitor());
  const double stopMs = MillisecondsSince(before);
  std::cout << "StopMonitor without wake names ms: " << stopMs << std::endl;
  EXPECT_LT(stopMs, 1000.0);
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_EXITED), 1u);
}

// ---- folder without libusb-1.0.dll ----

TEST(MissingLibrary, StartFailsWithTwoRecordsUntilTheFileAppears) {
  PluginBySlot plugin;
  EXPECT_FALSE(plugin.StartMonitor());
  const std::string path = ProgramFolder() + "libusb-1.0.dll";
  const std::string log = LogText();
  // The record reads the path with "fail." appended directly, with no space between.
  EXPECT_TRUE(HasRecord(log, "ERROR", "CUsbHotplug::Init", "load " + path + "fail."));
  EXPECT_TRUE(HasRecord(log, "ERROR", "CUsbHotplug::StartMonitor", "Init Fail"));
  // The load record comes before the Init Fail record.
  EXPECT_LT(log.find("load "), log.find("Init Fail"));

  // Not the kit's CopyFile: libusb.h brings <windows.h>, whose macro renames it.
  std::filesystem::copy_file(std::filesystem::u8path(FAKEUSB_PATH), std::filesystem::u8path(path));
  // Once the file exists the next start succeeds, so the earlier failure is not kept.
  EXPECT_TRUE(plugin.StartMonitor());
  EXPECT_TRUE(plugin.StopMonitor());
  ExpectNoMisuse();
}

// ---- folder with a fake lacking libusb_hotplug_register_callback ----

TEST(LackingName, EveryStartFailsWithoutALoadRecord) {
  PluginBySlot plugin;
  EXPECT_FALSE(plugin.StartMonitor());
  EXPECT_FALSE(plugin.StartMonitor());
  const std::string log = LogText();
  // Each start fails in Init again. The library itself loads, so no load record appears, and no
  // context is ever created.
  EXPECT_EQ(Occurrences(log, "Init Fail"), 2u);
  EXPECT_EQ(log.find("] load "), std::string::npos);
  EXPECT_EQ(Count(FAKEUSB_CONTEXTS_CREATED), 0u);
}

// ---- folder whose name is not ASCII ("\u5149\u76d8", "disc") ----

TEST(NonAsciiFolder, LibusbIsLoadedAndTheLogWrittenThere) {
  // Precondition: the program folder's name really contains the non-ASCII characters.
  ASSERT_NE(ProgramFolder().find("\u5149\u76d8"), std::string::npos) << ProgramFolder();
  PluginBySlot plugin;
  Recorder recorder;
  plugin.SetCallback(&Recorder::Callback, &recorder);
  ASSERT_TRUE(plugin.StartMonitor()) << LogText();
  ASSERT_TRUE(Fake().WaitForCounter(FAKEUSB_EVENT_HANDLING_ACTIVE, 1, 3000));
  ASSERT_TRUE(Fake().Attach(kVendor, kProduct, 7));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_TRUE(plugin.StopMonitor());
  EXPECT_TRUE(recorder.Taken()[0].Is(kVendor, kProduct, 7, 1));
  EXPECT_TRUE(HasRecord(LogText(), "INFO", "CUsbRunnable::run", "END >>>>>>"));
  ExpectNoMisuse();
}

// ---- the fake driven by a script file alone, as a host's end-to-end run uses it ----

TEST(Script, TimedArrivalAndRemovalReachTheCallback) {
  const std::string path = ProgramFolder() + "events.txt";
  // Hexadecimal ids: device 1 is present from the start and never reported; address 7 arrives 100
  // ms in and is removed 200 ms in, matching kVendor and kProduct.
  qlx::testsupport::WriteFile(path,
                              "device 1111 2222 1\nat 100 attach 04b4 8613 7\nat 200 detach 7\n");
  // Set in this process before the plug-in starts, so the fake finds the script as it initialises.
  qlx::testsupport::SetOwnVariable("QLX_FAKEUSB_SCRIPT", path);
  PluginBySlot plugin;
  Recorder recorder;
  plugin.SetCallback(&Recorder::Callback, &recorder);
  // The script's clock starts within StartMonitor, so each event comes at
  // least its time after this; a late event thread may bring them closer.
  const auto beforeStart = Clock::now();
  ASSERT_TRUE(plugin.StartMonitor());
  ASSERT_TRUE(recorder.WaitFor(2));
  EXPECT_TRUE(plugin.StopMonitor());
  const auto seen = recorder.Taken();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].Is(kVendor, kProduct, 7, 1));
  EXPECT_TRUE(seen[1].Is(kVendor, kProduct, 7, 0));
  // The times are measured from before the start, so each event arrives at least its scripted time
  // after beforeStart.
  EXPECT_GE(seen[0].at - beforeStart, std::chrono::milliseconds(100));
  EXPECT_GE(seen[1].at - beforeStart, std::chrono::milliseconds(200));
}
