#pragma once
// A timing loop of our own: an operation against its floor, measured in
// alternating short blocks within one run so that load from elsewhere on the
// machine falls on both alike. The lower quartile of each side's blocks
// counts: under Wine the best block of a one-operation block swings with a
// single lucky operation, so the best blocks are shown for information only.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace qlx::bench {

struct Comparison {
  double floorNs = 0;     // best block, per operation
  double measuredNs = 0;  // best block, per operation
  double quartileFloorNs = 0;
  double quartileMeasuredNs = 0;
  bool failed = false;  // an operation reported failure: the figures mean nothing
  double Ratio() const { return floorNs > 0 ? measuredNs / floorNs : 0; }
  double QuartileRatio() const {
    return quartileFloorNs > 0 ? quartileMeasuredNs / quartileFloorNs : 0;
  }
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

// The value below which `fraction` of `values` lie.
inline double Quantile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * (values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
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
  result.quartileFloorNs = Quantile(floors, 0.25);
  result.quartileMeasuredNs = Quantile(measures, 0.25);
  return result;
}

}  // namespace qlx::bench
