#include "host/Scheduler.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/Text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "vendor/PTRobotApi.h"

namespace qlx::host {

namespace {

struct StateName {
  DiscState state;
  const char* name;
};
constexpr StateName kStateNames[] = {
    {DiscState::kWaiting, "waiting"},      {DiscState::kLoading, "loading"},
    {DiscState::kInDrive, "in drive"},     {DiscState::kToPrinter, "to printer"},
    {DiscState::kInPrinter, "in printer"}, {DiscState::kToOutput, "to output bin"},
    {DiscState::kPublished, "published"},  {DiscState::kNotMade, "not made"}};

// A drive failing this many discs in a row is taken out of the job.
constexpr int kDriveFailuresInRow = 2;
// How often an idle drive looks again for work or an interrupt.
constexpr auto kIdlePoll = std::chrono::milliseconds(50);
constexpr size_t kMaxDrivesPerRobot = 10;

struct DriveUnit;

struct RobotUnit {
  Station station;
  std::mutex arm;  // one move at a time
  // The printer is taken from the move in to the move out; a drive hands
  // the disc in it to the printer loop. Guarded by Impl::mutex.
  bool printerBusy = false;
  DiscRecord* toPrint = nullptr;
  DriveUnit* printedFor = nullptr;
  bool takingDiscs = true;
  int underWay = 0;  // discs in its drives or printer
  int taken = 0;     // discs its drives took
};

struct DriveUnit {
  RobotUnit* robot = nullptr;
  int32_t drive = 0;
  int failuresInRow = 0;
  bool out = false;
  bool idle = false;  // waiting in Take for a disc
};

// Where a disc is when one of its steps fails.
enum class Where { kNowhere, kDrive, kPrinter };

// What a failure says about the robot beyond the drive and the disc.
enum class Blame { kDrive, kInputBin, kOutputBin };

}  // namespace

const char* DiscStateName(DiscState state) {
  for (const auto& row : kStateNames) {
    if (row.state == state) return row.name;
  }
  return "?";
}

bool DiscStateByName(const std::string& name, DiscState& state) {
  for (const auto& row : kStateNames) {
    if (name == row.name) {
      state = row.state;
      return true;
    }
  }
  return false;
}

struct Scheduler::Impl {
  Impl(const RobotSession& session, const std::vector<Station>& stations,
       const ScheduleOptions& options, PublishObserver& observer)
      : session(session), options(options), observer(observer) {
    for (const Station& station : stations) {
      robots.push_back(std::make_unique<RobotUnit>());
      robots.back()->station = station;
    }
    // Drives in turn over the robots: the first drive of each robot, then
    // the second..., the order in which idle drives take discs.
    for (size_t slot = 0; slot < kMaxDrivesPerRobot; ++slot) {
      for (auto& robot : robots) {
        if (slot < robot->station.drives.size()) {
          drives.push_back({robot.get(), robot->station.drives[slot]});
        }
      }
    }
  }

  void Run(std::vector<DiscRecord>& discs) {
    for (DiscRecord& disc : discs) {
      if (disc.state == DiscState::kWaiting) waiting.push_back(&disc);
    }
    // Every drive counts as idle from the start, so the first discs go by
    // the drives' order whichever thread runs first.
    for (DriveUnit& drive : drives) drive.idle = true;
    std::vector<std::thread> printers;
    for (auto& robot : robots) printers.emplace_back([this, &robot] { PrinterLoop(*robot); });
    std::vector<std::thread> threads;
    for (DriveUnit& drive : drives) threads.emplace_back([this, &drive] { DriveLoop(drive); });
    for (auto& thread : threads) thread.join();
    {
      std::lock_guard<std::mutex> lock(mutex);
      drivesDone = true;
      changed.notify_all();
    }
    for (auto& thread : printers) thread.join();
    if (Stopping()) return;
    for (DiscRecord* disc : waiting) {
      disc->state = DiscState::kNotMade;
      Changed(*disc);
    }
  }

  // A drive takes the next disc as soon as its disc is in the printer.
  void DriveLoop(DriveUnit& unit) {
    while (DiscRecord* disc = Take(unit)) {
      if (!Guarded(unit, [&] { return DriveSteps(*disc, unit); })) Finish(*disc, unit, false);
    }
    changed.notify_all();
  }

  // The robot's printer works on the disc its drives hand over, one at a time.
  void PrinterLoop(RobotUnit& robot) {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return robot.toPrint != nullptr || drivesDone; });
      if (robot.toPrint == nullptr) return;
      DiscRecord& disc = *robot.toPrint;
      DriveUnit& unit = *robot.printedFor;
      robot.toPrint = nullptr;
      lock.unlock();
      const bool published = Guarded(unit, [&] { return PrinterSteps(disc, unit); });
      lock.lock();
      robot.printerBusy = false;
      changed.notify_all();
      lock.unlock();
      Finish(disc, unit, published);
    }
  }

  // Runs steps whose failure to even report (out of memory, say) must not
  // end the process: the drive leaves the job instead.
  template <typename Steps>
  bool Guarded(DriveUnit& unit, Steps steps) {
    try {
      return steps();
    } catch (const std::exception& error) {
      std::lock_guard<std::mutex> lock(mutex);
      TakeOut(unit, error.what());
      return false;
    }
  }

  void Finish(DiscRecord& disc, DriveUnit& unit, bool published) {
    std::lock_guard<std::mutex> lock(mutex);
    --inFlight;
    --unit.robot->underWay;
    if (published) unit.failuresInRow = 0;
    if (!published) Requeue(disc, unit);
    changed.notify_all();
  }

  // The next disc for `unit`, or null when it has no more work. Among the
  // idle drives that could take a disc, the one of the robot with the
  // fewest discs under way (then taken) goes first, so discs spread over
  // the robots.
  DiscRecord* Take(DriveUnit& unit) {
    std::unique_lock<std::mutex> lock(mutex);
    unit.idle = true;
    for (;;) {
      if (Stopping() || !Active(unit) || (waiting.empty() && inFlight == 0) || !AnyDriveActive()) {
        unit.idle = false;
        return nullptr;
      }
      const auto disc = Candidate(unit);
      if (disc != waiting.end() && BestIdleDrive() == &unit) {
        DiscRecord* taken = *disc;
        waiting.erase(disc);
        ++inFlight;
        ++unit.robot->underWay;
        ++unit.robot->taken;
        unit.idle = false;
        changed.notify_all();
        return taken;
      }
      changed.wait_for(lock, kIdlePoll);
    }
  }

  // The first waiting disc `unit` may take: a disc that failed on this drive
  // goes to another one when any can take it.
  std::deque<DiscRecord*>::iterator Candidate(const DriveUnit& unit) {
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (failedOn[*it] != unit.drive || !OtherDriveActive(unit)) return it;
    }
    return waiting.end();
  }

  // Whether `a` should take a disc before `b`: fewer discs under way, then
  // fewer taken so far, so the robots share the work however threads run.
  static bool Fewer(const RobotUnit& a, const RobotUnit& b) {
    if (a.underWay != b.underWay) return a.underWay < b.underWay;
    return a.taken < b.taken;
  }

  const DriveUnit* BestIdleDrive() {
    const DriveUnit* best = nullptr;
    for (const DriveUnit& unit : drives) {
      if (!unit.idle || !Active(unit) || Candidate(unit) == waiting.end()) continue;
      if (best == nullptr || Fewer(*unit.robot, *best->robot)) best = &unit;
    }
    return best;
  }

  bool Active(const DriveUnit& unit) const { return !unit.out && unit.robot->takingDiscs; }
  bool AnyDriveActive() const {
    for (const DriveUnit& unit : drives)
      if (Active(unit)) return true;
    return false;
  }
  bool OtherDriveActive(const DriveUnit& self) const {
    for (const DriveUnit& unit : drives)
      if (&unit != &self && Active(unit)) return true;
    return false;
  }

  // A disc that was not published: back to the queue, or not made once its
  // retries are used up. Called under the mutex.
  void Requeue(DiscRecord& disc, const DriveUnit& unit) {
    if (disc.state != DiscState::kWaiting) return;  // interrupted with the disc under way
    if (failures[&disc] > options.retries) {
      disc.state = DiscState::kNotMade;
      Changed(disc);
      return;
    }
    failedOn[&disc] = unit.drive;
    waiting.push_front(&disc);
  }

  // Load, burn and the move to the printer; true when the disc is in the
  // printer and handed to the robot's printer loop.
  bool DriveSteps(DiscRecord& disc, DriveUnit& unit) {
    RobotUnit& robot = *unit.robot;
    const int32_t r = robot.station.robot;
    const int32_t d = unit.drive;
    IDravent& controller = session.Controller();
    disc.robot = r;
    disc.drive = d;
    disc.startMs = platform::NowMilliseconds();
    disc.endMs = 0;
    Step(disc, d, "load");
    SetState(disc, DiscState::kLoading);
    uint32_t result =
        Move(robot, [&] { return controller.LoadDrive(r, d, vendor::kLocationInputBin, 0); });
    if (result != 0) {
      return Fail(disc, unit, Where::kNowhere, "cannot load a blank disc into the drive", result);
    }
    SetState(disc, DiscState::kInDrive);
    Step(disc, d, "burn");
    if (!Burn()) return false;
    Step(disc, d, "wait for printer");
    TakePrinter(robot);
    PrinterHold hold{*this, robot};
    Step(disc, d, "to printer");
    SetState(disc, DiscState::kToPrinter);
    result = Move(robot, [&] { return controller.LoadPrinterFromDrive(r, d); });
    if (result != 0) {
      return Fail(disc, unit, Where::kDrive, "cannot move the disc from the drive to the printer",
                  result);
    }
    SetState(disc, DiscState::kInPrinter);
    std::lock_guard<std::mutex> lock(mutex);
    hold.handedOver = true;
    robot.toPrint = &disc;
    robot.printedFor = &unit;
    changed.notify_all();
    return true;
  }

  // Gives the printer back when a drive's steps end without handing their
  // disc to the printer loop (which then gives it back itself).
  struct PrinterHold {
    Impl& impl;
    RobotUnit& robot;
    bool handedOver = false;
    ~PrinterHold() {
      if (!handedOver) impl.ReleasePrinter(robot);
    }
  };

  void TakePrinter(RobotUnit& robot) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !robot.printerBusy; });
    robot.printerBusy = true;
  }
  void ReleasePrinter(RobotUnit& robot) {
    std::lock_guard<std::mutex> lock(mutex);
    robot.printerBusy = false;
    changed.notify_all();
  }

  // The label and the move to the output bin; true when the disc is published.
  bool PrinterSteps(DiscRecord& disc, DriveUnit& unit) {
    RobotUnit& robot = *unit.robot;
    const int32_t r = robot.station.robot;
    Step(disc, unit.drive, "print");
    uint32_t result = Print(disc, r);
    if (result != 0) return Fail(disc, unit, Where::kPrinter, "cannot print the label", result);
    Step(disc, unit.drive, "output");
    SetState(disc, DiscState::kToOutput);
    result = Move(
        robot, [&] { return session.Controller().UnLoadPrinter(r, vendor::kLocationOutputBin); });
    if (result != 0) {
      return Fail(disc, unit, Where::kPrinter, "cannot move the disc to the output bin", result);
    }
    disc.endMs = platform::NowMilliseconds();
    SetState(disc, DiscState::kPublished);
    return true;
  }

  uint32_t Print(const DiscRecord& disc, int32_t robot) {
    IDravent& controller = session.Controller();
    const std::string name = DiscName(disc);
    uint32_t result = controller.AddMergeFields(robot, ToUtf16(name).c_str());
    if (result != 0) return result;
    return controller.PrintFileWithMerge2(robot, ToUtf16(options.label).c_str(), 1);
  }

  template <typename Call>
  static uint32_t Move(RobotUnit& robot, Call call) {
    std::lock_guard<std::mutex> arm(robot.arm);
    return call();
  }

  // The simulated burn: a wait that an interrupt cuts short (false).
  bool Burn() const {
    const auto end = std::chrono::steady_clock::now() + options.burnTime;
    while (std::chrono::steady_clock::now() < end) {
      if (Stopping()) return false;
      const auto left = end - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kIdlePoll));
    }
    return !Stopping();
  }

  // A failed step: the disc goes to the reject bin, the robot, drive and
  // disc are blamed as the failure shows. Returns false (not published).
  bool Fail(DiscRecord& disc, DriveUnit& unit, Where where, const std::string& what,
            uint32_t result) {
    RobotUnit& robot = *unit.robot;
    const int32_t r = robot.station.robot;
    disc.lastError = what + " (drive " + DriveName(unit.drive) + " of robot " + HandleText(r) +
                     "): " + session.ErrorText(result, r);
    Problem(DiscName(disc) + ": " + disc.lastError);
    const bool cleared = where == Where::kNowhere || Reject(disc, unit, where);
    const Blame blame = Blamed(robot, where, what);
    std::lock_guard<std::mutex> lock(mutex);
    if (blame == Blame::kInputBin) {
      StopRobot(robot, "its input bin has no blank disc left");
    } else if (blame == Blame::kOutputBin) {
      StopRobot(robot, "its output bin takes no more discs");
    } else if (++unit.failuresInRow >= kDriveFailuresInRow) {
      TakeOut(unit, "failed twice in a row");
    }
    if (!cleared && where == Where::kPrinter) StopRobot(robot, "a disc is stuck in its printer");
    if (!cleared && where == Where::kDrive) TakeOut(unit, "a disc is stuck in it");
    if (blame != Blame::kInputBin) ++failures[&disc];
    disc.state = DiscState::kWaiting;
    Changed(disc);
    return false;
  }

  Blame Blamed(RobotUnit& robot, Where where, const std::string& what) {
    if (where == Where::kNowhere) {
      RobotStatus status{};
      const uint32_t result = session.Controller().GetRobotStatus(robot.station.robot, &status);
      if (result == 0 && status.InputBinCount <= 0) return Blame::kInputBin;
    }
    if (what == "cannot move the disc to the output bin") return Blame::kOutputBin;
    return Blame::kDrive;
  }

  // Moves the disc to the reject bin (the output bin on a robot without
  // one); false when it stays where it is.
  bool Reject(DiscRecord& disc, DriveUnit& unit, Where where) {
    RobotUnit& robot = *unit.robot;
    const int32_t r = robot.station.robot;
    const int32_t bin =
        robot.station.hasRejectBin ? vendor::kLocationRejectBin : vendor::kLocationOutputBin;
    IDravent& controller = session.Controller();
    Step(disc, unit.drive, "reject");
    const uint32_t result = Move(robot, [&] {
      return where == Where::kDrive ? controller.UnLoadDrive(r, unit.drive, bin)
                                    : controller.UnLoadPrinter(r, bin);
    });
    if (result != 0) {
      Problem(DiscName(disc) + ": cannot clear it to the " +
              (robot.station.hasRejectBin ? "reject" : "output") + " bin of robot " +
              HandleText(r) + ": " + session.ErrorText(result, r));
      return false;
    }
    if (robot.station.hasRejectBin) {
      ++disc.rejects;
    } else {
      Problem(DiscName(disc) + " is faulty and lies in the output bin of robot " + HandleText(r) +
              " (it has no reject bin): take it out");
    }
    return true;
  }

  // Called under the mutex.
  void StopRobot(RobotUnit& robot, const std::string& why) {
    if (!robot.takingDiscs) return;
    robot.takingDiscs = false;
    Problem("robot " + HandleText(robot.station.robot) + " takes no more discs: " + why);
  }
  void TakeOut(DriveUnit& unit, const std::string& why) {
    if (unit.out) return;
    unit.out = true;
    Problem("drive " + DriveName(unit.drive) + " of robot " +
            HandleText(unit.robot->station.robot) + " is taken out of the job: " + why);
  }

  // An interrupt, or the observer asking to stop (its journal failing).
  bool Stopping() const { return platform::InterruptRequested() || observer.WantsStop(); }

  std::string DiscName(const DiscRecord& disc) const {
    return "Disc " + std::to_string(disc.number) + " of " + std::to_string(options.discCount);
  }

  void SetState(DiscRecord& disc, DiscState state) {
    disc.state = state;
    Changed(disc);
  }
  void Changed(const DiscRecord& disc) {
    std::lock_guard<std::mutex> lock(observerMutex);
    observer.OnDiscChanged(disc);
  }
  void Step(const DiscRecord& disc, int32_t drive, const char* step) {
    std::lock_guard<std::mutex> lock(observerMutex);
    observer.OnStep(disc, drive, step);
  }
  void Problem(const std::string& text) {
    std::lock_guard<std::mutex> lock(observerMutex);
    observer.OnProblem(text);
  }

  const RobotSession& session;
  const ScheduleOptions& options;
  PublishObserver& observer;
  std::vector<std::unique_ptr<RobotUnit>> robots;
  std::vector<DriveUnit> drives;

  std::mutex mutex;  // the queue, the counts and the robots' and drives' flags
  std::condition_variable changed;
  std::deque<DiscRecord*> waiting;
  int inFlight = 0;
  bool drivesDone = false;  // the printer loops end
  std::map<const DiscRecord*, int32_t> failures;
  std::map<const DiscRecord*, int32_t> failedOn;
  std::mutex observerMutex;  // one observer call at a time; taken after `mutex`
};

Scheduler::Scheduler(const RobotSession& session, std::vector<Station> stations,
                     ScheduleOptions options, PublishObserver& observer)
    : session_(session),
      stations_(std::move(stations)),
      options_(std::move(options)),
      observer_(observer) {}

void Scheduler::Run(std::vector<DiscRecord>& discs) {
  Impl impl(session_, stations_, options_, observer_);
  impl.Run(discs);
}

}  // namespace qlx::host
