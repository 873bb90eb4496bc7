#pragma once
// A timing loop of our own: an operation against its floor, measured in
// alternating blocks within one run so that load from elsewhere on the
// machine falls on both alike. The best block of each counts (the least
// disturbed), and the median block is kept for information.
#include <algorithm>
#include <chrono>
#include <vector>

namespace qlx::bench {

struct Comparison {
  double floorNs = 0;     // best block, per operation
  double measuredNs = 0;  // best block, per operation
  double medianFloorNs = 0;
  double medianMeasuredNs = 0;
  bool failed = false;  // an operation reported failure: the figures mean nothing
  double Ratio() const { return floorNs > 0 ? measuredNs / floorNs : 0; }
  double MedianRatio() const { return medianFloorNs > 0 ? medianMeasuredNs / medianFloorNs : 0; }
};

// Nanoseconds per operation of one block of `count` runs of `operation`;
// `failed` is set when one of them returns false.
template <typename Operation>
double BlockNanoseconds(Operation& operation, int count, bool& failed) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) failed = !operation() || failed;
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / count;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// `rounds` rounds of one block of `block` floor operations, then one of
// measured operations; one warm-up round is not counted.
template <typename Floor, typename Measured>
Comparison CompareWithFloor(int rounds, int block, Floor floor, Measured measured) {
  Comparison result;
  BlockNanoseconds(floor, block, result.failed);
  BlockNanoseconds(measured, block, result.failed);
  std::vector<double> floors, measures;
  for (int round = 0; round < rounds && !result.failed; ++round) {
    floors.push_back(BlockNanoseconds(floor, block, result.failed));
    measures.push_back(BlockNanoseconds(measured, block, result.failed));
  }
  if (floors.empty()) return result;
  result.floorNs = *std::min_element(floors.begin(), floors.end());
  result.measuredNs = *std::min_element(measures.begin(), measures.end());
  result.medianFloorNs = Median(floors);
  result.medianMeasuredNs = Median(measures);
  return result;
}

}  // namespace qlx::bench
