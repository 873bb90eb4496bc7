// The case of the hotplug host program that needs the system's own libusb,
// which exists on Linux only: a Windows build has no libusb but the fake.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "tests/hotplug/HotplugHost.h"

using namespace hotplugtest;

// ---- folder with Debian's libusb under the Windows name (a link to it) ----

TEST(RealLibusb, StartsAndStopsPromptly) {
  if (*REAL_LIBUSB_PATH == '\0') GTEST_SKIP() << "the system has no libusb 1.0";
  PluginBySlot plugin;
  Recorder recorder;
  plugin.SetCallback(&Recorder::Callback, &recorder);
  ASSERT_TRUE(plugin.StartMonitor()) << LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto before = Clock::now();
  EXPECT_TRUE(plugin.StopMonitor());
  const double stopMs = MillisecondsSince(before);
  std::cout << "real libusb StopMonitor ms: " << stopMs << std::endl;
  EXPECT_LT(stopMs, 1000.0);
  EXPECT_TRUE(HasRecord(LogText(), "INFO", "CUsbRunnable::run", "END >>>>>>"));
}
