#pragma once
// What `qlxhost publish` shows while discs move: on a terminal a live line
// per drive (disc, step, elapsed time) under the finished discs; otherwise a
// plain line per finished disc; with --json nothing until the summary.
// Problems go to standard error in every mode.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/Format.h"
#include "host/Scheduler.h"

namespace qlx::host {

enum class DisplayMode { kLive, kLines, kQuiet };

class PublishDisplay : public PublishObserver {
 public:
  // `drives` in the order their lines are shown; `discCount` is the M of
  // "Disc N of M".
  PublishDisplay(const Console& console, DisplayMode mode, const std::vector<Station>& stations,
                 int32_t discCount);
  ~PublishDisplay() override;
  PublishDisplay(const PublishDisplay&) = delete;
  PublishDisplay& operator=(const PublishDisplay&) = delete;

  void OnDiscChanged(const DiscRecord& disc) override;
  void OnStep(const DiscRecord& disc, int32_t drive, const char* step) override;
  void OnProblem(const std::string& text) override;
  // Removes the live lines (before the summary).
  void Finish();

 private:
  struct DriveLine {
    int32_t robot = 0;
    int32_t drive = 0;
    int32_t disc = 0;  // 0 when idle
    std::string step;
    std::chrono::steady_clock::time_point since;
  };

  void RefreshLoop();
  void EraseLive();  // under the mutex
  void DrawLive();   // under the mutex
  std::string FinishedLine(const DiscRecord& disc) const;

  const Console& console_;
  DisplayMode mode_;
  int32_t discCount_;
  std::mutex mutex_;
  std::vector<DriveLine> lines_;
  size_t drawn_ = 0;  // live lines on the screen now
  bool finished_ = false;
  std::thread refresher_;
};

}  // namespace qlx::host
