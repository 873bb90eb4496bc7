#pragma once
// What the calling process uses of the system right now: processor time,
// threads and open handles. For checks that repeated work leaves nothing
// behind and that an idle process stays idle.
#include <cstdint>

namespace qlx::platform {

// Processor time used so far by all threads of the process, in seconds.
double ProcessCpuSeconds();

// Threads of the process that have not ended yet, the calling one included.
uint32_t ProcessThreadCount();

// Open handles of the process: file descriptors on Linux, kernel object
// handles on Windows. Comparable only with another count of the same process.
uint32_t ProcessHandleCount();

// Whether a lock may open a handle of its own the first time threads contend
// for it, and keep it while the lock lives (a Windows critical section's wait
// event): the count then grows by up to one per lock without any leak.
#if defined(_WIN32)
constexpr bool kContendedLocksOpenHandles = true;
#else
constexpr bool kContendedLocksOpenHandles = false;
#endif

}  // namespace qlx::platform
