/*
 * Converts between UTF-8 and wide strings through UTF-16, copying code units one for one, which
 * the size check below guarantees is exact.
 */
#include "platform/win32/wide_path.h"

#include "platform/text.h"

namespace qlx::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::wstring Widen(std::string_view text) {
  std::u16string units = Utf8ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string Narrow(std::wstring_view text) {
  std::u16string units(text.begin(), text.end());
  return Utf16ToUtf8(units);
}

}  // namespace qlx::platform::win32
