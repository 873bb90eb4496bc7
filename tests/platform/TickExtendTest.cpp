// The 64-bit tick count that 32-bit Windows binaries build from the 32-bit
// one (Windows XP lacks GetTickCount64).
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/win32/xp/TickExtend.h"

namespace {

// Each case gives the stored 64-bit value before the call, the 32-bit reading, the expected result
// and the stored value after it.
TEST(TickExtend, CarriesWrapsForwardAndNeverMovesBack) {
  constexpr uint64_t kWrap = uint64_t{1} << 32;
  const struct {
    const char* what;
    uint64_t last;
    uint32_t now;
    uint64_t returned;
    // Differs from returned only for a stale reading: with kWrap+0x100 stored and 0xFFFFFF00 read,
    // the call returns kWrap-0x100 and the stored value stays.
    uint64_t lastAfter;
  } cases[] = {
      {"first reading", 0, 5000, 5000, 5000},
      {"first reading late in a period", 0, 0xF0000000u, 0xF0000000u, 0xF0000000u},
      {"later in the same period", 5000, 9000, 9000, 9000},
      {"across the wrap", 0xFFFFFF00u, 0x100u, kWrap + 0x100u, kWrap + 0x100u},
      {"second wrap", 2 * kWrap - 10, 20, 2 * kWrap + 20, 2 * kWrap + 20},
      {"stale reading just before the last value", kWrap + 0x100u, 0xFFFFFF00u, kWrap - 0x100u,
       kWrap + 0x100u},
      {"same reading twice", 7000, 7000, 7000, 7000},
  };
  for (const auto& c : cases) {
    // Declared volatile so that &last matches the function's parameter; each case starts afresh.
    volatile uint64_t last = c.last;
    EXPECT_EQ(qlx_extend_ticks(&last, c.now), c.returned) << c.what;
    EXPECT_EQ(last, c.lastAfter) << c.what;
  }
}

}  // namespace
