#include "platform/text.h"

#include <clocale>

#include "platform/win32/windows_api.h"

namespace qlx::platform {

namespace {
constexpr UINT kChineseCodePage = 936;
}

std::string Utf16ToCp936(std::u16string_view text) {
  if (text.empty()) return std::string();
  const auto* units = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  // The system's own table: what cannot be represented becomes its default "?".
  int bytes = WideCharToMultiByte(kChineseCodePage, 0, units, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string(text.size(), '?');
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(kChineseCodePage, 0, units, length, &out[0], bytes, nullptr, nullptr);
  return out;
}

void SetChineseLocale() { std::setlocale(LC_ALL, "chs"); }

}  // namespace qlx::platform
