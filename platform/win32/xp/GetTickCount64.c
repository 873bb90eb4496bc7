/* GetTickCount64 for Windows XP, whose kernel32 lacks it. The compiler's
 * thread runtime calls it (through its import pointer), so without this
 * replacement no 32-bit binary would even load on XP. Linked as an object
 * into every 32-bit binary: a definition present in the link takes the place
 * of the import from kernel32.
 *
 * Built on the 32-bit GetTickCount, which wraps every 49.7 days: each call
 * carries the wraps forward, which is exact as long as some call happens at
 * least every 24 days (the thread runtime only measures timeouts with it). */
#include <stdint.h>
#include <windows.h>

static volatile uint64_t last_ticks; /* 0: never read */

ULONGLONG WINAPI GetTickCount64(void) {
  uint32_t now = GetTickCount();
  uint64_t previous = __atomic_load_n(&last_ticks, __ATOMIC_ACQUIRE);
  for (;;) {
    uint64_t next;
    if (previous == 0) {
      next = now;
    } else {
      uint32_t delta = now - (uint32_t)previous;
      /* Read before another thread's newer value: just behind it, not a wrap. */
      if (delta >= 0x80000000u) return previous - (uint32_t)(0u - delta);
      next = previous + delta;
    }
    if (__atomic_compare_exchange_n(&last_ticks, &previous, next, 0, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      return next;
    }
  }
}

/* The import pointer through which callers compiled against kernel32 reach it. */
ULONGLONG(WINAPI* const qlx_GetTickCount64_import)(void) __asm__("__imp__GetTickCount64@0") =
    GetTickCount64;
