/*
 * Shows a publish job's progress on the console in one of three modes, as an observer of the
 * scheduler. In live mode a background thread redraws one status line per drive every 200 ms, and
 * each published disc gets a permanent line written above that block: the block is erased, the
 * line printed, then the block redrawn. One mutex guards lines_, drawn_, finished_ and all console
 * output, both from the observer callbacks and from the refresher. Finish removes the live block
 * and stops the thread; it is safe to call twice, and the destructor calls it.
 */
#include "host/PublishDisplay.h"

#include "host/Robots.h"

namespace qlx::host {

namespace {

constexpr auto kRefreshInterval = std::chrono::milliseconds(200);
constexpr const char* kCursorUpOneLine = "\x1b[1F";
constexpr const char* kClearLine = "\x1b[2K";

std::string Elapsed(std::chrono::steady_clock::time_point since) {
  return HumanDuration(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - since));
}

}  // namespace

// Builds one idle line per drive, station by station and in each station's drive order. The
// refresher starts last, so it never sees a partly filled lines_.
PublishDisplay::PublishDisplay(const Console& console, DisplayMode mode,
                               const std::vector<Station>& stations, int32_t discCount)
    : console_(console), mode_(mode), discCount_(discCount) {
  for (const Station& station : stations) {
    for (int32_t drive : station.drives) {
      lines_.push_back({station.robot, drive, 0, "idle", std::chrono::steady_clock::now()});
    }
  }
  if (mode_ == DisplayMode::kLive) refresher_ = std::thread([this] { RefreshLoop(); });
}

PublishDisplay::~PublishDisplay() { Finish(); }

// Sets finished_ under the lock but joins outside it, because RefreshLoop takes the same mutex and
// a join while holding it would deadlock.
void PublishDisplay::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, such as the destructor after an explicit Finish, does nothing.
    if (finished_) return;
    finished_ = true;
    if (mode_ == DisplayMode::kLive) EraseLive();
  }
  if (refresher_.joinable()) refresher_.join();
}

void PublishDisplay::OnDiscChanged(const DiscRecord& disc) {
  // Only a published disc frees its drive and earns a finished line; other state changes leave the
  // display as it is.
  if (disc.state != DiscState::kPublished) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (DriveLine& line : lines_) {
    if (line.drive == disc.drive && line.robot == disc.robot && line.disc == disc.number) {
      line = {line.robot, line.drive, 0, "idle", std::chrono::steady_clock::now()};
    }
  }
  // Quiet mode still updates the drive lines above but prints nothing.
  if (mode_ == DisplayMode::kQuiet) return;
  // Erasing the live block first makes the finished line land above it; DrawLive then puts the
  // block back underneath.
  if (mode_ == DisplayMode::kLive) EraseLive();
  console_.Out() << FinishedLine(disc) << '\n';
  if (mode_ == DisplayMode::kLive) DrawLive();
  console_.Out() << std::flush;
}

void PublishDisplay::OnStep(const DiscRecord& disc, int32_t drive, const char* step) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (DriveLine& line : lines_) {
    // A load claims the drive's line; later steps show while it still
    // shows the disc (its drive takes the next one once it is in the printer).
    const bool load = std::string(step) == "load";
    // A step other than "load" for a disc the line no longer shows is dropped. For example, if the
    // line shows disc 4, a late "print" for disc 3 on the same drive changes nothing.
    if (line.drive == drive && line.robot == disc.robot && (load || line.disc == disc.number)) {
      // Only a load restarts the elapsed time, so later steps of the same disc keep counting from
      // its load.
      if (load) line.since = std::chrono::steady_clock::now();
      line.disc = disc.number;
      line.step = step;
    }
  }
}

void PublishDisplay::OnProblem(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // After Finish the live block is gone, so there is nothing to erase or redraw.
  if (mode_ == DisplayMode::kLive && !finished_) EraseLive();
  // Flushing standard output before writing to standard error keeps the two streams in order on a
  // shared terminal.
  console_.Out() << std::flush;
  console_.Err() << console_.PaintErr("qlxhost: ", Colour::kYellow) << text << '\n' << std::flush;
  if (mode_ == DisplayMode::kLive && !finished_) DrawLive();
}

void PublishDisplay::RefreshLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_) return;
      EraseLive();
      DrawLive();
    }
    // Sleeping outside the lock keeps callbacks from waiting 200 ms. The loop sees finished_ on
    // its next pass, so Finish waits at most about one interval.
    std::this_thread::sleep_for(kRefreshInterval);
  }
}

void PublishDisplay::EraseLive() {
  // Moves up and clears one screen line per line drawn, leaving drawn_ at 0 so that a second erase
  // is harmless.
  for (; drawn_ > 0; --drawn_) console_.Out() << kCursorUpOneLine << kClearLine;
}

void PublishDisplay::DrawLive() {
  for (const DriveLine& line : lines_) {
    console_.Out() << kClearLine << "  robot " << HandleText(line.robot) << "  drive "
                   << DriveName(line.drive) << "  ";
    if (line.disc == 0) {
      console_.Out() << console_.Paint("idle", Colour::kDim);
    } else {
      console_.Out() << console_.Paint("Disc " + std::to_string(line.disc) + " of " +
                                           std::to_string(discCount_),
                                       Colour::kBold)
                     << "  " << console_.Paint(line.step, Colour::kGreen) << "  "
                     << console_.Paint(Elapsed(line.since), Colour::kDim);
    }
    console_.Out() << '\n';
    // Counting every printed line tells EraseLive exactly how far to move back.
    ++drawn_;
  }
  console_.Out() << std::flush;
}

std::string PublishDisplay::FinishedLine(const DiscRecord& disc) const {
  // For example, disc 3 of 10 with one file reads "Disc 3 of 10: robot …, drive …, 1 file, <size>,
  // burned (simulated), labelled, in the output bin".
  std::string line = "Disc " + std::to_string(disc.number) + " of " + std::to_string(discCount_) +
                     ": robot " + HandleText(disc.robot) + ", drive " + DriveName(disc.drive) +
                     ", " + std::to_string(disc.files) +
                     (disc.files == 1 ? " file, " : " files, ") + HumanSize(disc.size) +
                     ", burned (simulated), labelled, in the output bin";
  // With disc.rejects of 2, the line gains " (after 2 rejects)".
  if (disc.rejects > 0) {
    line +=
        " (after " + std::to_string(disc.rejects) + (disc.rejects == 1 ? " reject)" : " rejects)");
  }
  // The duration is added only in live mode, from endMs minus startMs.
  if (mode_ == DisplayMode::kLive) {
    line +=
        "  " + console_.Paint(HumanDuration(std::chrono::milliseconds(disc.endMs - disc.startMs)),
                              Colour::kDim);
  }
  return line;
}

}  // namespace qlx::host
