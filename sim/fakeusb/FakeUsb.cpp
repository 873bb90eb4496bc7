// The fake libusb: the thirteen functions the hot-plug plug-in binds plus the
// two it uses to wake event handling, with libusb 1.0's published signatures,
// over an in-memory bus that FakeUsbControl.h drives.
//
// Build variants leave names out: FAKEUSB_WITHOUT_REGISTER drops
// libusb_hotplug_register_callback, FAKEUSB_WITHOUT_WAKE drops
// libusb_interrupt_event_handler and libusb_hotplug_deregister_callback.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/callconv.h"
#include "sim/fakeusb/FakeUsbControl.h"
#include "sim/fakeusb/FakeUsbScript.h"

using Clock = std::chrono::steady_clock;

// One attached device of the fake bus. It is allocated once per successful attach and never freed.
// descriptorFailures counts the coming descriptor reads that fail: a positive value counts down by
// one per read, any negative value fails every read, and 0 lets reads succeed.
struct libusb_device {
  uint16_t vendorId;
  uint16_t productId;
  uint8_t address;
  int descriptorFailures;  // -1: every read fails
};

namespace {

// A live hot-plug callback of one context. The handle comes from State::nextHandle, which starts
// at 1 and is not reset by ControlReset, so handles are not reused while the library stays loaded.
struct Registration {
  libusb_hotplug_callback_handle handle;
  FakeUsbRegistration arguments;
  libusb_hotplug_callback_fn function;
};

// An event waiting in a context's queue until DeliverPending hands it to that context's matching
// registrations.
struct PendingEvent {
  libusb_device* device;
  libusb_hotplug_event event;
};

}  // namespace

// libusb_exit only sets exited and keeps the object in State::contexts, so any later call naming
// it is counted as misuse instead of touching freed memory.
struct libusb_context {
  bool exited = false;
  bool interrupted = false;
  bool woken = false;  // a deregistration wakes event handling once
  std::vector<Registration> registrations;
  std::deque<PendingEvent> pending;
};

namespace {

// An injected result for one FakeUsbCall. remaining 0 means nothing is injected, a positive value
// counts down per call, and -1 never runs out because TakeFailure only decrements positive values.
struct Failure {
  int errorCode = 0;
  int remaining = 0;  // -1: always
};

// All shared state of the fake, guarded by lock. changed is notified on every counter change,
// every queued event and on reset, which wakes both HandleEvents and ControlWaitForCounter.
struct State {
  std::mutex lock;
  std::condition_variable changed;
  bool hotplug = true;
  int eventTimeoutMs = 60000;
  std::vector<libusb_device*> attached;   // in attachment order
  std::vector<libusb_device*> created;    // never freed: old lists may still name them
  std::vector<libusb_context*> contexts;  // never freed: misuse stays detectable
  std::array<Failure, 3> failures{};
  std::array<unsigned, FAKEUSB_COUNTER_COUNT> counters{};
  bool haveRegistration = false;
  FakeUsbRegistration lastRegistration{};
  libusb_hotplug_callback_handle nextHandle = 1;
  // Script of QLX_FAKEUSB_SCRIPT, timed from the first libusb_init.
  bool scriptLoaded = false;
  bool scriptClockStarted = false;
  Clock::time_point scriptStart;
  std::deque<fakeusb::ScriptEvent> scriptEvents;
  int misuseExitCode = 0;  // not 0: misuse ends the process with it
};

// Deliberately never destroyed: a host's exit handlers may still call in
// after this library's static objects would have been torn down.
State& TheState() {
  static State* state = new State;
  return *state;
}

using Guard = std::unique_lock<std::mutex>;

bool IsMisuse(FakeUsbCounter counter) {
  return counter == FAKEUSB_CALLS_ON_EXITED_CONTEXT ||
         counter == FAKEUSB_CALLS_ON_UNKNOWN_CONTEXT ||
         counter == FAKEUSB_EXITS_DURING_EVENT_HANDLING ||
         counter == FAKEUSB_LISTS_FREED_WITHOUT_UNREF;
}

// delta is -1 only for the two gauges (event handling active, lists outstanding); adding it to the
// unsigned counter wraps to a decrement. _Exit skips exit handlers and static destructors, so
// misuse during process teardown cannot run further code.
void Count(State& s, FakeUsbCounter counter, int delta = 1) {
  s.counters[counter] += delta;
  s.changed.notify_all();
  if (s.misuseExitCode != 0 && IsMisuse(counter)) {
    std::fprintf(stderr, "fake libusb: misuse (counter %d), ending the process\n",
                 static_cast<int>(counter));
    std::fflush(stderr);
    std::_Exit(s.misuseExitCode);
  }
}

// Example: after FailCall(FAKEUSB_CALL_INIT, LIBUSB_ERROR_IO, 2), the first two libusb_init calls
// return LIBUSB_ERROR_IO and the third proceeds.
bool TakeFailure(State& s, FakeUsbCall call, int& errorCode) {
  Failure& failure = s.failures[call];
  if (failure.remaining == 0) return false;
  if (failure.remaining > 0) --failure.remaining;
  errorCode = failure.errorCode;
  return true;
}

// True for a context that libusb_init created and libusb_exit has not
// released; counts every other use as misuse.
bool Usable(State& s, libusb_context* ctx) {
  // libusb_init never stores a null context, so null (libusb's default context) always lands here
  // as unknown.
  if (std::find(s.contexts.begin(), s.contexts.end(), ctx) == s.contexts.end()) {
    Count(s, FAKEUSB_CALLS_ON_UNKNOWN_CONTEXT);
    return false;
  }
  if (ctx->exited) {
    Count(s, FAKEUSB_CALLS_ON_EXITED_CONTEXT);
    return false;
  }
  return true;
}

// A linear search is enough because AttachLocked keeps addresses unique among attached devices.
libusb_device* AttachedAt(State& s, uint8_t address) {
  for (libusb_device* device : s.attached)
    if (device->address == address) return device;
  return nullptr;
}

// event is a single hot-plug bit and r.events a mask of them. LIBUSB_HOTPLUG_MATCH_ANY in either
// id field accepts any value.
bool Matches(const FakeUsbRegistration& r, const libusb_device* device, int event) {
  return (r.events & event) != 0 &&
         (r.vendorId == LIBUSB_HOTPLUG_MATCH_ANY || r.vendorId == device->vendorId) &&
         (r.productId == LIBUSB_HOTPLUG_MATCH_ANY || r.productId == device->productId);
}

// Each live context with at least one matching registration gets the event queued once. Contexts
// with no match at this moment never receive it later.
void QueueEvent(State& s, libusb_device* device, libusb_hotplug_event event) {
  for (libusb_context* ctx : s.contexts) {
    if (ctx->exited) continue;
    bool wanted =
        std::any_of(ctx->registrations.begin(), ctx->registrations.end(),
                    [&](const Registration& r) { return Matches(r.arguments, device, event); });
    if (wanted) ctx->pending.push_back({device, event});
  }
  s.changed.notify_all();
}

// Detaching and re-attaching at the same address creates a new device object, so old pointers and
// the new device differ.
bool AttachLocked(State& s, uint16_t vendorId, uint16_t productId, uint8_t address) {
  if (AttachedAt(s, address) != nullptr) return false;
  auto* device = new libusb_device{vendorId, productId, address, 0};
  s.created.push_back(device);
  s.attached.push_back(device);
  QueueEvent(s, device, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  return true;
}

// The device stays in created, so pointers held in old lists or pending events remain valid after
// it leaves.
bool DetachLocked(State& s, uint8_t address) {
  libusb_device* device = AttachedAt(s, address);
  if (device == nullptr) return false;
  s.attached.erase(std::find(s.attached.begin(), s.attached.end(), device));
  QueueEvent(s, device, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
  return true;
}

// Runs once per process. scriptLoaded is set before parsing and is not cleared by ControlReset, so
// an unreadable or invalid script is reported once and never retried. The first call comes from
// libusb_init or libusb_has_capability before any context exists, so the script's initial devices
// queue no events and are seen only through enumeration or LIBUSB_HOTPLUG_ENUMERATE.
void LoadScriptLocked(State& s) {
  if (s.scriptLoaded) return;
  s.scriptLoaded = true;
  const char* path = std::getenv("QLX_FAKEUSB_SCRIPT");
  if (path == nullptr || *path == '\0') return;
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  fakeusb::Script script;
  std::string error;
  if (!file || !fakeusb::ParseScript(text.str(), script, error)) {
    std::fprintf(stderr, "fake libusb: script %s not used: %s\n", path,
                 file ? error.c_str() : "cannot read it");
    return;
  }
  s.hotplug = script.hotplug;
  for (const auto& d : script.initialDevices) AttachLocked(s, d.vendorId, d.productId, d.address);
  s.scriptEvents.assign(script.events.begin(), script.events.end());
}

// Applies the script events that are due; returns when the next one is due.
Clock::time_point ApplyDueScriptEvents(State& s) {
  // Script events fire lazily, only when HandleEvents or libusb_get_device_list calls this.
  // Example: one event at 500 ms, checked 300 ms after the first libusb_init, returns start+500
  // ms; HandleEvents then sleeps until that time or its own timeout, whichever comes first.
  if (!s.scriptClockStarted) return Clock::time_point::max();
  const auto now = Clock::now();
  while (!s.scriptEvents.empty()) {
    const fakeusb::ScriptEvent& event = s.scriptEvents.front();
    const auto due = s.scriptStart + std::chrono::milliseconds(event.atMilliseconds);
    if (due > now) return due;
    if (event.attach)
      AttachLocked(s, event.device.vendorId, event.device.productId, event.device.address);
    else
      DetachLocked(s, event.device.address);
    s.scriptEvents.pop_front();
  }
  return Clock::time_point::max();
}

// Delivers the queued events of `ctx`, without the lock held during callbacks.
void DeliverPending(State& s, Guard& guard, libusb_context* ctx) {
  // The lock is released around each callback so a callback may call back into the fake. Iterating
  // over a copy keeps the loop valid when the registrations vector changes meanwhile. A callback
  // returning nonzero removes its registration by handle, and the loop stops if the context exits
  // during a callback.
  while (!ctx->pending.empty() && !ctx->exited) {
    PendingEvent event = ctx->pending.front();
    ctx->pending.pop_front();
    std::vector<Registration> registrations = ctx->registrations;
    for (const Registration& r : registrations) {
      if (!Matches(r.arguments, event.device, event.event)) continue;
      Count(s, FAKEUSB_EVENTS_DELIVERED);
      guard.unlock();
      const int done = r.function(ctx, event.device, event.event, r.arguments.userData);
      guard.lock();
      if (done != 0) {
        auto& regs = ctx->registrations;
        regs.erase(std::remove_if(regs.begin(), regs.end(),
                                  [&](const Registration& x) { return x.handle == r.handle; }),
                   regs.end());
      }
    }
  }
}

// The active gauge is raised for the whole call so that libusb_exit can detect an exit during
// event handling. The call returns 0 on timeout or event; with a timeout of 0 it checks once and
// returns.
int HandleEvents(libusb_context* ctx) {
  State& s = TheState();
  Guard guard(s.lock);
  if (!Usable(s, ctx)) return LIBUSB_ERROR_INVALID_PARAM;
  Count(s, FAKEUSB_EVENT_HANDLING_ENTERED);
  Count(s, FAKEUSB_EVENT_HANDLING_ACTIVE);
  const auto timeout = Clock::now() + std::chrono::milliseconds(s.eventTimeoutMs);
  int result = 0;
  for (;;) {
    const auto nextScriptEvent = ApplyDueScriptEvents(s);
    // An interrupt wins over everything else and is consumed here, but pending events are still
    // delivered below before LIBUSB_ERROR_INTERRUPTED is returned.
    if (ctx->interrupted) {
      ctx->interrupted = false;
      result = LIBUSB_ERROR_INTERRUPTED;
      break;
    }
    if (!ctx->pending.empty() || ctx->woken || ctx->exited || Clock::now() >= timeout) break;
    // Any notify_all from Count or QueueEvent ends the wait early, and the loop re-checks every
    // exit condition.
    s.changed.wait_until(guard, std::min(timeout, nextScriptEvent));
  }
  // Clearing the flag makes one deregistration end only one event-handling call.
  ctx->woken = false;
  DeliverPending(s, guard, ctx);
  Count(s, FAKEUSB_EVENT_HANDLING_ACTIVE, -1);
  return result;
}

const char* ErrorName(int code) {
  switch (code) {
    case LIBUSB_SUCCESS:
      return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
      return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
      return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
      return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
      return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
      return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
      return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
      return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
      return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
      return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
      return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
      return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
      return "LIBUSB_ERROR_OTHER";
    default:
      return "**UNKNOWN**";
  }
}

// ---- control API ----

void ControlReset() {
  // Only the bus and settings are reset. Contexts keep their registrations and pending queues.
  // Devices are dropped without queuing departure events. nextHandle and the script's loaded and
  // clock flags are left as they are, so a script is not read again.
  State& s = TheState();
  Guard guard(s.lock);
  s.hotplug = true;
  s.eventTimeoutMs = 60000;
  s.attached.clear();
  s.failures = {};
  s.counters = {};
  s.haveRegistration = false;
  s.scriptEvents.clear();
  s.misuseExitCode = 0;
  s.changed.notify_all();
}

void ControlSetHotplugCapability(int present) {
  State& s = TheState();
  Guard guard(s.lock);
  s.hotplug = present != 0;
}

// Negative values clamp to 0, which makes each event-handling call return after a single check.
void ControlSetEventTimeout(int milliseconds) {
  State& s = TheState();
  Guard guard(s.lock);
  s.eventTimeoutMs = std::max(0, milliseconds);
}

int ControlAttach(uint16_t vendorId, uint16_t productId, uint8_t address) {
  State& s = TheState();
  Guard guard(s.lock);
  return AttachLocked(s, vendorId, productId, address) ? 1 : 0;
}

int ControlDetach(uint8_t address) {
  State& s = TheState();
  Guard guard(s.lock);
  return DetachLocked(s, address) ? 1 : 0;
}

// The count is stored as given, so any negative count makes every read fail, not only -1.
int ControlFailDescriptor(uint8_t address, int count) {
  State& s = TheState();
  Guard guard(s.lock);
  libusb_device* device = AttachedAt(s, address);
  if (device == nullptr) return 0;
  device->descriptorFailures = count;
  return 1;
}

// Calls outside the three known values are ignored, which keeps the index inside failures.
void ControlFailCall(FakeUsbCall call, int errorCode, int count) {
  State& s = TheState();
  Guard guard(s.lock);
  if (call < FAKEUSB_CALL_INIT || call > FAKEUSB_CALL_GET_DEVICE_LIST) return;
  s.failures[call] = {errorCode, count};
}

// An out-of-range counter reads as 0.
unsigned ControlCounter(FakeUsbCounter counter) {
  State& s = TheState();
  Guard guard(s.lock);
  return counter >= 0 && counter < FAKEUSB_COUNTER_COUNT ? s.counters[counter] : 0;
}

// The predicate is checked before waiting, so a counter that has already reached atLeast returns 1
// at once.
int ControlWaitForCounter(FakeUsbCounter counter, unsigned atLeast, int timeoutMilliseconds) {
  if (counter < 0 || counter >= FAKEUSB_COUNTER_COUNT) return 0;
  State& s = TheState();
  Guard guard(s.lock);
  return s.changed.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds),
                            [&] { return s.counters[counter] >= atLeast; })
             ? 1
             : 0;
}

// lastRegistration is recorded before any check in the register call, so this also reports calls
// that were then rejected.
int ControlLastRegistration(FakeUsbRegistration* out) {
  State& s = TheState();
  Guard guard(s.lock);
  if (!s.haveRegistration || out == nullptr) return 0;
  *out = s.lastRegistration;
  return 1;
}

void ControlEndProcessOnMisuse(int exitCode) {
  State& s = TheState();
  Guard guard(s.lock);
  s.misuseExitCode = exitCode;
}

// Initializer order must match the field order of FakeUsbControl.
const FakeUsbControl kControl = {
    ControlReset,          ControlSetHotplugCapability, ControlSetEventTimeout,    ControlAttach,
    ControlDetach,         ControlFailDescriptor,       ControlFailCall,           ControlCounter,
    ControlWaitForCounter, ControlLastRegistration,     ControlEndProcessOnMisuse,
};

}  // namespace

extern "C" {

QLX_EXPORT const FakeUsbControl* FakeUsb_GetControl(void) { return &kControl; }

// An injected failure is returned before the null check, so it also applies to calls for the
// default context. The script clock starts at the first call that gets past both checks.
QLX_EXPORT int LIBUSB_CALL libusb_init(libusb_context** ctx) {
  State& s = TheState();
  Guard guard(s.lock);
  LoadScriptLocked(s);
  int error = 0;
  if (TakeFailure(s, FAKEUSB_CALL_INIT, error)) return error;
  if (ctx == nullptr) {
    Count(s, FAKEUSB_CALLS_ON_UNKNOWN_CONTEXT);
    return LIBUSB_ERROR_NOT_SUPPORTED;
  }
  if (!s.scriptClockStarted) {
    s.scriptClockStarted = true;
    s.scriptStart = Clock::now();
  }
  *ctx = new libusb_context;
  s.contexts.push_back(*ctx);
  Count(s, FAKEUSB_CONTEXTS_CREATED);
  return LIBUSB_SUCCESS;
}

// The active gauge spans all contexts, so an exit while another context's thread is inside event
// handling also counts as misuse. Registrations and queued events are dropped, but the object
// stays known.
QLX_EXPORT void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
  State& s = TheState();
  Guard guard(s.lock);
  if (!Usable(s, ctx)) return;
  if (s.counters[FAKEUSB_EVENT_HANDLING_ACTIVE] > 0) Count(s, FAKEUSB_EXITS_DURING_EVENT_HANDLING);
  ctx->exited = true;
  ctx->registrations.clear();
  ctx->pending.clear();
  Count(s, FAKEUSB_CONTEXTS_EXITED);
}

// Loading the script here applies its hot-plug setting even when capabilities are queried before
// libusb_init. LIBUSB_CAP_HAS_CAPABILITY always reports 1.
QLX_EXPORT int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
  State& s = TheState();
  Guard guard(s.lock);
  LoadScriptLocked(s);
  if (capability == LIBUSB_CAP_HAS_CAPABILITY) return 1;
  return capability == LIBUSB_CAP_HAS_HOTPLUG && s.hotplug ? 1 : 0;
}

#ifndef FAKEUSB_WITHOUT_REGISTER
// Checks run in this order: context, injected failure, hot-plug capability, then callback and
// event bits (3 covers arrival and departure). With LIBUSB_HOTPLUG_ENUMERATE, an arrival for each
// attached device is queued behind any earlier events. All of them are delivered within this call,
// without the lock, to every matching registration of the context.
QLX_EXPORT int LIBUSB_CALL libusb_hotplug_register_callback(
    libusb_context* ctx, int events, int flags, int vendor_id, int product_id, int dev_class,
    libusb_hotplug_callback_fn cb_fn, void* user_data, libusb_hotplug_callback_handle* handle) {
  State& s = TheState();
  Guard guard(s.lock);
  s.haveRegistration = true;
  s.lastRegistration = {events, flags, vendor_id, product_id, dev_class, user_data};
  if (!Usable(s, ctx)) return LIBUSB_ERROR_INVALID_PARAM;
  int error = 0;
  if (TakeFailure(s, FAKEUSB_CALL_REGISTER, error)) return error;
  if (!s.hotplug) return LIBUSB_ERROR_NOT_SUPPORTED;
  if (cb_fn == nullptr || (events & 3) == 0) return LIBUSB_ERROR_INVALID_PARAM;
  Registration registration{s.nextHandle++, s.lastRegistration, cb_fn};
  ctx->registrations.push_back(registration);
  if (handle != nullptr) *handle = registration.handle;
  Count(s, FAKEUSB_REGISTRATIONS);
  if ((flags & LIBUSB_HOTPLUG_ENUMERATE) != 0) {
    for (libusb_device* device : s.attached)
      ctx->pending.push_back({device, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED});
    DeliverPending(s, guard, ctx);
  }
  return LIBUSB_SUCCESS;
}
#endif

#ifndef FAKEUSB_WITHOUT_WAKE
// An unknown handle removes nothing but still wakes event handling once and is counted.
QLX_EXPORT void LIBUSB_CALL
libusb_hotplug_deregister_callback(libusb_context* ctx, libusb_hotplug_callback_handle handle) {
  State& s = TheState();
  Guard guard(s.lock);
  if (!Usable(s, ctx)) return;
  auto& regs = ctx->registrations;
  regs.erase(std::remove_if(regs.begin(), regs.end(),
                            [&](const Registration& r) { return r.handle == handle; }),
             regs.end());
  ctx->woken = true;
  Count(s, FAKEUSB_DEREGISTRATIONS);
}

// Count's notification wakes a waiting HandleEvents, which then sees the flag.
QLX_EXPORT void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx) {
  State& s = TheState();
  Guard guard(s.lock);
  if (!Usable(s, ctx)) return;
  ctx->interrupted = true;  // stays set until an event-handling call sees it
  Count(s, FAKEUSB_INTERRUPTS);
}
#endif

QLX_EXPORT int LIBUSB_CALL libusb_handle_events(libusb_context* ctx) { return HandleEvents(ctx); }

// A nonzero *completed returns at once without entering event handling or counting an entry.
QLX_EXPORT int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed) {
  if (completed != nullptr && *completed != 0) return LIBUSB_SUCCESS;
  return HandleEvents(ctx);
}

// The call is counted as an enumeration before due script events and any injected failure, so
// failed calls count too. Example: with two devices attached, the array holds three slots, the
// last null, and 2 is returned. Only successful calls raise the outstanding-lists gauge.
QLX_EXPORT ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
  State& s = TheState();
  Guard guard(s.lock);
  if (list == nullptr || !Usable(s, ctx)) return LIBUSB_ERROR_INVALID_PARAM;
  Count(s, FAKEUSB_ENUMERATIONS);
  ApplyDueScriptEvents(s);
  int error = 0;
  if (TakeFailure(s, FAKEUSB_CALL_GET_DEVICE_LIST, error)) return error;
  auto** devices = new libusb_device*[s.attached.size() + 1];
  std::copy(s.attached.begin(), s.attached.end(), devices);
  devices[s.attached.size()] = nullptr;
  *list = devices;
  Count(s, FAKEUSB_LISTS_OUTSTANDING);
  return static_cast<ssize_t>(s.attached.size());
}

// A null list is ignored and not counted. Every other list lowers the gauge, and an unref of 0 is
// counted as misuse.
QLX_EXPORT void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
  if (list == nullptr) return;
  State& s = TheState();
  Guard guard(s.lock);
  delete[] list;
  Count(s, FAKEUSB_LISTS_OUTSTANDING, -1);
  if (unref_devices == 0) Count(s, FAKEUSB_LISTS_FREED_WITHOUT_UNREF);
}

// A successful read yields fixed USB 2.0 values with one configuration. Only the vendor and
// product ids come from the device.
QLX_EXPORT int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev,
                                                        struct libusb_device_descriptor* desc) {
  if (dev == nullptr || desc == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  State& s = TheState();
  Guard guard(s.lock);
  if (dev->descriptorFailures != 0) {
    if (dev->descriptorFailures > 0) --dev->descriptorFailures;
    return LIBUSB_ERROR_IO;
  }
  *desc = libusb_device_descriptor{};
  desc->bLength = LIBUSB_DT_DEVICE_SIZE;
  desc->bDescriptorType = LIBUSB_DT_DEVICE;
  desc->bcdUSB = 0x0200;
  desc->bMaxPacketSize0 = 64;
  desc->idVendor = dev->vendorId;
  desc->idProduct = dev->productId;
  desc->bNumConfigurations = 1;
  return LIBUSB_SUCCESS;
}

// Opening always fails, so no device handle is ever produced.
QLX_EXPORT int LIBUSB_CALL libusb_open(libusb_device*, libusb_device_handle**) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}

QLX_EXPORT void LIBUSB_CALL libusb_close(libusb_device_handle*) {}

QLX_EXPORT const char* LIBUSB_CALL libusb_error_name(int errcode) { return ErrorName(errcode); }

// A null device yields address 0.
QLX_EXPORT uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
  return dev == nullptr ? 0 : dev->address;
}

}  // extern "C"
