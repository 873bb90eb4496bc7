// The process's use of the system as the platform layer counts it: each
// count follows a change the test makes itself, so that a count the system
// cannot give (always 0, say) fails here rather than passing every
// before-and-after comparison elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/file_lock.h"
#include "platform/process_usage.h"
#include "tests/support/TempFolder.h"

namespace pf = qlx::platform;

TEST(ProcessUsage, ThreadCountFollowsAThreadFromStartToEnd) {
  const uint32_t before = pf::ProcessThreadCount();
  ASSERT_GE(before, 1u);
  std::promise<void> release;
  std::thread waiting([done = release.get_future()]() mutable { done.wait(); });
  EXPECT_EQ(pf::ProcessThreadCount(), before + 1);
  release.set_value();
  waiting.join();
  EXPECT_EQ(pf::ProcessThreadCount(), before);
}

// A file lock holds the file open while it lives.
TEST(ProcessUsage, HandleCountFollowsAnOpenFile) {
  qlx::testsupport::TempFolder folder("usage-");
  const uint32_t before = pf::ProcessHandleCount();
  ASSERT_GE(before, 1u);
  {
    pf::FileLock lock;
    ASSERT_EQ(lock.TryLock(folder.File("held"), true), pf::LockResult::kLocked);
    EXPECT_EQ(pf::ProcessHandleCount(), before + 1);
  }
  EXPECT_EQ(pf::ProcessHandleCount(), before);
}

TEST(ProcessUsage, CpuSecondsGrowWithWork) {
  const double before = pf::ProcessCpuSeconds();
  // Busy until the count has grown by 50 ms of processor time, or for a
  // generous while on a loaded machine.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  volatile uint64_t sum = 0;
  while (pf::ProcessCpuSeconds() < before + 0.05 && std::chrono::steady_clock::now() < giveUp)
    for (int i = 0; i < 100000; ++i) sum = sum + static_cast<uint64_t>(i);
  EXPECT_GE(pf::ProcessCpuSeconds(), before + 0.05);
}
