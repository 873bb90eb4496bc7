/*
 * Watches USB devices arrive and leave through libusb, which it loads at run time from this
 * module's own folder, and reports each event to the one callback a consumer set. A Poco thread
 * runs CUsbRunnable::run, which repeats Pass. When libusb offers hot-plug support, a registered
 * libusb callback fires inside handle_events_completed. Otherwise each pass lists the devices and
 * compares the list with the one before, pausing a second between passes. A state kept under
 * stateLock (idle, starting, running, ending, stopping) lets StartMonitor and StopMonitor be
 * called from consumer threads, which take controlLock and join the thread, or from inside the
 * callback on the event thread, which only asks the thread to end so that it releases the context
 * itself as it leaves.
 */
#include "hotplug/CUsbHotplug.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/library.h"

namespace Wendrik {
namespace {

// The pause between poll passes, and after a failed event-handling pass so that repeated failures
// do not spin.
constexpr long kPauseMilliseconds = 1000;
constexpr int kEventsArrivedAndLeft =
    LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;

// Leaves `function` null and returns false when the library has no such export.
template <class Function>
bool Resolve(qlx::platform::LibraryHandle library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(qlx::platform::FindExport(library, name));
  return function != nullptr;
}

// A device matches only on product, vendor and address together, so a device that comes back at a
// new address counts as one removal plus one arrival.
bool Contains(const std::vector<UsbDeviceInfo>& devices, const UsbDeviceInfo& device) {
  return std::any_of(devices.begin(), devices.end(), [&](const UsbDeviceInfo& d) {
    return d.productId == device.productId && d.vendorId == device.vendorId &&
           d.address == device.address;
  });
}

bool Contains(const std::vector<uint16_t>& addresses, uint16_t address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace

// The mutex is held from the stop check into tryWait, which releases it while waiting. A WakePause
// sent after RequestStop therefore either waits for that wait to begin or lands after the check,
// and a stop is not lost between the check and the pause.
void CUsbRunnable::run() {
  QLOG(QLXSdk::LOG_INFO) << "START >>>>>>";
  mutex.lock();
  for (;;) {
    owner.Pass();
    // Event mode already blocks inside libusb, so it pauses only after a failed pass; poll mode
    // pauses after every pass.
    if (!stopRequested && owner.PauseAfterPass())
      condition.tryWait(mutex.Native(), kPauseMilliseconds);
    if (stopRequested) break;
    mutex.unlock();
    mutex.lock();
  }
  mutex.unlock();
  // Runs after the mutex is released; it frees the context only when the stop came from the
  // callback.
  owner.OnThreadLeaving();
  QLOG(QLXSdk::LOG_INFO) << "END >>>>>>";
}

void CUsbRunnable::WakePause() {
  ScopedHold hold(mutex);
  condition.broadcast();
}

CUsbHotplug::CUsbHotplug() {
  // The logger must outlive this object, which is destroyed at process exit.
  QLXSdk::CLogger::Instance();
}

// The event thread cannot join itself, and a thread the system cut off may have left libusb in any
// state, so in both cases nothing is stopped or released here.
CUsbHotplug::~CUsbHotplug() {
  if (!OnEventThread() && !EventThreadCutOff()) {
    StopMonitor();
    JoinFinishedThread();
  }
  deviceList.clear();
}

// Monitoring holds a context, yet its thread has gone without releasing it:
// the system ended the thread, wherever it was, before this exit step
// (Windows, at process exit). The context and what the thread held stay as
// they are, since the thread may have been inside libusb or a pass.
bool CUsbHotplug::EventThreadCutOff() const { return usbContext != nullptr && !thread.isRunning(); }

// The pair is swapped under callbackLock, so a pass never reads a callback with another call's
// context. Any exception is logged and swallowed, so this never throws.
void CUsbHotplug::SetCallback(HotplugCallback newCallback, void* newContext) try {
  ScopedHold hold(callbackLock);
  callback = newCallback;
  context = newContext;
} catch (...) {
  QLOG(QLXSdk::LOG_ERROR) << "unexpected failure";
}

// Looks for the library in the folder of this module. The two wake functions are optional and
// their results are ignored. The && chain stops at the first missing required export and returns
// false.
bool CUsbHotplug::Init() {
  std::string extension, baseName, folder;
  QLXSdk::SplitModulePath(extension, baseName, folder);
  const std::string path = folder + "libusb-1.0.dll";
  qlx::platform::LibraryHandle library = qlx::platform::LoadLibraryAt(path);
  if (library == nullptr) {
    QLOG(QLXSdk::LOG_ERROR) << "load " << path << "fail.";
    return false;
  }
  Resolve(library, "libusb_interrupt_event_handler", wake.interrupt_event_handler);
  Resolve(library, "libusb_hotplug_deregister_callback", wake.hotplug_deregister_callback);
  return Resolve(library, "libusb_init", libusb.init) &&
         Resolve(library, "libusb_exit", libusb.exit) &&
         Resolve(library, "libusb_has_capability", libusb.has_capability) &&
         Resolve(library, "libusb_hotplug_register_callback", libusb.hotplug_register_callback) &&
         Resolve(library, "libusb_handle_events", libusb.handle_events) &&
         Resolve(library, "libusb_handle_events_completed", libusb.handle_events_completed) &&
         Resolve(library, "libusb_get_device_list", libusb.get_device_list) &&
         Resolve(library, "libusb_free_device_list", libusb.free_device_list) &&
         Resolve(library, "libusb_get_device_descriptor", libusb.get_device_descriptor) &&
         Resolve(library, "libusb_open", libusb.open) &&
         Resolve(library, "libusb_close", libusb.close) &&
         Resolve(library, "libusb_error_name", libusb.error_name) &&
         Resolve(library, "libusb_get_device_address", libusb.get_device_address);
}

// Consumer-thread starts and stops run one at a time under controlLock. Calling it while already
// running returns true and changes nothing.
bool CUsbHotplug::StartMonitor() try {
  if (OnEventThread()) return StartFromCallback();
  ScopedHold control(controlLock);
  if (!BeginStart()) return true;
  // A thread that ended itself from the callback may still be leaving, or may still hold a
  // context; both are cleared before a new context is made.
  JoinFinishedThread();
  ReleaseContext();
  if (!libusbLoaded) libusbLoaded = Init();
  if (!libusbLoaded) {
    QLOG(QLXSdk::LOG_ERROR) << "Init Fail";
    return AbandonStart();
  }
  libusb_context* created = nullptr;
  const int result = libusb.init(&created);
  if (result < 0) {
    QLOG(QLXSdk::LOG_ERROR) << "failed to initialise libusb: " << libusb.error_name(result);
    return AbandonStart();
  }
  eventMode = false;
  // Without hot-plug support the monitor polls, taking the devices present now as the baseline.
  if (libusb.has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
    const int registered = libusb.hotplug_register_callback(
        created, kEventsArrivedAndLeft, 0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, &CUsbHotplug::OnHotplugEvent, this, &hotplugHandle);
    if (registered != LIBUSB_SUCCESS) {
      // The new context is not yet stored in usbContext, so it is released here directly.
      libusb.exit(created);
      QLOG(QLXSdk::LOG_ERROR) << "Error creating hotplug callback."
                              << libusb.error_name(registered);
      return AbandonStart();
    }
    eventMode = true;
  }
  usbContext = created;
  if (!eventMode) TakeBaseline();
  runnable.ClearStop();
  SetState(MonitorState::kRunning);  // before the thread runs: its first callback may stop it
  thread.start(runnable);
  return true;
} catch (...) {
  // Poco could not start the thread, or memory ran out.
  QLOG(QLXSdk::LOG_ERROR) << "cannot start the event thread";
  // Reached when the thread failed to start; this frees the context stored just before.
  ReleaseContext();
  return AbandonStart();
}

// False when already running, which StartMonitor reports as success.
bool CUsbHotplug::BeginStart() {
  ScopedHold hold(stateLock);
  if (state == MonitorState::kRunning) return false;
  state = MonitorState::kStarting;
  return true;
}

bool CUsbHotplug::AbandonStart() {
  SetState(MonitorState::kIdle);
  return false;
}

void CUsbHotplug::SetState(MonitorState next) {
  ScopedHold hold(stateLock);
  state = next;
}

// Poll mode: the devices present at the start are never reported.
void CUsbHotplug::TakeBaseline() {
  DeviceEnumeration present;
  // If this listing fails, haveDeviceList stays false and the first successful pass takes the
  // baseline instead of reporting events.
  haveDeviceList = GetDeviceList(present);
  deviceList = present.devices;
}

// Runs on the event thread. It can take back a stop that the callback itself asked for (kEnding)
// by clearing the stop flag. It fails only when a consumer thread has claimed the stop or the
// monitor is idle.
bool CUsbHotplug::StartFromCallback() {
  {
    ScopedHold hold(stateLock);
    switch (state) {
      case MonitorState::kRunning:
      case MonitorState::kStarting:
        return true;
      case MonitorState::kEnding:
        state = MonitorState::kRunning;
        runnable.ClearStop();
        return true;
      case MonitorState::kStopping:
      case MonitorState::kIdle:
        break;
    }
  }
  QLOG(QLXSdk::LOG_ERROR) << "StopMonitor is under way on another thread";
  return false;
}

bool CUsbHotplug::StopMonitor() try {
  if (OnEventThread()) return StopFromCallback();
  ScopedHold control(controlLock);
  if (!BeginStop()) {
    JoinFinishedThread();  // one that stopped itself may still be leaving
    return true;
  }
  // Order matters: first the stop flag, then wake a thread blocked in libusb, then wake a pause,
  // then join. Only after the join is the context released, because the thread uses it until it
  // ends.
  runnable.RequestStop();
  WakeEventHandling();
  runnable.WakePause();
  JoinFinishedThread();
  ReleaseContext();
  SetState(MonitorState::kIdle);
  return true;
} catch (...) {
  QLOG(QLXSdk::LOG_ERROR) << "unexpected failure";
  // Every path returns true, failures included.
  return true;
}

// Also claims a stop that the callback began, so that the callback can no
// longer take it back while this thread waits for the event thread.
bool CUsbHotplug::BeginStop() {
  ScopedHold hold(stateLock);
  if (state == MonitorState::kIdle) return false;
  state = MonitorState::kStopping;
  return true;
}

// The event thread cannot join itself, so it only marks kEnding and asks the loop to end. The
// thread then stops after the callback returns, and OnThreadLeaving frees the context.
bool CUsbHotplug::StopFromCallback() {
  ScopedHold hold(stateLock);
  if (state != MonitorState::kRunning) return true;
  state = MonitorState::kEnding;
  runnable.RequestStop();
  return true;
}

void CUsbHotplug::OnThreadLeaving() {
  libusb_context* left = nullptr;
  {
    ScopedHold hold(stateLock);
    // When a consumer thread has claimed the stop (kStopping), that thread frees the context after
    // its join, so nothing is freed twice.
    if (state != MonitorState::kEnding) return;
    state = MonitorState::kIdle;
    left = usbContext;
    usbContext = nullptr;
  }
  // A consumer thread that starts monitoring now waits for this thread, and
  // so for the release, before it makes a new context.
  if (left != nullptr) libusb.exit(left);
}

// In event mode the thread may be blocked in handle_events_completed. Interrupting the handler is
// preferred, and deregistering the callback is the fallback. Poll mode needs only WakePause.
void CUsbHotplug::WakeEventHandling() {
  if (!eventMode) return;
  if (wake.interrupt_event_handler != nullptr)
    wake.interrupt_event_handler(usbContext);
  else if (wake.hotplug_deregister_callback != nullptr)
    wake.hotplug_deregister_callback(usbContext, hotplugHandle);
}

void CUsbHotplug::JoinFinishedThread() {
  try {
    if (thread.isRunning()) thread.join();
  } catch (...) {
    // Already joined.
  }
}

void CUsbHotplug::ReleaseContext() {
  if (usbContext == nullptr) return;
  libusb.exit(usbContext);
  usbContext = nullptr;
}

// Poll mode always pauses; event mode pauses only after handle_events_completed returned an error.
bool CUsbHotplug::PauseAfterPass() const { return !eventMode || lastEventHandlingFailed; }

// Exceptions are logged and swallowed so that one bad pass does not end the thread.
void CUsbHotplug::Pass() {
  try {
    Poll();
  } catch (const std::exception& failure) {
    QLOG(QLXSdk::LOG_ERROR) << "pass failed: " << failure.what();
  } catch (...) {
    QLOG(QLXSdk::LOG_ERROR) << "pass failed";
  }
}

void CUsbHotplug::Poll() {
  if (eventMode) {
    // Blocks until libusb has handled events or is interrupted; a negative result makes the next
    // pass wait first.
    lastEventHandlingFailed = libusb.handle_events_completed(usbContext, nullptr) < 0;
    return;
  }
  DeviceEnumeration current;
  // A failed enumeration tells nothing about the devices: keep the list.
  if (!GetDeviceList(current)) return;
  // The first successful listing only becomes the baseline and reports nothing.
  if (!haveDeviceList) {
    haveDeviceList = true;
    deviceList = current.devices;
    return;
  }
  CompareDevices(current);
}

// Called by libusb on the event thread during handle_events_completed. A device whose descriptor
// cannot be read is dropped. Returning 0 keeps the registration; libusb deregisters a callback
// that returns 1.
int LIBUSB_CALL CUsbHotplug::OnHotplugEvent(libusb_context*, libusb_device* device,
                                            libusb_hotplug_event event, void* userData) try {
  if (userData == nullptr || device == nullptr) return 0;
  auto* self = static_cast<CUsbHotplug*>(userData);
  const uint16_t address = self->libusb.get_device_address(device);
  libusb_device_descriptor descriptor{};
  if (self->libusb.get_device_descriptor(device, &descriptor) < 0) return 0;
  self->Notify({descriptor.idProduct, descriptor.idVendor, address},
               event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  return 0;
} catch (...) {
  return 0;  // nothing may unwind into libusb
}

bool CUsbHotplug::GetDeviceList(DeviceEnumeration& enumeration) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb.get_device_list(usbContext, &list);
  if (count < 0) {
    if (list != nullptr) libusb.free_device_list(list, 1);
    return false;
  }
  for (ssize_t i = 0; i < count; ++i) {
    const uint16_t address = libusb.get_device_address(list[i]);
    libusb_device_descriptor descriptor{};
    if (libusb.get_device_descriptor(list[i], &descriptor) < 0)
      enumeration.unreadableAddresses.push_back(address);
    else
      enumeration.devices.push_back({descriptor.idProduct, descriptor.idVendor, address});
  }
  // The 1 also drops the references the list held on each device.
  libusb.free_device_list(list, 1);
  return true;
}

// Example: known {A, B}, now readable {A, C}, and B's address unreadable. Then B is kept, C is
// reported as arrived, nothing is removed, and the new list is {A, C, B}.
void CUsbHotplug::CompareDevices(const DeviceEnumeration& current) {
  std::vector<UsbDeviceInfo> next = current.devices;
  std::vector<UsbDeviceInfo> removed;
  for (const UsbDeviceInfo& known : deviceList) {
    if (Contains(current.devices, known)) continue;
    // Unreadable this time is not gone: keep it until a pass decides.
    if (Contains(current.unreadableAddresses, known.address))
      next.push_back(known);
    else
      removed.push_back(known);
  }
  const CallbackPair pair = CurrentCallback();
  // Without a callback the list is still updated, so changes that happen while none is set are
  // never reported later.
  if (pair.callback != nullptr) {
    for (const UsbDeviceInfo& device : current.devices)
      if (!Contains(deviceList, device)) Deliver(pair, device, true);
    for (const UsbDeviceInfo& device : removed) Deliver(pair, device, false);
  }
  deviceList = std::move(next);
}

// Copies the pair under the lock so that the consumer's code runs with callbackLock free.
CUsbHotplug::CallbackPair CUsbHotplug::CurrentCallback() {
  ScopedHold hold(callbackLock);
  return {callback, context};
}

void CUsbHotplug::Notify(UsbDeviceInfo device, bool arrived) {
  const CallbackPair pair = CurrentCallback();
  if (pair.callback != nullptr) Deliver(pair, device, arrived);
}

// `device` is a copy, so the pointer handed to the callback is valid only during the call.
// Anything the callback throws is logged and stops here.
void CUsbHotplug::Deliver(const CallbackPair& pair, UsbDeviceInfo device, bool arrived) {
  try {
    pair.callback(&device, arrived ? 1 : 0, pair.context);
  } catch (const std::exception& failure) {
    QLOG(QLXSdk::LOG_ERROR) << "the callback threw: " << failure.what();
  } catch (...) {
    QLOG(QLXSdk::LOG_ERROR) << "the callback threw";
  }
}

}  // namespace Wendrik
