// qlxhost publish: the main job. Plans the discs through Partivo.dll (or
// takes the plan of an interrupted job from its journal), then publishes
// them on every drive of the robots at once with Dravent.dll: blank from the
// input bin into a drive, burn (the service's business, simulated here),
// drive to printer, label "Disc N of M", printer to the output bin.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "host/Commands.h"
#include "host/FsPath.h"
#include "host/HostLog.h"
#include "host/JobJournal.h"
#include "host/Planner.h"
#include "host/PublishDisplay.h"
#include "host/PublishSummary.h"
#include "host/RobotLocks.h"
#include "host/Robots.h"
#include "host/Scheduler.h"
#include "logging/Logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "vendor/PTRobotApi.h"

namespace qlx::host {

namespace {

// Upper bounds that ParseRetries and ParseBurnTime check; their usage messages print the same
// ranges.
constexpr int32_t kMaxRetries = 100;
constexpr double kMaxBurnSeconds = 3600;

// Every record of this command is tagged "publish" in the host log.
void LogRecord(int level, const std::string& text) { host::LogRecord(level, "publish", text); }

// The settings of a publishing run, from the command line and, on resume,
// from the journal where the command line is silent.
struct RunSettings {
  // Defaults are a 0.2 s simulated burn and 2 further attempts per disc, as the help text states;
  // wait means waiting for the robot locks instead of exiting.
  std::chrono::milliseconds burnTime{200};
  int32_t retries = 2;
  std::vector<int32_t> robots;  // empty: every robot found
  std::string label;            // empty: the default label
  bool json = false;
  bool wait = true;
};

std::chrono::milliseconds ParseBurnTime(const std::string& text) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The whole text must be a number, because end must reach the terminator, so "5s" is refused;
  // !(seconds >= 0) also refuses NaN, which compares false to everything. For example, "1.5" gives
  // 1500 ms, and "0.0004" truncates to 0 ms.
  if (text.empty() || *end != '\0' || !(seconds >= 0) || seconds > kMaxBurnSeconds) {
    throw UsageError("--burn-seconds: '" + text + "' is not a number of seconds (0 to 3600)");
  }
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0));
}

int32_t ParseRetries(const std::string& text) {
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // Only digits, and at most three of them, so atoi cannot overflow before the range check: "100"
  // passes, "101" fails on the value, "0100" fails on its length, and "007" gives 7.
  if (!digits || text.size() > 3 || std::atoi(text.c_str()) > kMaxRetries) {
    throw UsageError("--retries: '" + text + "' is not a number of retries (0 to " +
                     std::to_string(kMaxRetries) + ")");
  }
  return std::atoi(text.c_str());
}

// Comma-separated handles for the journal's "robots" setting, which SplitHandles reads back on
// resume; an empty list gives empty text.
std::string JoinHandles(const std::vector<int32_t>& robots) {
  std::string text;
  for (int32_t robot : robots) text += (text.empty() ? "" : ",") + HandleText(robot);
  return text;
}

std::vector<int32_t> SplitHandles(const std::string& text) {
  std::vector<int32_t> robots;
  size_t start = 0;
  // Empty text yields no robots, which means every robot found; a trailing comma ends the loop
  // without an empty piece ("1," gives one handle).
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    robots.push_back(ParseHandle(text.substr(start, comma - start), "robot"));
    start = comma + 1;
  }
  return robots;
}

// Everything the command line says, checked before any planning or move.
RunSettings SettingsFrom(const ParsedArgs& args) {
  RunSettings settings;
  if (args.Has("burn-seconds")) settings.burnTime = ParseBurnTime(args.Value("burn-seconds"));
  if (args.Has("retries")) settings.retries = ParseRetries(args.Value("retries"));
  // A repeated handle is kept once, so "--robot 3 --robot 3" gives a single station.
  for (const auto& text : args.Values("robot")) {
    const int32_t robot = ParseHandle(text, "--robot");
    if (std::find(settings.robots.begin(), settings.robots.end(), robot) == settings.robots.end())
      settings.robots.push_back(robot);
  }
  if (args.Has("label")) {
    std::error_code error;
    const std::string label = args.Value("label");
    // The label is checked and made absolute now, so the path stored in the journal does not
    // depend on the working folder of a later resume.
    if (!std::filesystem::is_regular_file(FsPath(label), error)) {
      throw JobError("--label: no such label file: " + label);
    }
    settings.label = Utf8Path(std::filesystem::absolute(FsPath(label), error).lexically_normal());
  }
  settings.json = args.Has("json");
  settings.wait = !args.Has("no-wait");
  return settings;
}

// The label template printed when none is given: a file of its own with a
// random name, made exclusively (nothing planted in the temporary folder is
// followed or reused), removed when the job ends.
class DefaultLabel {
  static constexpr char kTemplate[] = "<<DISC>>\n";

 public:
  DefaultLabel() {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    std::random_device random;
    // Up to 16 random names are tried; a name already taken makes CreateNewFile fail, and the next
    // attempt draws a new one.
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      char name[48];
      // Two 32-bit draws give 16 hex digits; 48 bytes hold the whole name with its terminator.
      std::snprintf(name, sizeof name, "qlxhost-label-%08x%08x.txt", random(), random());
      const std::string candidate = Utf8Path(folder / name);
      // The template is written without its terminating null, hence sizeof minus one.
      if (platform::CreateNewFile(candidate, kTemplate, sizeof kTemplate - 1)) path_ = candidate;
    }
    if (path_.empty()) throw JobError("cannot create a label template in " + Utf8Path(folder));
  }
  // Copying is deleted, so only one object owns the file and removes it once; PublishDiscs holds
  // it in a unique_ptr, so removal also runs when an exception leaves the job.
  ~DefaultLabel() { platform::RemoveFile(path_); }
  DefaultLabel(const DefaultLabel&) = delete;
  DefaultLabel& operator=(const DefaultLabel&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::vector<Station> Stations(const RobotSession& session, const std::vector<int32_t>& chosen) {
  // With no --robot given, every robot the session enumerates is used.
  std::vector<int32_t> robots = chosen.empty() ? session.Robots() : chosen;
  if (robots.empty()) {
    throw JobError(session.OnXpPath()
                       ? "on the Windows XP path the proxy does not enumerate robots; give them "
                         "with --robot (handles from 'qlxhost robot list --direct')"
                       : "no robot found");
  }
  std::vector<Station> stations;
  for (int32_t robot : robots) {
    std::vector<int32_t> drives = session.Drives(robot);
    // Robots without drives are skipped rather than refused; only an empty result is an error.
    if (drives.empty()) continue;
    const RobotInfo info = session.Info(robot);
    // The last field records whether the robot's capabilities include a reject bin.
    stations.push_back({robot, drives, (info.Capabilities & vendor::kCapabilityRejectBin) != 0});
  }
  if (stations.empty()) throw JobError("none of the robots has a drive");
  return stations;
}

// Refuses a job the input bins cannot feed, before the first move.
void CheckBlanks(const RobotSession& session, const std::vector<Station>& stations, size_t needed) {
  // Blanks are summed over all stations, so one robot's full bin can make up for another's empty
  // one. For example, bins of 10 and 0 blanks with 11 waiting discs are refused.
  int64_t blanks = 0;
  for (const Station& station : stations) {
    RobotStatus status{};
    session.Check(session.Controller().GetRobotStatus(station.robot, &status),
                  "cannot read the status of robot " + HandleText(station.robot), station.robot);
    blanks += status.InputBinCount;
  }
  if (blanks < static_cast<int64_t>(needed)) {
    throw JobError("the input bins hold " +
                   Counted(static_cast<uint64_t>(blanks), "blank disc", "blank discs") +
                   " and the job needs " + std::to_string(needed) + "; fill them and start again");
  }
}

// Keeps the journal and the display told of every change.
class JobObserver : public PublishObserver {
 public:
  JobObserver(JobJournal& journal, PublishDisplay& display)
      : journal_(journal), display_(display) {}
  void OnDiscChanged(const DiscRecord& disc) override {
    // Saving comes first, so a journal failure is reported through OnProblem before the display
    // shows the change.
    Save(disc);
    if (disc.state == DiscState::kPublished) {
      LogRecord(QLXSdk::LOG_INFO, "disc " + std::to_string(disc.number) + " published on robot " +
                                      HandleText(disc.robot) + ", drive " + DriveName(disc.drive));
    } else if (disc.state == DiscState::kNotMade) {
      LogRecord(QLXSdk::LOG_ERROR, "disc " + std::to_string(disc.number) + " not made");
    }
    display_.OnDiscChanged(disc);
  }
  void OnStep(const DiscRecord& disc, int32_t drive, const char* step) override {
    display_.OnStep(disc, drive, step);
  }
  void OnProblem(const std::string& text) override {
    LogRecord(QLXSdk::LOG_ERROR, text);
    display_.OnProblem(text);
  }
  // journalFailed_ only ever goes from false to true, so once a save fails, WantsStop stays true
  // for the rest of the run.
  bool WantsStop() const override { return journalFailed_.load(); }
  bool JournalFailed() const { return journalFailed_.load(); }

 private:
  // A job whose journal cannot be written could not be resumed: no disc
  // starts after that.
  void Save(const DiscRecord& disc) {
    try {
      journal_.SaveDisc(disc);
    } catch (const JobError& error) {
      // exchange returns the old value, so only the first failed save is reported; later failures
      // are silent.
      if (!journalFailed_.exchange(true)) {
        OnProblem(std::string(error.what()) + "; no further disc starts");
      }
    }
  }

  std::atomic<bool> journalFailed_{false};
  JobJournal& journal_;
  PublishDisplay& display_;
};

// The discs and their files of a new plan, numbered as they will be labelled.
void DiscsOfPlan(const PlanResult& plan, std::vector<DiscRecord>& discs,
                 std::vector<JobFile>& files) {
  for (const PlanDisc& disc : plan.discs) {
    // A split level can start a disc for an empty folder; burning it would
    // waste a blank.
    if (disc.fileCount == 0 && disc.alignedSize == 0) continue;
    DiscRecord record;
    // Numbers count only the kept discs, so they run from 1 to M with no gaps, while planIndex
    // keeps the plan's own index. For example, plan discs A, B and C with B empty become discs 1
    // and 2, carrying A's and C's plan index.
    record.number = static_cast<int32_t>(discs.size() + 1);
    record.planIndex = disc.index;
    record.files = disc.fileCount;
    record.size = disc.size;
    discs.push_back(record);
    for (const PlanEntry& entry : disc.entries) {
      if (entry.folder) continue;
      JobFile file{record.number, entry.targetPath, entry.sourcePath, entry.size, 0};
      // modifiedMicroseconds keeps its initial value when the source cannot be queried;
      // ReportChangedSources compares against that value on resume.
      platform::FileStatus status;
      if (platform::QueryFileStatus(entry.sourcePath, status) == platform::FileStatusResult::kOk) {
        file.modifiedMicroseconds = status.modifiedMicroseconds;
      }
      files.push_back(file);
    }
  }
}

// Sources that changed since the job began: the discs are made from the
// journal's plan all the same, but the operator must know.
void ReportChangedSources(const std::vector<JobFile>& files, const std::vector<DiscRecord>& discs,
                          const Console& console) {
  std::vector<std::string> changed;
  for (const JobFile& file : files) {
    // file.disc is the 1-based number given in DiscsOfPlan, so disc - 1 indexes discs; files of
    // published discs need no check.
    if (discs[static_cast<size_t>(file.disc - 1)].state == DiscState::kPublished) continue;
    platform::FileStatus status;
    const auto result = platform::QueryFileStatus(file.source, status);
    if (result != platform::FileStatusResult::kOk) {
      // A source that cannot be queried counts as gone. A different size or a different
      // modification time alone is enough to count as changed.
      changed.push_back(file.source + " (gone)");
    } else if (status.size != file.size ||
               status.modifiedMicroseconds != file.modifiedMicroseconds) {
      changed.push_back(file.source + " (changed)");
    }
  }
  if (changed.empty()) return;
  // At most ten paths are printed: 13 changed files give ten lines and "and 3 more".
  constexpr size_t kShown = 10;
  console.Err() << console.PaintErr("qlxhost: warning: ", Colour::kYellow) << changed.size()
                << (changed.size() == 1 ? " source file has" : " source files have")
                << " changed since the job began; the discs keep the job's plan:\n";
  for (size_t i = 0; i < changed.size() && i < kShown; ++i)
    console.Err() << "  " << changed[i] << '\n';
  if (changed.size() > kShown) console.Err() << "  and " << changed.size() - kShown << " more\n";
  LogRecord(QLXSdk::LOG_WARN,
            std::to_string(changed.size()) + " source files changed since the job began");
}

// Sends the disc of a stopped job to the reject bin from wherever its
// state says it may be; true when it was found there.
bool ClearToRejectBin(IDravent& controller, const DiscRecord& disc, std::string& where) {
  // kToPrinter is in both sets because the disc may still be in the drive or already in the
  // printer. The drive is tried first and the printer second.
  const bool drive = disc.state == DiscState::kLoading || disc.state == DiscState::kInDrive ||
                     disc.state == DiscState::kToPrinter;
  const bool printer = disc.state == DiscState::kToPrinter || disc.state == DiscState::kInPrinter ||
                       disc.state == DiscState::kToOutput;
  where = drive ? "drive " + DriveName(disc.drive) : std::string("the printer");
  if (drive && controller.UnLoadDrive(disc.robot, disc.drive, vendor::kLocationRejectBin) == 0) {
    return true;
  }
  where = printer ? std::string("the printer") : where;
  return printer && controller.UnLoadPrinter(disc.robot, vendor::kLocationRejectBin) == 0;
}

// A disc stopped on its way to the output bin whose robot's printer is
// empty made it there.
bool ReachedOutputBin(IDravent& controller, const DiscRecord& disc) {
  RobotStatus status{};
  // Only a kToOutput disc qualifies, and only when the status read succeeds and the printer holds
  // no disc; a failed read counts as not reached.
  return disc.state == DiscState::kToOutput &&
         controller.GetRobotStatus(disc.robot, &status) == 0 && status.DiscInPrinter == 0;
}

// A disc that was in a drive or the printer when the job stopped goes to
// the reject bin and is made again; a disc not made gets a new chance.
void ClearUnfinished(const RobotSession& session, std::vector<DiscRecord>& discs,
                     JobJournal& journal, const Console& console) {
  IDravent& controller = session.Controller();
  for (DiscRecord& disc : discs) {
    // Published and waiting discs need nothing. Every other state is settled to published or
    // waiting and saved.
    if (disc.state == DiscState::kPublished || disc.state == DiscState::kWaiting) continue;
    const std::string robot = " of robot " + HandleText(disc.robot);
    std::string where;
    if (ReachedOutputBin(controller, disc)) {
      console.Err() << "qlxhost: disc " << disc.number << " reached the output bin" << robot
                    << " before the job stopped\n";
      disc.state = DiscState::kPublished;
    } else if (disc.state != DiscState::kNotMade && ClearToRejectBin(controller, disc, where)) {
      ++disc.rejects;
      console.Err() << "qlxhost: disc " << disc.number << " was left in " << where << robot
                    << "; it is in the reject bin now and will be made again\n";
      disc.state = DiscState::kWaiting;
    } else {
      if (disc.state != DiscState::kNotMade) {
        console.Err() << "qlxhost: disc " << disc.number << " is no longer in " << where << robot
                      << "; it will be made again\n";
      }
      disc.state = DiscState::kWaiting;
    }
    // Each disc is saved as soon as it is settled, so an interruption during this loop keeps the
    // discs already handled.
    journal.SaveDisc(disc);
  }
}

struct JobRun {
  std::string name;
  JobJournal* journal = nullptr;
  std::vector<DiscRecord> discs;
  std::vector<LeftOut> leftOut;
  RunSettings settings;
  RobotPath path = RobotPath::kPlatform;
  std::chrono::steady_clock::time_point start;
};

// Keeps other commands off the job's robots while it runs.
std::unique_ptr<RobotLocks> LockRobots(const std::vector<Station>& stations, bool wait,
                                       const Console& console) {
  // The locks cover exactly the stations' robots, so robots dropped for having no drive stay free
  // for other commands.
  std::vector<int32_t> robots;
  for (const Station& station : stations) robots.push_back(station.robot);
  return std::make_unique<RobotLocks>(robots, wait, console);
}

ScheduleOptions OptionsFor(const JobRun& run, const std::string& label) {
  ScheduleOptions options;
  options.burnTime = run.settings.burnTime;
  options.retries = run.settings.retries;
  options.label = label;
  // discCount is the M of "Disc N of M": all kept discs, including those published before a
  // resume.
  options.discCount = static_cast<int32_t>(run.discs.size());
  return options;
}

// Records how the job ended, prints the summary and returns the exit code.
int EndJob(const JobRun& run, bool stopped, const Console& console) {
  const Outcome outcome = OutcomeOf(run.discs);
  // Stopping takes precedence, so a stopped run is recorded as stopped even when no disc is
  // missing.
  run.journal->SetSetting("state", stopped                   ? "stopped"
                                   : outcome.notMade.empty() ? "finished"
                                                             : "ended with discs not made");
  // The time counts from the start of RunPublish, so planning and waiting for locks are included.
  const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - run.start);
  if (run.settings.json) {
    PrintSummaryJson(run.name, run.discs, run.leftOut, stopped, total, console);
  } else {
    PrintSummary(run.name, run.discs, run.leftOut, total, console);
  }
  LogRecord(QLXSdk::LOG_INFO, "job " + run.name +
                                  " ends: " + std::to_string(outcome.published.size()) + " of " +
                                  std::to_string(run.discs.size()) + " discs published" +
                                  (stopped ? ", stopped before the end" : ""));
  if (stopped) {
    // Standard output is flushed first, so the resume hint follows the summary when both streams
    // go to one terminal.
    console.Out().flush();
    console.Err() << "qlxhost: stopped; the robots hold no disc in the arm. Go on with:\n"
                  << "  qlxhost publish --resume " << run.name << '\n';
    // A stopped run exits as failed even when every disc was made.
    return kExitJobFailed;
  }
  return outcome.notMade.empty() ? kExitOk : kExitJobFailed;
}

int PublishDiscs(JobRun& run, const RobotSession& session, const std::vector<Station>& stations,
                 const Console& console, bool resuming) {
  // ClearUnfinished must run before the count, because it turns interrupted discs back into
  // waiting ones that need blanks.
  if (resuming) ClearUnfinished(session, run.discs, *run.journal, console);
  size_t needed = 0;
  // Only waiting discs need a blank. For example, a resumed job of 5 discs with 2 published needs
  // 3.
  for (const DiscRecord& disc : run.discs) needed += disc.state == DiscState::kWaiting ? 1 : 0;
  CheckBlanks(session, stations, needed);
  if (!run.settings.json) {
    console.Out() << "Publishing on " << stations.size()
                  << (stations.size() == 1 ? " robot" : " robots")
                  << (session.OnXpPath() ? " (Windows XP path: one agent per robot)" : "")
                  << ", job " << run.name << ".\n"
                  << std::flush;
  }
  std::unique_ptr<DefaultLabel> defaultLabel;
  // The default label lives until PublishDiscs returns, which is after the scheduler has finished
  // with every disc.
  if (run.settings.label.empty()) defaultLabel = std::make_unique<DefaultLabel>();
  const ScheduleOptions options =
      OptionsFor(run, defaultLabel ? defaultLabel->Path() : run.settings.label);
  // With JSON output the display stays quiet, so standard output holds only the summary. A
  // terminal gets the live view and a pipe gets plain lines.
  const DisplayMode mode = run.settings.json         ? DisplayMode::kQuiet
                           : console.OutIsTerminal() ? DisplayMode::kLive
                                                     : DisplayMode::kLines;
  PublishDisplay display(console, mode, stations, options.discCount);
  JobObserver observer(*run.journal, display);
  // "running" is saved before the scheduler starts; if the scheduler throws, EndJob is skipped and
  // the state stays "running".
  run.journal->SetSetting("state", "running");
  Scheduler(session, stations, options, observer).Run(run.discs);
  display.Finish();
  // A Ctrl+C or a failed journal write both count as stopped.
  return EndJob(run, platform::InterruptRequested() || observer.JournalFailed(), console);
}

std::map<std::string, std::string> JournalSettings(const RunSettings& settings, RobotPath path) {
  // Everything a resume needs to run the same way. Empty robots means every robot found, and an
  // empty path leaves RobotPathFrom's choice in force.
  return {{"created_ms", std::to_string(platform::NowMilliseconds())},
          {"burn_ms", std::to_string(settings.burnTime.count())},
          {"retries", std::to_string(settings.retries)},
          {"robots", JoinHandles(settings.robots)},
          {"label", settings.label},
          {"path", path == RobotPath::kXp       ? "xp"
                   : path == RobotPath::kDirect ? "direct"
                                                : ""},
          {"state", "planned"}};
}

// Settings the command line leaves open come from the journal.
void TakeJournalSettings(const JobJournal& journal, const ParsedArgs& args, JobRun& run) {
  // Only options missing from the command line are taken from the journal, so "--retries 5" on a
  // resume overrides a stored 2.
  if (!args.Has("burn-seconds")) {
    run.settings.burnTime =
        std::chrono::milliseconds(std::atoll(journal.Setting("burn_ms").c_str()));
  }
  if (!args.Has("retries")) run.settings.retries = std::atoi(journal.Setting("retries").c_str());
  if (!args.Has("robot")) run.settings.robots = SplitHandles(journal.Setting("robots"));
  if (!args.Has("label")) run.settings.label = journal.Setting("label");
  // An empty or unknown stored path leaves run.path as RobotPathFrom set it.
  if (!args.Has("xp") && !args.Has("direct")) {
    const std::string path = journal.Setting("path");
    if (path == "xp") run.path = RobotPath::kXp;
    if (path == "direct") run.path = RobotPath::kDirect;
  }
}

std::vector<OptionRule> PublishOptions() {
  // Every plan option is accepted here too, because PlanRequestFrom reads them from the same
  // arguments.
  std::vector<OptionRule> options = PlanOptions();
  options.push_back({"robot", 0, true, true});
  options.push_back({"label", 0, true, false});
  options.push_back({"burn-seconds", 0, true, false});
  options.push_back({"retries", 0, true, false});
  options.push_back({"job", 0, true, false});
  options.push_back({"resume", 0, true, false});
  options.push_back({"allow-left-out", 0, false, false});
  options.push_back({"no-wait", 0, false, false});
  options.push_back({"xp", 0, false, false});
  options.push_back({"direct", 0, false, false});
  return options;
}

// The first Ctrl+C sets a request that the job checks after each step; a second one ends the
// process with kExitJobFailed.
void CatchInterrupts() {
  platform::CatchInterrupt();
  platform::AbortOnSecondInterrupt(
      "\nqlxhost: stopping after the current step (Ctrl+C again to abort)\n", kExitJobFailed);
}

int Resume(const ParsedArgs& args, const Console& console, JobRun& run) {
  run.name = args.Value("resume");
  // The name is checked before it is used to open a journal.
  JobJournal::CheckName(run.name);
  if (!args.Positionals().empty())
    throw UsageError("--resume takes the job's plan from its journal: give no PATH");
  std::unique_ptr<JobJournal> journal = JobJournal::Open(run.name);
  run.journal = journal.get();
  run.discs = journal->Discs();
  TakeJournalSettings(*journal, args, run);
  LogRecord(QLXSdk::LOG_INFO, "job " + run.name + " resumed");
  // Changed sources are reported before any robot is touched, and they do not stop the resume.
  ReportChangedSources(journal->Files(), run.discs, console);
  size_t published = 0;
  for (const DiscRecord& disc : run.discs) published += disc.state == DiscState::kPublished ? 1 : 0;
  if (!run.settings.json) {
    console.Out() << "Resuming job " << run.name << ": " << published << " of " << run.discs.size()
                  << " discs published already.\n";
  }
  CatchInterrupts();
  // Interrupts are caught before the session opens, so a Ctrl+C during robot setup also stops
  // after the current step.
  RobotSession session(run.path);
  const std::vector<Station> stations = Stations(session, run.settings.robots);
  // The locks live until Resume returns, so they cover the whole publishing run.
  const auto locks = LockRobots(stations, run.settings.wait, console);
  return PublishDiscs(run, session, stations, console, true);
}

int StartNew(const ParsedArgs& args, const Console& console, JobRun& run) {
  if (args.Positionals().empty()) {
    throw UsageError("publish needs at least one PATH (or --resume NAME)");
  }
  // An existing journal is never overwritten: the operator must resume that job or choose another
  // name.
  run.name = args.Has("job") ? args.Value("job") : JobJournal::NewName();
  JobJournal::CheckName(run.name);
  if (platform::GetAttributes(JobJournal::PathOf(run.name)).exists) {
    throw JobError("job '" + run.name + "' exists already; go on with it with --resume " +
                   run.name + " or choose another --job name");
  }
  // Planning options are parsed before any robot is opened, so a bad option fails before any
  // setup.
  const PlanRequest request = PlanRequestFrom(args);
  // The robots are checked before the planning, which can take long.
  CatchInterrupts();
  RobotSession session(run.path);
  const std::vector<Station> stations = Stations(session, run.settings.robots);
  const PlanResult plan = RunPlan(request, console);
  WarnLeftOut(plan, console);
  // Nothing is locked or journaled yet, so refusing here leaves no job behind.
  if (!plan.leftOut.empty() && !args.Has("allow-left-out")) {
    throw JobError(
        std::to_string(plan.leftOut.size()) +
        (plan.leftOut.size() == 1 ? " file would be" : " files would be") +
        " left out of the discs; nothing was published (give --allow-left-out to publish "
        "without them)");
  }
  run.leftOut = plan.leftOut;
  std::vector<JobFile> files;
  DiscsOfPlan(plan, run.discs, files);
  if (!run.settings.json) {
    const size_t count = run.discs.size();
    console.Out() << "Planned " << count << (count == 1 ? " disc" : " discs") << " for "
                  << HumanSize(plan.TotalSize()) << " in " << plan.TotalFiles() << " files";
    // The difference is the number of empty plan discs that DiscsOfPlan dropped.
    const size_t empty = plan.discs.size() - count;
    if (empty != 0) {
      console.Out() << " (" << empty << " empty " << (empty == 1 ? "disc" : "discs")
                    << " of the plan skipped)";
    }
    console.Out() << ".\n";
  }
  // Locks are taken after planning, so a long plan holds no robot. The journal is created only
  // once the locks are held.
  const auto locks = LockRobots(stations, run.settings.wait, console);
  std::unique_ptr<JobJournal> journal =
      JobJournal::Create(run.name, JournalSettings(run.settings, run.path), run.discs, files);
  run.journal = journal.get();
  LogRecord(QLXSdk::LOG_INFO,
            "job " + run.name + " starts: " + std::to_string(run.discs.size()) + " discs");
  return PublishDiscs(run, session, stations, console, false);
}

int RunPublish(const ParsedArgs& args, const Console& console) {
  JobRun run;
  run.start = std::chrono::steady_clock::now();
  run.settings = SettingsFrom(args);
  run.path = RobotPathFrom(args);
  // This check runs after SettingsFrom, so a bad --retries or --label is reported first.
  if (args.Has("resume") && args.Has("job")) throw UsageError("give --job or --resume, not both");
  LogRecord(QLXSdk::LOG_INFO, "command: " + CommandLine("publish", args, PublishOptions()));
  try {
    // Job errors are logged and then rethrown for the caller to report; other exceptions pass
    // through without being logged here.
    return args.Has("resume") ? Resume(args, console, run) : StartNew(args, console, run);
  } catch (const JobError& error) {
    LogRecord(QLXSdk::LOG_ERROR, error.what());
    throw;
  }
}

}  // namespace

// Registers publish with its help text, its option rules and RunPublish as the entry point.
Command PublishCommand() {
  Command command;
  command.name = "publish";
  command.summary = "plan discs and publish them on the robots";
  command.help =
      "Usage: qlxhost publish PATH... --disc TYPE [options]\n"
      "       qlxhost publish --resume NAME [options]\n"
      "\n"
      "The main job: plans the discs as 'qlxhost plan' does, then publishes them\n"
      "on every drive of the robots at once: a blank from the input bin into a\n"
      "drive, the burn (simulated: a wait), the drive to the printer, the label\n"
      "\"Disc N of M\", the printer to the output bin. A failed step sends the disc\n"
      "to the reject bin and the disc is made again on another drive; a drive that\n"
      "fails twice in a row leaves the job, and a robot out of blanks or output\n"
      "room stops taking discs. Exit code 0 only when every disc was published.\n"
      "\n"
      "Every job keeps a journal in the Jobs folder next to qlxhost; an\n"
      "interrupted job goes on with --resume NAME ('qlxhost jobs' lists them).\n"
      "Ctrl+C stops after the current step; a second Ctrl+C aborts at once.\n"
      "\n"
      "Options:\n"
      "  --disc TYPE, --size BYTES, --sort ORDER, --split N, --every-disc PATH,\n"
      "  --target PREFIX      as for 'qlxhost plan'\n"
      "  --robot HANDLE       publish on this robot (repeatable; default: all found;\n"
      "                       needed on the Windows XP path)\n"
      "  --label FILE         label template printed with the disc's name merged in\n"
      "  --burn-seconds S     simulated burn time per disc (0 to 3600, default 0.2)\n"
      "  --retries N          further attempts per disc after a failure (0 to 100,\n"
      "                       default 2)\n"
      "  --job NAME           name of the job's journal (default: job-DATE-TIME)\n"
      "  --resume NAME        go on with an interrupted job (no PATH)\n"
      "  --allow-left-out     publish even when files fit on no disc (else exit 1)\n"
      "  --no-wait            exit 1 when another command uses a robot (else wait)\n"
      "  --xp, --direct       robot library path, as for 'qlxhost robot'\n"
      "  --json               print the summary as JSON\n";
  command.options = PublishOptions();
  command.run = RunPublish;
  return command;
}

}  // namespace qlx::host
