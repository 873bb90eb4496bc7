#include "platform/debug_output.h"

#include <string>

#include "platform/win32/windows_api.h"

namespace qlx::platform {

void DebugOutput(std::string_view text) {
  if (text.empty()) return;
  try {
    OutputDebugStringA(std::string(text).c_str());
  } catch (...) {
    // Out of memory: the text is dropped, the caller is never troubled.
  }
}

void DebugOutputW(std::u16string_view text) {
  if (text.empty()) return;
  try {
    std::wstring wide(text.begin(), text.end());
    OutputDebugStringW(wide.c_str());
  } catch (...) {
  }
}

}  // namespace qlx::platform
