// qlxhost publish of 40 discs on the robot simulator with burn 200 ms,
// move 10 ms and print 50 ms, on 2 robots x 2 drives, 1 x 4 and 4 x 1, on
// the direct path and the Windows XP path, against the physical bound of
// the same settings computed in the same run. Goal: the job's discs per
// second at least 0.9 of the bound's.
//
// The bound: each disc holds a drive for its load move, its burn and its
// move to the printer (2 move + burn), the robot's printer from the move in
// to the move out (2 move + print), and the robot's arm for three moves.
// A robot given n discs on d drives therefore needs at least
//   ceil(n / d) * (2 move + burn) + print + move  (its drives, then the last
//                                                  disc's print and unload)
//   move + burn + n * (2 move + print)             (its printer, which waits
//                                                  for the first burn)
//   3 n move                                       (its arm)
// and the job the largest of these over the robots, with the discs shared
// out so that this largest is smallest (one at a time to the robot whose
// need grows least). The job's time is the span from the first disc's start
// to the last disc's end as qlxhost reports them.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kDiscs = 40;
constexpr double kBurnMs = 200;
constexpr double kMoveMs = 10;
constexpr double kPrintMs = 50;

double RobotNeedMs(int discs, int drives) {
  if (discs == 0) return 0;
  const double drivesMs =
      ((discs + drives - 1) / drives) * (2 * kMoveMs + kBurnMs) + kPrintMs + kMoveMs;
  const double printerMs = kMoveMs + kBurnMs + discs * (2 * kMoveMs + kPrintMs);
  const double armMs = 3 * discs * kMoveMs;
  return std::max({drivesMs, printerMs, armMs});
}

double BoundMs(int robots, int drives) {
  std::vector<int> share(static_cast<size_t>(robots), 0);
  for (int disc = 0; disc < kDiscs; ++disc) {
    auto best = std::min_element(share.begin(), share.end(), [&](int a, int b) {
      return RobotNeedMs(a + 1, drives) < RobotNeedMs(b + 1, drives);
    });
    ++*best;
  }
  double bound = 0;
  for (int n : share) bound = std::max(bound, RobotNeedMs(n, drives));
  return bound;
}

// A program folder of copies of the built binaries, and a job of one small
// file per disc.
struct Station {
  Station() {
    char pattern[] = "/tmp/qlxhost-bench-XXXXXX";
    folder = mkdtemp(pattern);
    for (const auto& entry : fs::directory_iterator(QLX_BIN_DIR)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    fs::create_directories(folder / "job");
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);  // private: the robot locks live there
    for (int i = 0; i < kDiscs; ++i) {
      std::ofstream(folder / "job" / ("file" + std::to_string(100 + i) + ".bin"))
          << std::string(60 * 1024, 'x');
    }
  }
  ~Station() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
  fs::path folder;
};

Station& TheStation() {
  static Station station;
  return station;
}

// Runs the job and returns its span in milliseconds (0 when it failed).
double PublishMs(int robots, int drives, bool xp, int run) {
  Station& station = TheStation();
  setenv("QLX_SIM_ROBOTS", std::to_string(robots).c_str(), 1);
  setenv("QLX_SIM_DRIVES", std::to_string(drives).c_str(), 1);
  setenv("QLX_SIM_MOVE_MS", "10", 1);
  setenv("QLX_SIM_PRINT_MS", "50", 1);
  setenv("QLX_SIM_STATE", "", 1);
  setenv("XDG_RUNTIME_DIR", (station.folder / "run").c_str(), 1);
  std::string command = "'" + (station.folder / "qlxhost").string() + "' publish '" +
                        (station.folder / "job").string() +
                        "' --size 100KiB --burn-seconds 0.2 --json --job bench" +
                        std::to_string(run) + (xp ? " --xp" : " --direct");
  for (int robot = 1; xp && robot <= robots; ++robot) {
    command += " --robot " + std::to_string(robot << 16);
  }
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  std::string out;
  char buffer[4096];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (pclose(pipe) != 0) return 0;
  Poco::JSON::Parser parser;
  auto published = parser.parse(out).extract<Poco::JSON::Object::Ptr>()->getArray("published");
  if (published->size() != kDiscs) return 0;
  int64_t first = std::numeric_limits<int64_t>::max();
  int64_t last = 0;
  for (unsigned i = 0; i < published->size(); ++i) {
    first = std::min(first, published->getObject(i)->getValue<int64_t>("start"));
    last = std::max(last, published->getObject(i)->getValue<int64_t>("end"));
  }
  return static_cast<double>(last - first);
}

void BM_Publish40Discs(benchmark::State& state) {
  const int robots = static_cast<int>(state.range(0));
  const int drives = static_cast<int>(state.range(1));
  const bool xp = state.range(2) != 0;
  static int runs = 0;
  const double boundMs = BoundMs(robots, drives);
  double jobMs = 0;
  for (auto _ : state) {
    jobMs = PublishMs(robots, drives, xp, ++runs);
    if (jobMs <= 0) {
      state.SkipWithError("the job failed");
      return;
    }
    state.SetIterationTime(jobMs / 1000.0);
  }
  state.counters["discs_per_s"] = kDiscs * 1000.0 / jobMs;
  state.counters["bound_discs_per_s"] = kDiscs * 1000.0 / boundMs;
  state.counters["ratio_to_bound"] = boundMs / jobMs;
  state.SetLabel(std::to_string(robots) + " robots x " + std::to_string(drives) + " drives, " +
                 (xp ? "Windows XP path" : "direct path") + "; goal: ratio >= 0.9");
}

BENCHMARK(BM_Publish40Discs)
    ->ArgNames({"robots", "drives", "xp"})
    ->Args({2, 2, 0})
    ->Args({1, 4, 0})
    ->Args({4, 1, 0})
    ->Args({2, 2, 1})
    ->Args({1, 4, 1})
    ->Args({4, 1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
