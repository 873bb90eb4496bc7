// The reference host reads disc capacities with the plug-in's own table and
// reading of "assign_disc.ini": for every file, each type's capacity is the
// one the plug-in computes next to the same file, and what the file has
// wrong reaches the host's console.
#include <gtest/gtest.h>

#include <sstream>

#include "PartivoTestSupport.h"
#include "host/DiscTypes.h"

using namespace partivo_test;

TEST(HostDiscTypes, CapacitiesAreThePluginsAndProblemsAreShown) {
  const struct {
    const char* ini;
    uint64_t cd;          // bytes of type 1
    const char* warning;  // part of the one warning line, or null for none
  } cases[] = {
      {"CD_MaxMB=700\n", 700 * kMiB, nullptr},
      {"CD_MaxMB = 0x100000000000\n", 690 * kMiB, "CD_MaxMB = 17592186044416 MiB does not fit"},
      {"DVD_MaxMB=abc\nCD_MaxMB=700\n", 700 * kMiB, "Not a valid unsigned integer"},
      {"BD25_MaxMB=0x\n", 690 * kMiB, "Not a valid hexadecimal integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    TempDir dir;
    const ProbeCapacities plugin = RunProbeCaps(PlaceProbeHost(dir, std::string(c.ini)));
    std::ostringstream warnings;
    for (int32_t type = 1; type <= 7; ++type) {
      EXPECT_EQ(qlx::host::DiscCapacity(type, dir.Path() + "/", warnings), plugin.bytes.at(type))
          << type;
    }
    EXPECT_EQ(qlx::host::DiscCapacity(1, dir.Path() + "/", warnings), c.cd);
    const std::string shown = warnings.str();
    if (c.warning) {
      EXPECT_NE(shown.find(c.warning), std::string::npos) << shown;
      EXPECT_NE(shown.find(dir / "assign_disc.ini"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown, "");
    }
  }
}
