/*
 * Reports the end of a publish job, for people or as JSON. OutcomeOf splits the disc records into
 * published and not-made lists of pointers and totals their rejects. Both printers start from it.
 * The JSON printer writes totals over all discs and one object per disc. The text printer totals
 * only the published discs, then lists rejected and unfinished discs and the files left out of the
 * plan.
 */
#include "host/PublishSummary.h"

#include "host/Json.h"
#include "host/Robots.h"

namespace qlx::host {

namespace {

// Writes one disc as a JSON object. The "error" key appears only when the disc has a last error.
void PrintDiscJson(JsonWriter& json, const DiscRecord& disc) {
  json.BeginObject()
      .Field("number", disc.number)
      .Field("plan_index", disc.planIndex)
      .Field("state", std::string(DiscStateName(disc.state)))
      .Field("robot", disc.robot)
      .Field("drive", DriveName(disc.drive))
      .Field("files", static_cast<int64_t>(disc.files))
      .Field("size", disc.size)
      .Field("rejects", disc.rejects)
      .Field("start", disc.startMs)
      .Field("end", disc.endMs)
      .Field("milliseconds", disc.endMs > 0 ? disc.endMs - disc.startMs : int64_t{0});
  if (!disc.lastError.empty()) json.Field("error", disc.lastError);
  json.EndObject();
}

// What became of a disc that was not published.
std::string Unfinished(const DiscRecord& disc) {
  const std::string robot = " of robot " + HandleText(disc.robot);
  switch (disc.state) {
    case DiscState::kLoading:
    case DiscState::kInDrive:
      return "left in drive " + DriveName(disc.drive) + robot + " (cleared on resume)";
    case DiscState::kToPrinter:
    case DiscState::kInPrinter:
    case DiscState::kToOutput:
      return "left in the printer" + robot + " (cleared on resume)";
    case DiscState::kWaiting:
      return "not started";
    default:
      return "not made";
  }
}

}  // namespace

// Each disc lands in exactly one list. The stored pointers point into discs, so the Outcome must
// not outlive that vector or be used after it changes size.
Outcome OutcomeOf(const std::vector<DiscRecord>& discs) {
  Outcome outcome;
  for (const DiscRecord& disc : discs) {
    if (disc.state == DiscState::kPublished) outcome.published.push_back(&disc);
    if (disc.state != DiscState::kPublished) outcome.notMade.push_back(&disc);
    // Rejects are summed over every disc, published or not.
    outcome.rejects += disc.rejects;
  }
  return outcome;
}

void PrintSummaryJson(const std::string& job, const std::vector<DiscRecord>& discs,
                      const std::vector<LeftOut>& leftOut, bool interrupted,
                      std::chrono::milliseconds total, const Console& console) {
  const Outcome outcome = OutcomeOf(discs);
  uint64_t bytes = 0;
  int64_t files = 0;
  // Totals here count every disc whatever its state, unlike PrintSummary, which counts only the
  // published ones.
  for (const DiscRecord& disc : discs) {
    bytes += disc.size;
    files += disc.files;
  }
  JsonWriter json(console.Out());
  json.BeginObject()
      .Field("job", job)
      .Field("discs", static_cast<uint64_t>(discs.size()))
      .Field("bytes", bytes)
      .Field("files", files)
      .Field("milliseconds", static_cast<int64_t>(total.count()))
      .Field("interrupted", interrupted)
      .Field("rejects", outcome.rejects);
  json.Key("published").BeginArray();
  for (const DiscRecord* disc : outcome.published) PrintDiscJson(json, *disc);
  json.EndArray().Key("not_made").BeginArray();
  for (const DiscRecord* disc : outcome.notMade) PrintDiscJson(json, *disc);
  json.EndArray();
  LeftOutJson(json, leftOut);
  json.EndObject();
}

void PrintSummary(const std::string& job, const std::vector<DiscRecord>& discs,
                  const std::vector<LeftOut>& leftOut, std::chrono::milliseconds total,
                  const Console& console) {
  const Outcome outcome = OutcomeOf(discs);
  uint64_t bytes = 0;
  int64_t files = 0;
  // Bytes and files count only published discs.
  for (const DiscRecord* disc : outcome.published) {
    bytes += disc->size;
    files += disc->files;
  }
  const size_t count = outcome.published.size();
  // With one disc the sentence reads "Published 1 disc, …"; with two or more it reads "discs".
  // Files follow the same rule.
  const std::string published = "Published " + std::to_string(count) +
                                (count == 1 ? " disc, " : " discs, ") + HumanSize(bytes) + " in " +
                                std::to_string(files) + (files == 1 ? " file" : " files") +
                                ", in " + HumanDuration(total) + ".";
  console.Out() << console.Paint(published, Colour::kBold) << '\n';
  // Walks discs in their original order and lists only published discs that were rejected on the
  // way. Unpublished discs show their rejects in the loop below.
  for (const DiscRecord& disc : discs) {
    if (disc.rejects > 0 && disc.state == DiscState::kPublished) {
      console.Out() << "  Disc " << disc.number << " of " << discs.size() << " was rejected "
                    << disc.rejects << (disc.rejects == 1 ? " time" : " times")
                    << " before it was made.\n";
    }
  }
  for (const DiscRecord* disc : outcome.notMade) {
    // Each unfinished disc gets a red line saying where it was left, its rejects if any, and its
    // last error if any.
    console.Out() << console.Paint("  Disc " + std::to_string(disc->number) + " of " +
                                       std::to_string(discs.size()) + " " + Unfinished(*disc),
                                   Colour::kRed)
                  << (disc->rejects > 0 ? " (rejected " + std::to_string(disc->rejects) +
                                              (disc->rejects == 1 ? " time)" : " times)")
                                        : std::string())
                  << (disc->lastError.empty() ? "" : ": " + disc->lastError) << '\n';
  }
  if (!leftOut.empty()) {
    console.Out() << "  " << leftOut.size() << (leftOut.size() == 1 ? " file was" : " files were")
                  << " left out of the plan (--allow-left-out):\n";
    // All left-out entries are passed, with their full count as the second argument.
    for (const auto& line : LeftOutLines(leftOut, leftOut.size()))
      console.Out() << "    " << line << '\n';
  }
  console.Out() << "Job " << job << ".\n";
}

}  // namespace qlx::host
