#include "platform/text.h"

#include <clocale>

#include "platform/win32/windows_api.h"

namespace qlx::platform {

namespace {

constexpr UINT kChineseCodePage = 936;

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Code page 936 has no character outside the Basic Multilingual Plane, and
// the system would turn each unit of a pair into its own "?": a pair, like an
// unpaired surrogate, becomes one "?" before the conversion.
std::wstring WithoutSurrogates(std::u16string_view text) {
  std::wstring units;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsSurrogate(text[i])) {
      units += static_cast<wchar_t>(text[i]);
      continue;
    }
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
    units += L'?';
  }
  return units;
}

}  // namespace

std::string Utf16ToCp936(std::u16string_view text) {
  if (text.empty()) return std::string();
  const std::wstring units = WithoutSurrogates(text);
  const int length = static_cast<int>(units.size());
  // The system's own table: what cannot be represented becomes its default "?".
  int bytes =
      WideCharToMultiByte(kChineseCodePage, 0, units.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string(units.size(), '?');
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(kChineseCodePage, 0, units.data(), length, &out[0], bytes, nullptr, nullptr);
  return out;
}

void SetChineseLocale() { std::setlocale(LC_ALL, "chs"); }

}  // namespace qlx::platform
