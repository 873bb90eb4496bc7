#pragma once
// The hot-plug monitor behind Wendrik::IHotplug: binds libusb at run time and
// reports USB arrivals and removals from an event thread of its own, either
// from libusb's hot-plug events (event mode) or by comparing an enumeration
// per second with the previous one (poll mode).
//
// Locks, in the order a thread may take them (one holding a lock never waits
// for a lock listed above it):
//   1. controlLock      consumer threads only: serialises their starts and
//                       stops; held across the join of the event thread.
//   2. runnable mutex   the event thread, around each pass and so across the
//                       consumer's callback; a stopping consumer thread takes
//                       it for a moment to end the pause between passes.
//   3. stateLock        short holds: the monitoring state and the hand-over
//                       of the libusb context; never across a callback, a
//                       join or a libusb call.
//   4. callbackLock     short holds: the callback pair, read or replaced.
// stateLock and callbackLock are never held together, and the consumer's
// callback runs with only the runnable mutex held, so that it may call
// every operation of IHotplug.
#include <Poco/Condition.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <vector>

#include "hotplug/IHotplug.h"
#include "hotplug/LibusbApi.h"
#include "hotplug/ThreadAnnotations.h"
#include "logging/Logger.h"

namespace Wendrik {

class CUsbHotplug;

// Body of the event thread: one pass of CUsbHotplug::Poll, then a pause of at
// most a second, until a stop is requested.
class CUsbRunnable : public Poco::Runnable {
 public:
  explicit CUsbRunnable(CUsbHotplug& owner) : owner(owner) {}
  void run() override;

  void ClearStop() { stopRequested = false; }
  void RequestStop() { stopRequested = true; }
  // Ends the pause between passes early; takes the mutex, so it waits for a
  // pass under way (call after RequestStop and after waking libusb).
  void WakePause() QLX_EXCLUDES(mutex);

 private:
  std::atomic<bool> stopRequested{false};
  Poco::Condition condition;
  Mutex mutex;  // held by the event thread around each pass
  CUsbHotplug& owner;
};

// Where monitoring stands. Each change is made under stateLock; the thread
// that makes it owns what the state says it does.
enum class MonitorState {
  kIdle,      // no event thread at work, no libusb context
  kRunning,   // monitoring
  kEnding,    // the callback stopped monitoring: the event thread ends after
              // its pass and releases the context itself, unless the callback
              // starts monitoring again first
  kStopping,  // a consumer thread stops monitoring: it wakes the event
              // thread, waits for it to end and releases the context
  kStarting,  // a consumer thread starts monitoring: it waits for an ending
              // event thread, releases the old context and makes a new one
};

// One enumeration: the readable devices in libusb's order, and the addresses
// of those whose descriptor could not be read this time.
struct DeviceEnumeration {
  std::vector<UsbDeviceInfo> devices;
  std::vector<uint16_t> unreadableAddresses;
};

class CUsbHotplug final : public IHotplug, public QLXSdk::CSingleton<CUsbHotplug> {
 public:
  CUsbHotplug();
  ~CUsbHotplug();
  CUsbHotplug(const CUsbHotplug&) = delete;
  CUsbHotplug& operator=(const CUsbHotplug&) = delete;

  void SetCallback(HotplugCallback callback, void* context) override QLX_EXCLUDES(callbackLock);
  // From a consumer thread: waits for an event thread that is ending, then
  // starts monitoring. From the callback: see StartFromCallback.
  bool StartMonitor() override QLX_EXCLUDES(controlLock, stateLock);
  // From a consumer thread: monitoring has ended when it returns, the event
  // thread with it, so no callback follows. From the callback: see
  // StopFromCallback.
  bool StopMonitor() override QLX_EXCLUDES(controlLock, stateLock);

  // Loads libusb from the program folder and resolves the thirteen names.
  bool Init();
  // One pass of the event thread; an exception from it is logged and the
  // next pass follows as usual.
  void Pass();
  void Poll();
  // Whether a pass is followed by the one-second pause: always in poll mode;
  // in event mode only after a failed event-handling call, since that call
  // itself waits for events.
  bool PauseAfterPass() const;
  // Called by the event thread as it ends: releases the context when the
  // stop came from the consumer's callback on that thread.
  void OnThreadLeaving() QLX_EXCLUDES(stateLock);

  // Registered with libusb for arrivals and removals; always returns 0.
  static int LIBUSB_CALL OnHotplugEvent(libusb_context* ctx, libusb_device* device,
                                        libusb_hotplug_event event, void* userData);
  // Enumerates the devices; false when libusb's enumeration failed.
  bool GetDeviceList(DeviceEnumeration& enumeration);
  // Reports the differences to the device list, arrivals first, and makes
  // `current` the device list.
  void CompareDevices(const DeviceEnumeration& current);

 private:
  struct CallbackPair {
    HotplugCallback callback;
    void* context;
  };

  CallbackPair CurrentCallback() QLX_EXCLUDES(callbackLock);
  void Notify(UsbDeviceInfo device, bool arrived);
  // Calls the consumer's callback; an exception from it is logged, never
  // passed on, so that monitoring goes on.
  static void Deliver(const CallbackPair& pair, UsbDeviceInfo device, bool arrived);
  bool OnEventThread() const { return Poco::Thread::current() == &thread; }
  bool EventThreadCutOff() const;
  void SetState(MonitorState next) QLX_EXCLUDES(stateLock);
  // The state changes that open a consumer's start or stop: false when there
  // is nothing to do (already monitoring, or already idle).
  bool BeginStart() QLX_EXCLUDES(stateLock);
  bool BeginStop() QLX_EXCLUDES(stateLock);
  // Back to idle after a start failed; false, the start's result.
  bool AbandonStart() QLX_EXCLUDES(stateLock);
  void TakeBaseline();
  // A start from the callback: true while monitoring runs or another thread
  // starts it; cancels the callback's own earlier stop; false (after an error
  // record) while another thread stops monitoring, since that stop wins.
  bool StartFromCallback() QLX_EXCLUDES(stateLock);
  // A stop from the callback: the event thread cannot wait for itself, so it
  // ends after the pass and releases the context as it leaves.
  bool StopFromCallback() QLX_EXCLUDES(stateLock);
  void WakeEventHandling();
  void JoinFinishedThread();
  void ReleaseContext();

  LibusbApi libusb{};
  bool libusbLoaded = false;
  HotplugCallback callback QLX_GUARDED_BY(callbackLock) = nullptr;
  void* context QLX_GUARDED_BY(callbackLock) = nullptr;
  // Made by a consumer thread before the event thread starts; released by
  // the thread whose state says so (kEnding: the event thread; kStopping,
  // kStarting: the consumer thread, after the event thread has ended).
  libusb_context* usbContext = nullptr;
  CUsbRunnable runnable{*this};
  Poco::Thread thread{"Wendrik"};
  bool eventMode = false;
  MonitorState state QLX_GUARDED_BY(stateLock) = MonitorState::kIdle;
  std::vector<UsbDeviceInfo> deviceList;

  LibusbWakeApi wake{};
  libusb_hotplug_callback_handle hotplugHandle = 0;
  bool lastEventHandlingFailed = false;  // event thread only
  bool haveDeviceList = false;           // poll mode: a first enumeration succeeded
  Mutex controlLock QLX_ACQUIRED_BEFORE(stateLock, callbackLock);
  FastMutex stateLock;
  FastMutex callbackLock;  // callback and context change and are read together
};

}  // namespace Wendrik
