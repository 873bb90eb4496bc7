/*
 * Converts UTF-16 text to CP936 bytes through iconv, using one converter per thread and writing
 * one "?" for each character it cannot convert, unpaired surrogate or truncated pair. When iconv
 * offers no such converter, ASCII is kept and every other character, a surrogate pair counted
 * once, becomes "?". Also selects the first Chinese locale the system accepts.
 */
#include "platform/text.h"

#include <errno.h>
#include <iconv.h>

#include <clocale>
#include <cstdint>
#include <cstring>

namespace qlx::platform {
namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One converter per thread: an iconv descriptor carries state and must not
// be shared, and opening one per call is slow.
class Cp936Converter {
 public:
  // The source encoding follows the machine's byte order, so a char16_t string's raw bytes can be
  // handed to iconv as they are.
  Cp936Converter() : descriptor_(iconv_open("CP936", UnitEncoding())) {}
  ~Cp936Converter() {
    if (Usable()) iconv_close(descriptor_);
  }
  bool Usable() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

  std::string Convert(std::u16string_view text) {
    std::string out;
    // First guess of two bytes per unit plus slack; for example 10 units give 24 bytes, and E2BIG
    // doubles it.
    out.resize(text.size() * 2 + 4);
    char* input = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    size_t inputLeft = text.size() * sizeof(char16_t);
    char* output = &out[0];
    size_t outputLeft = out.size();
    // Null arguments reset the shift state a previous call may have left in this thread's
    // converter.
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    while (inputLeft > 0) {
      if (iconv(descriptor_, &input, &inputLeft, &output, &outputLeft) != static_cast<size_t>(-1)) {
        continue;
      }
      if (errno == E2BIG) {
        // Resizing may move the buffer, so the output pointer is rebuilt from the count of bytes
        // already written.
        size_t used = static_cast<size_t>(output - &out[0]);
        out.resize(out.size() * 2);
        output = &out[0] + used;
        outputLeft = out.size() - used;
        continue;
      }
      // Unrepresentable, an unpaired surrogate or a truncated pair: one "?".
      size_t skip = SkipLength(input, inputLeft, errno == EINVAL);
      input += skip;
      inputLeft -= skip;
      // The "?" needs one byte of room, so the buffer is doubled when it is full.
      if (outputLeft == 0) {
        size_t used = static_cast<size_t>(output - &out[0]);
        out.resize(out.size() * 2);
        output = &out[0] + used;
        outputLeft = out.size() - used;
      }
      *output++ = '?';
      --outputLeft;
    }
    out.resize(static_cast<size_t>(output - &out[0]));
    return out;
  }

 private:
  static const char* UnitEncoding() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return "UTF-16BE";
#else
    return "UTF-16LE";
#endif
  }

  // Bytes of the offending character: a valid surrogate pair is skipped
  // whole, anything else one unit at a time.
  static size_t SkipLength(const char* input, size_t left, bool truncated) {
    // EINVAL means an incomplete sequence at the end of the input, so all remaining bytes are
    // consumed and give one "?".
    if (truncated) return left;
    char16_t first, second;
    std::memcpy(&first, input, sizeof first);
    // `left >= 4` makes sure the second unit lies inside the input; for example D83D DE00 skips 4
    // bytes for one "?", while a lone D83D before 0041 skips 2 and "A" is still converted.
    if (IsHighSurrogate(first) && left >= 4) {
      std::memcpy(&second, input + 2, sizeof second);
      if (IsLowSurrogate(second)) return 4;
    }
    return 2;
  }

  iconv_t descriptor_;
};

}  // namespace

std::string Utf16ToCp936(std::u16string_view text) {
  // Constructed on the first call in each thread and closed when that thread exits.
  thread_local Cp936Converter converter;
  if (!converter.Usable()) {
    // No converter installed: keep ASCII, mark the rest as unrepresentable.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // A surrogate pair counts as one character, so u"a" followed by one emoji gives "a?".
      bool pair = IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]);
      out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
      if (pair) ++i;
    }
    return out;
  }
  return converter.Convert(text);
}

void SetChineseLocale() {
  static const char* const kCandidates[] = {"zh_CN.GBK",     "zh_CN.gbk",   "zh_CN.GB18030",
                                            "zh_CN.gb18030", "zh_CN.UTF-8", "zh_CN.utf8",
                                            "zh_CN"};
  for (const char* name : kCandidates) {
    // setlocale returns null for a locale that is not installed; the first that succeeds wins, and
    // if none does the locale is left as it was.
    if (std::setlocale(LC_ALL, name)) return;
  }
}

}  // namespace qlx::platform
