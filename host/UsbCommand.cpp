// qlxhost usb watch: the USB hot-plug monitor of Wendrik.dll, printing every
// arrival and removal until interrupted or a number of seconds pass.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "host/Commands.h"
#include "host/Json.h"
#include "host/Plugins.h"
#include "hotplug/IHotplug.h"
#include "platform/console.h"

namespace qlx::host {

namespace {

// "2026-12-11 04:50:01.123" (or with "T" between date and time), local time.
std::string Timestamp(char separator = ' ') {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // Milliseconds past the whole second, 0 to 999; to_time_t drops them, so they are added back as
  // the three digits after the point.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  // Copies the fields out of the buffer that localtime returns before formatting them.
  local = *std::localtime(&seconds);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, separator, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(millis));
  return text;
}

// Four zero-padded lowercase hex digits, e.g. 0x1a2 gives "01a2"; eight bytes hold the widest
// value and the terminator.
std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// What the callback needs; it runs on the plug-in's event thread.
struct Watch {
  // The console is not owned. The counts change only under `mutex`, and RunWatch reads them after
  // the callback has been cleared.
  const Console* console;
  bool json;
  std::mutex mutex;
  int arrivals = 0;
  int removals = 0;
};

// Runs on the plug-in's event thread. The lock keeps two events' lines from interleaving and lets
// RunWatch read settled counts. An event with a null device or context is neither counted nor
// printed.
void OnUsbEvent(Wendrik::UsbDeviceInfo* device, int arrived, void* context) {
  auto* watch = static_cast<Watch*>(context);
  if (device == nullptr || watch == nullptr) return;
  std::lock_guard<std::mutex> lock(watch->mutex);
  (arrived != 0 ? watch->arrivals : watch->removals)++;
  const Console& console = *watch->console;
  const char* event = arrived != 0 ? "arrived" : "removed";
  if (watch->json) {
    JsonWriter(console.Out(), false)
        .BeginObject()
        .Field("time", Timestamp('T'))
        .Field("event", event)
        .Field("vendor_id", Hex4(device->vendorId))
        .Field("product_id", Hex4(device->productId))
        .Field("address", static_cast<uint32_t>(device->address))
        .EndObject();
    // endl flushes, so a program reading piped output sees each event at once.
    console.Out() << std::endl;
    return;
  }
  console.Out() << console.Paint(Timestamp(), Colour::kDim) << "  "
                << console.Paint(arrived != 0 ? "arrived" : "removed",
                                 arrived != 0 ? Colour::kGreen : Colour::kYellow)
                << "  ID " << Hex4(device->vendorId) << ":" << Hex4(device->productId)
                << "  address " << device->address << std::endl;
}

int RunWatch(const ParsedArgs& args, const Console& console) {
  const auto& positionals = args.Positionals();
  // Exactly one positional, "watch", is accepted.
  if (positionals.empty() || positionals[0] != "watch") {
    throw UsageError(positionals.empty() ? "usb needs an action: watch"
                                         : "no usb action '" + positionals[0] + "'");
  }
  if (positionals.size() > 1) throw UsageError("usb watch takes no arguments");
  // A day at most: long enough for any watch, short enough not to overflow.
  constexpr uint32_t kMaxWatchSeconds = 86400;
  const bool bounded = args.Has("seconds");
  // Without --seconds, `bounded` is false and the duration unused, so only an interrupt ends the
  // wait.
  const std::chrono::milliseconds duration =
      bounded ? ParseSeconds(args.Value("seconds"), "--seconds", kMaxWatchSeconds)
              : std::chrono::milliseconds(0);

  auto create = LoadFactory<WendrikCreateHotplugFn>("Wendrik.dll", WENDRIK_FACTORY_EXPORT);
  Wendrik::IHotplug* hotplug = create();
  if (hotplug == nullptr) throw JobError("Wendrik.dll made no hot-plug monitor");
  Watch watch;
  watch.console = &console;
  watch.json = args.Has("json");
  // Installed before monitoring starts, so InterruptRequested in the wait loop sees Ctrl+C.
  platform::CatchInterrupt();
  // Set before starting so the first event already reaches the watch; &watch must stay valid until
  // the callback is cleared.
  hotplug->SetCallback(OnUsbEvent, &watch);
  if (!hotplug->StartMonitor()) {
    // Cleared before throwing, since `watch` goes out of scope with the throw.
    hotplug->SetCallback(nullptr, nullptr);
    throw JobError("cannot start the USB monitor (is libusb-1.0.dll next to qlxhost?); see " +
                   PluginLogFolder());
  }
  // The banner appears only in text mode on a terminal, so piped or JSON output holds events
  // alone.
  if (console.OutIsTerminal() && !watch.json) {
    console.Out() << "Watching USB devices"
                  << (bounded ? " for " + HumanDuration(duration) : std::string())
                  << "; Ctrl+C stops.\n";
  }
  const auto end = std::chrono::steady_clock::now() + duration;
  // Checked every 20 ms; the deadline uses steady_clock, so changing the wall clock does not move
  // it.
  while (!platform::InterruptRequested() && (!bounded || std::chrono::steady_clock::now() < end)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  hotplug->StopMonitor();
  // Events that were under way while stopping are counted, but none follow.
  hotplug->SetCallback(nullptr, nullptr);
  // Waits for any callback still printing before the counts are read.
  std::lock_guard<std::mutex> lock(watch.mutex);
  if (console.OutIsTerminal() && !watch.json) {
    console.Out() << watch.arrivals << (watch.arrivals == 1 ? " arrival, " : " arrivals, ")
                  << watch.removals << (watch.removals == 1 ? " removal.\n" : " removals.\n");
  }
  return kExitOk;
}

}  // namespace

Command UsbCommand() {
  Command command;
  command.name = "usb";
  command.summary = "watch USB devices arrive and leave (Wendrik.dll)";
  command.help =
      "Usage: qlxhost usb watch [--seconds N] [--json]\n"
      "\n"
      "Starts the hot-plug monitor of Wendrik.dll (which loads libusb-1.0.dll from\n"
      "this program's folder) and prints every arrival and removal with a timestamp,\n"
      "vendor:product id in hex and the bus address, until Ctrl+C or N seconds.\n"
      "Devices already attached at the start are not reported.\n"
      "\n"
      "Options:\n"
      "  --seconds N   stop after N seconds (decimals allowed, at most a day)\n"
      "  --json        one JSON object per event and line\n";
  command.options = {{"seconds", 0, true, false}, {"json", 0, false, false}};
  // main's Run calls this after parsing the arguments against `options`.
  command.run = RunWatch;
  return command;
}

}  // namespace qlx::host
