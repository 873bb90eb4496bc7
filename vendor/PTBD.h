#pragma once
// The robot maker's optional PTBD.dll: one function that moves the disc of a
// drive elsewhere, given the drive's root.
#include <cstdint>

#include "platform/callconv.h"

// MoveBD(u"X:"): X is the drive's letter (qlx::vendor::DriveLetter), followed
// by a colon and the terminator. Returns a 32-bit vendor result, 0 for success.
using PFN_MoveBD = uint32_t(QLX_CALL*)(const char16_t* DriveRoot);

// Prototype, for the library that exports MoveBD itself (the simulator).
#ifndef PTBD_API
#define PTBD_API QLX_EXPORT
#endif
extern "C" PTBD_API uint32_t QLX_CALL MoveBD(const char16_t* DriveRoot);
