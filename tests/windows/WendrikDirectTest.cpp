// The USB hot-plug plug-in as a host uses it: Wendrik.dll loads the
// libusb-1.0.dll of the program folder (this test's own folder, which holds
// copies of Wendrik.dll and the fake libusb) and reports the fake's device
// events through the callback. Built for Windows, where it runs under Wine;
// the hot-plug tests cover the same on Linux.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "hotplug/IHotplug.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "sim/fakeusb/FakeUsbControl.h"

namespace {

namespace pf = qlx::platform;

std::string ProgramFolder() {
  const std::string program = pf::ExecutablePath();
  return program.substr(0, program.rfind(pf::kPathSeparator) + 1);
}

// Events as the callback reports them: "+vvvv:pppp@a" or "-...".
class EventLog {
 public:
  static void Callback(Wendrik::UsbDeviceInfo* device, int arrived, void* context) {
    auto* log = static_cast<EventLog*>(context);
    char text[32];
    std::snprintf(text, sizeof text, "%c%04x:%04x@%u", arrived ? '+' : '-', device->vendorId,
                  device->productId, device->address);
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->events_.push_back(text);
    log->changed_.notify_all();
  }

  // The events once there are `count` of them, or what came within 30 s.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

TEST(WendrikDirect, ReportsArrivalAndRemovalFromTheProgramFoldersLibusb) {
  pf::LibraryHandle usb = pf::LoadLibraryAt(ProgramFolder() + "libusb-1.0.dll");
  ASSERT_NE(usb, nullptr);
  auto control = reinterpret_cast<FakeUsbGetControlFn>(pf::FindExport(usb, FAKEUSB_CONTROL_EXPORT));
  ASSERT_NE(control, nullptr);
  const FakeUsbControl* fake = control();
  fake->Reset();
  fake->SetEventTimeout(50);

  pf::LibraryHandle wendrik = pf::LoadLibraryAt(ProgramFolder() + "Wendrik.dll");
  ASSERT_NE(wendrik, nullptr);
  auto create =
      reinterpret_cast<WendrikCreateHotplugFn>(pf::FindExport(wendrik, WENDRIK_FACTORY_EXPORT));
  ASSERT_NE(create, nullptr);
  Wendrik::IHotplug* hotplug = create();
  ASSERT_NE(hotplug, nullptr);
  EventLog log;
  hotplug->SetCallback(&EventLog::Callback, &log);
  ASSERT_TRUE(hotplug->StartMonitor());

  ASSERT_TRUE(fake->Attach(0x04b4, 0x8613, 7));
  EXPECT_EQ(log.WaitFor(1), std::vector<std::string>{"+04b4:8613@7"});
  ASSERT_TRUE(fake->Detach(7));
  EXPECT_EQ(log.WaitFor(2), (std::vector<std::string>{"+04b4:8613@7", "-04b4:8613@7"}));
  EXPECT_TRUE(hotplug->StopMonitor());
}

}  // namespace
