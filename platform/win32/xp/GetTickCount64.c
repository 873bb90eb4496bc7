/* GetTickCount64 for Windows XP, whose kernel32 lacks it. The compiler's
 * thread runtime calls it (through its import pointer), so without this
 * replacement no 32-bit binary would even load on XP. Linked as an object
 * into every 32-bit binary: a definition present in the link takes the place
 * of the import from kernel32.
 *
 * Built on the 32-bit GetTickCount: exact as long as some call happens at
 * least every 24 days (the thread runtime only measures timeouts with it). */
#include <windows.h>

#include "platform/win32/xp/TickExtend.h"

static volatile uint64_t last_ticks; /* 0: never read */

ULONGLONG WINAPI GetTickCount64(void) { return qlx_extend_ticks(&last_ticks, GetTickCount()); }

/* The import pointer through which callers compiled against kernel32 reach it. */
ULONGLONG(WINAPI* const qlx_GetTickCount64_import)
(void)__asm__("__imp__GetTickCount64@0") = GetTickCount64;
