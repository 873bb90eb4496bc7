#pragma once
// The end of a publishing job as qlxhost reports it: which discs were
// published, rejected (how often) or not made, and which files were left out
// of the plan, for people or, with --json, for scripts.
#include <chrono>
#include <string>
#include <vector>

#include "host/Format.h"
#include "host/Planner.h"
#include "host/Scheduler.h"

namespace qlx::host {

// The discs of a job sorted by what became of them.
struct Outcome {
  std::vector<const DiscRecord*> published;
  std::vector<const DiscRecord*> notMade;
  int32_t rejects = 0;
};

Outcome OutcomeOf(const std::vector<DiscRecord>& discs);

// The summary as JSON: the job, its totals, and the lists "published",
// "not_made" (each disc with its robot, drive, start and end in ms since
// 1970, rejects and last error) and "left_out".
void PrintSummaryJson(const std::string& job, const std::vector<DiscRecord>& discs,
                      const std::vector<LeftOut>& leftOut, bool interrupted,
                      std::chrono::milliseconds total, const Console& console);
// The summary for people: the published total, then each disc rejected on
// its way, each disc not published and where it was left, and the files
// left out.
void PrintSummary(const std::string& job, const std::vector<DiscRecord>& discs,
                  const std::vector<LeftOut>& leftOut, std::chrono::milliseconds total,
                  const Console& console);

}  // namespace qlx::host
