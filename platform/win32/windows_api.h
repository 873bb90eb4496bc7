#pragma once
// <windows.h> for the Windows backend, without the min/max macros, and with
// the "A/W" macros undone where they would rename the platform layer's own
// functions of the same name.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef SetEnvironmentVariable

// Needs <windows.h> first.
#include <shellapi.h>
