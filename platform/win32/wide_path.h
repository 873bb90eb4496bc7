#pragma once
// Conversions between the platform layer's narrow strings (UTF-8) and the
// wide strings of the Win32 "W" functions. Internal to the Windows backend.
#include <string>
#include <string_view>

namespace qlx::platform::win32 {

// UTF-8 to the system's UTF-16 (malformed bytes become U+FFFD).
std::wstring Widen(std::string_view text);

// The system's UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string Narrow(std::wstring_view text);

}  // namespace qlx::platform::win32
