/* Widens a 32-bit millisecond tick count that wraps every 49.7 days into a
 * 64-bit one that does not. Plain C without system headers, so that every
 * system's tests can check it. */
#ifndef QLX_PLATFORM_WIN32_XP_TICK_EXTEND_H
#define QLX_PLATFORM_WIN32_XP_TICK_EXTEND_H

#include <stdint.h>

/* `last` holds the last 64-bit value handed out (0: none yet), shared by all
 * threads. A reading `now` up to 24.8 days after it carries the wraps
 * forward; one just before it (read before another thread's newer value)
 * gives a value just before it, without moving it back. */
static inline uint64_t qlx_extend_ticks(volatile uint64_t* last, uint32_t now) {
  uint64_t previous = __atomic_load_n(last, __ATOMIC_ACQUIRE);
  for (;;) {
    uint64_t next;
    if (previous == 0) {
      next = now;
    } else {
      uint32_t delta = now - (uint32_t)previous;
      if (delta >= 0x80000000u) return previous - (uint32_t)(0u - delta);
      next = previous + delta;
    }
    if (__atomic_compare_exchange_n(last, &previous, next, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      return next;
    }
  }
}

#endif
