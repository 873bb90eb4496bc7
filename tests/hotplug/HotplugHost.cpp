/*
 * Helpers for the hotplug host program's tests: they find the program folder, gather and search
 * the plug-in's log files, time intervals, load the plug-in and the fake libusb, and record
 * callback notifications. PluginBySlot creates the plug-in object through the library's factory
 * export and then calls its methods by index in the object's function table, so SetCallback must
 * come before StartMonitor, and StartMonitor before StopMonitor. Recorder::Callback runs on
 * whatever thread the plug-in notifies from, while the test thread blocks in WaitFor. Both share
 * one mutex-guarded vector.
 */
#include "tests/hotplug/HotplugHost.h"

#include <stdexcept>

#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "tests/support/Files.h"

namespace hotplugtest {

std::string ProgramFolder() {
  const std::string path = qlx::platform::ExecutablePath();
  // If no separator is found, rfind gives npos and npos + 1 wraps to 0, so the result is empty;
  // for "/opt/bin/host" it is "/opt/bin/".
  return path.substr(0, path.rfind(qlx::platform::kPathSeparator) + 1);
}

std::string LogText() {
  const std::string folder = ProgramFolder() + "Log";
  std::string text;
  // Directories are skipped and the files are simply concatenated, so one search covers every log
  // file at once.
  for (const auto& entry : qlx::platform::FindEntries(folder, "*"))
    if (!entry.isDirectory) text += qlx::testsupport::ReadFile(folder + "/" + entry.name);
  return text;
}

bool HasRecord(const std::string& log, const std::string& level, const std::string& function,
               const std::string& message) {
  for (const std::string& line : qlx::testsupport::LinesOf(log)) {
    // A record matches only if it holds the exact "[LEVEL] [function (" form, for example "[INFO]
    // [CUsbRunnable::run (".
    const bool form = line.find("[" + level + "] [" + function + " (") != std::string::npos;
    const size_t end = line.find(")] ");
    // The message is matched as a prefix starting three characters after the first ")] " on the
    // line, so "END >>>>>>" matches "...)] END >>>>>> extra".
    if (form && end != std::string::npos && line.compare(end + 3, message.size(), message) == 0)
      return true;
  }
  return false;
}

double MillisecondsSince(Clock::time_point start) {
  // Returns fractional milliseconds, for example 0.25 for 250 microseconds.
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void* PluginBySlot::Create() {
  auto library = qlx::platform::LoadLibraryAt(QLX_BIN_DIR "/Wendrik.dll");
  auto create = reinterpret_cast<WendrikCreateHotplugFn>(
      qlx::platform::FindExport(library, WENDRIK_FACTORY_EXPORT));
  // A missing factory becomes an exception instead of a call through a null pointer; the
  // constructor then fails with it.
  if (create == nullptr) throw std::runtime_error("Wendrik.dll or its factory missing");
  return create();
}

PluginBySlot::PluginBySlot() : object(Create()) {}

void PluginBySlot::SetCallback(Wendrik::HotplugCallback callback, void* context) {
  // Slot reads the object's first word as a table of function pointers; the methods sit at entries
  // 0, 1 and 2, and the object is passed explicitly as the first argument.
  Slot<void (*)(void*, Wendrik::HotplugCallback, void*)>(0)(object, callback, context);
}

bool PluginBySlot::StartMonitor() { return Slot<bool (*)(void*)>(1)(object); }

bool PluginBySlot::StopMonitor() { return Slot<bool (*)(void*)>(2)(object); }

const FakeUsbControl& Fake() {
  // The static is initialised once, under the language's thread-safe rule; if the lambda throws,
  // the next call tries again.
  static const FakeUsbControl* control = [] {
    auto library = qlx::platform::LoadLibraryAt(ProgramFolder() + "libusb-1.0.dll");
    auto get = reinterpret_cast<FakeUsbGetControlFn>(
        qlx::platform::FindExport(library, FAKEUSB_CONTROL_EXPORT));
    if (get == nullptr) throw std::runtime_error("no fake libusb in the program folder");
    return get();
  }();
  return *control;
}

void Recorder::Callback(Wendrik::UsbDeviceInfo* device, int arrived, void* context) {
  auto* self = static_cast<Recorder*>(context);
  std::lock_guard<std::mutex> hold(self->lock);
  // The device fields are copied here because only the values are kept. The calling thread and the
  // time are stored so tests can check which thread delivered the notification and when.
  self->notifications.push_back({device->vendorId, device->productId, device->address, arrived,
                                 context, std::this_thread::get_id(),
                                 std::chrono::steady_clock::now()});
  self->changed.notify_all();
}

bool Recorder::WaitFor(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock);
  // The predicate guards against spurious wakeups and returns at once if enough notifications are
  // already stored; the result is false only on timeout.
  return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                          [&] { return notifications.size() >= count; });
}

std::vector<Notification> Recorder::Taken() {
  std::lock_guard<std::mutex> hold(lock);
  // Returns a copy, so the caller can inspect it without holding the lock while callbacks
  // continue.
  return notifications;
}

}  // namespace hotplugtest
