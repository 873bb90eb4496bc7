#pragma once
// The one table of disc types: their names, the keys of "assign_disc.ini"
// and the default capacities, and the reading of that file. The plug-in and
// the reference host both use it, so that the host shows the capacity the
// plug-in works with.
#include <cstdint>
#include <string>
#include <vector>

struct DiscTypeRow {
  const char* name;  // as the command line writes it: "CD", "DVD" ...
  const char* key;   // of "assign_disc.ini"
  uint64_t defaultMiB;
};

// In DiscType order: CD (1) first, BD128 (7) last.
constexpr DiscTypeRow kDiscTypes[] = {
    {"CD", "CD_MaxMB", 690},         {"DVD", "DVD_MaxMB", 4403},    {"DVDDL", "DVDDL_MaxMB", 7987},
    {"BD25", "BD25_MaxMB", 22528},   {"BD50", "BD50_MaxMB", 45056}, {"BD100", "BD100_MaxMB", 94924},
    {"BD128", "BD128_MaxMB", 121344}};
constexpr int32_t kDiscTypeCount = sizeof(kDiscTypes) / sizeof(kDiscTypes[0]);

// Largest MiB count whose byte count still fits 64 bits.
constexpr uint64_t kMaxDiscMiB = UINT64_MAX >> 20;

struct DiscCapacities {
  uint64_t mebibytes[kDiscTypeCount];
  // What was wrong with the file, one text each: a value too large for a
  // byte count (its default applies, later keys are still read), or the
  // dependency's failure ("Exception; " and its text; the failing key and
  // every later one keep their defaults).
  std::vector<std::string> problems;

  // Bytes per disc of `discType`; 0 when the value is not a disc type.
  uint64_t Bytes(int32_t discType) const;
};

// The defaults, overridden by the keys of the file at `configPath` when it
// exists. Only memory exhaustion leaves as an exception.
DiscCapacities ReadDiscCapacities(const std::string& configPath);
