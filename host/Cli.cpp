/*
 * Turns a command's argument list into options and positionals by matching each argument against
 * option rules, and turns option texts into numbers. ParseUnsigned does the digit work for every
 * number parser here, and each failure throws UsageError with `what` naming the argument.
 * ParseArgs fills the private fields of ParsedArgs, which the accessors then read back. Byte
 * counts are scaled in integers, with the whole and decimal parts handled apart, so no floating
 * point is involved.
 */
#include "host/Cli.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace qlx::host {

namespace {

// Long names match by name only. With an empty name the short letter is tried, and a short letter
// of 0 never matches. The first matching rule in the list wins.
const OptionRule* FindRule(const std::vector<OptionRule>& rules, const std::string& name,
                           char shortName) {
  for (const auto& rule : rules) {
    if (!name.empty() && rule.name == name) return &rule;
    if (name.empty() && shortName != 0 && rule.shortName == shortName) return &rule;
  }
  return nullptr;
}

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// A flag that takes no value stores an empty string, so for a flag that was given this returns "",
// not `fallback`.
std::string ParsedArgs::Value(const std::string& name, const std::string& fallback) const {
  auto it = options_.find(name);
  return it == options_.end() || it->second.empty() ? fallback : it->second.back();
}

const std::vector<std::string>& ParsedArgs::Values(const std::string& name) const {
  // A static empty list lets absent options be returned by reference too.
  static const std::vector<std::string> kNone;
  auto it = options_.find(name);
  return it == options_.end() ? kNone : it->second;
}

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionRule>& rules) {
  ParsedArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.positionals_.insert(parsed.positionals_.end(), args.begin() + i + 1, args.end());
      break;
    }
    // Help is recognised before the rules are consulted, so it works for every command.
    if (arg == "--help" || arg == "-h") {
      parsed.help_ = true;
      continue;
    }
    // Empty text, "-", plain words and texts such as "-5" or "-0x10" become positionals, not
    // options.
    if (arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1]))) {
      parsed.positionals_.push_back(arg);  // "-" and negative numbers are values
      continue;
    }
    std::string name;
    std::string inlineValue;
    bool hasInlineValue = false;
    char shortName = 0;
    if (arg.rfind("--", 0) == 0) {
      name = arg.substr(2);
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        // "--name=" gives an empty inline value that still counts as given. "--=x" leaves an empty
        // name, which no rule matches.
        inlineValue = name.substr(eq + 1);
        hasInlineValue = true;
        name.resize(eq);
      }
    } else if (arg.size() == 2) {
      shortName = arg[1];
    } else {
      throw UsageError("unknown option '" + arg + "'");
    }
    const OptionRule* rule = FindRule(rules, name, shortName);
    if (rule == nullptr) throw UsageError("unknown option '" + arg + "'");
    std::string value;
    if (rule->takesValue) {
      if (hasInlineValue) {
        value = inlineValue;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like: in "--disc -h" the value is "-h".
        value = args[++i];
      } else {
        throw UsageError("option --" + rule->name + " needs a value");
      }
    } else if (hasInlineValue) {
      throw UsageError("option --" + rule->name + " takes no value");
    }
    // Values are filed under the long name, so "-v" and "--verbose" share one list.
    auto& slot = parsed.options_[rule->name];
    // Only value-taking options are refused a second time. A repeated flag just adds another empty
    // entry.
    if (!slot.empty() && !rule->repeatable && rule->takesValue) {
      throw UsageError("option --" + rule->name + " given twice");
    }
    slot.push_back(value);
  }
  return parsed;
}

uint64_t ParseUnsigned(const std::string& text, const std::string& what) {
  // "0x" alone has no digits after the prefix, so it is read as decimal and fails on the x. No
  // sign, blank or separator is accepted.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t start = hex ? 2 : 0;
  const uint64_t base = hex ? 16 : 10;
  if (text.size() == start) throw UsageError(what + ": '" + text + "' is not a number");
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    int c = std::tolower(static_cast<unsigned char>(text[i]));
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else {
      throw UsageError(what + ": '" + text + "' is not a number");
    }
    // Keeps value * base + digit within 64 bits. With 1844674407370955161 read and a last digit of
    // 6, (max - 6) / 10 is 1844674407370955160, so "18446744073709551616" is too large.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) {
      throw UsageError(what + ": '" + text + "' is too large");
    }
    value = value * base + digit;
  }
  return value;
}

uint32_t ParseUnsigned32(const std::string& text, const std::string& what) {
  uint64_t value = ParseUnsigned(text, what);
  if (value > std::numeric_limits<uint32_t>::max()) {
    throw UsageError(what + ": '" + text + "' is too large");
  }
  return static_cast<uint32_t>(value);
}

int32_t ParseSigned32(const std::string& text, const std::string& what) {
  // A leading '-' is stripped before parsing, so "-" alone fails as not a number, and hex works
  // with a sign, e.g. "-0x80000000".
  bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = ParseUnsigned(negative ? text.substr(1) : text, what);
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  if (magnitude > limit) throw UsageError(what + ": '" + text + "' is out of range");
  // Negative magnitudes may reach 2^31, one more than positive ones, so the negation is done in 64
  // bits.
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return static_cast<int32_t>(value);
}

std::chrono::milliseconds ParseSeconds(const std::string& text, const std::string& what,
                                       uint32_t maxSeconds) {
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  std::string decimals = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  auto digitsOnly = [](const std::string& part) {
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  };
  // Rejects "." and "", as well as signs, hex and a second dot, which lands in the decimals as a
  // non-digit.
  if ((whole.empty() && decimals.empty()) || !digitsOnly(whole) || !digitsOnly(decimals)) {
    throw UsageError(what + ": '" + text + "' is not a number of seconds (0 to " +
                     std::to_string(maxSeconds) + ")");
  }
  // Decimals are padded or cut to milliseconds: "1.5" gives 500, and "2.0019" gives 001, so 2001
  // ms in all. Both "5." and ".5" are accepted.
  decimals = (decimals + "000").substr(0, 3);
  const uint64_t seconds = whole.empty() ? 0 : ParseUnsigned(whole, what);
  const uint64_t millis = seconds * 1000 + ParseUnsigned(decimals, what);
  // The seconds test turns down any whole part above the limit, whatever `millis` came to. The
  // millisecond test catches the rest: "10.5" with a limit of 10 gives 10500 > 10000.
  if (seconds > maxSeconds || millis > uint64_t{maxSeconds} * 1000) {
    throw UsageError(what + ": '" + text + "' is more than " + std::to_string(maxSeconds) +
                     " seconds");
  }
  return std::chrono::milliseconds(static_cast<int64_t>(millis));
}

namespace {

struct SizeUnit {
  const char* name;  // lower case
  uint64_t base;     // 10 or 2
  int exponent;      // bytes = number * base^exponent
};
constexpr SizeUnit kSizeUnits[] = {{"b", 10, 0},   {"kb", 10, 3},  {"mb", 10, 6},
                                   {"gb", 10, 9},  {"tb", 10, 12}, {"kib", 2, 10},
                                   {"mib", 2, 20}, {"gib", 2, 30}, {"tib", 2, 40}};
// More decimals than this say nothing about a disc and would only overflow.
constexpr size_t kMaxDecimals = 9;

// Compares the lower-cased suffix exactly, so "k", "m" or a blank before the unit ("4.7 GB") is
// not a unit.
const SizeUnit* FindSizeUnit(const std::string& suffix) {
  for (const auto& unit : kSizeUnits) {
    if (suffix == unit.name) return &unit;
  }
  return nullptr;
}

bool MultiplyChecked(uint64_t& value, uint64_t factor) {
  if (factor != 0 && value > std::numeric_limits<uint64_t>::max() / factor) return false;
  value *= factor;
  return true;
}

// floor(numerator * 2^shift / denominator) for numerator < denominator, by
// long division so that nothing overflows.
uint64_t ScaledFraction(uint64_t numerator, int shift, uint64_t denominator) {
  // Each step doubles the remainder and emits one binary digit. For 0.5 KiB (numerator 5,
  // denominator 10, shift 10), the first step yields 1 with remainder 0, and the rest are zeros:
  // 512.
  uint64_t quotient = 0;
  for (int i = 0; i < shift; ++i) {
    numerator *= 2;
    quotient = quotient * 2 + (numerator >= denominator ? 1 : 0);
    if (numerator >= denominator) numerator -= denominator;
  }
  return quotient;
}

uint64_t PowerOfTen(size_t exponent) {
  uint64_t value = 1;
  for (size_t i = 0; i < exponent; ++i) value *= 10;
  return value;
}

}  // namespace

uint64_t ParseByteCount(const std::string& text, const std::string& what) {
  const std::string hint = " (try 4700000000, 4.7GB or 700MiB)";
  size_t numberEnd = 0;
  while (numberEnd < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[numberEnd])) || text[numberEnd] == '.')) {
    ++numberEnd;
  }
  const std::string number = text.substr(0, numberEnd);
  const std::string suffix = Lower(text.substr(numberEnd));
  // Hex is tried on the whole text before units, so no unit may follow it, and a trailing "b" is a
  // hex digit: "0x1b" is 27 bytes.
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
    const uint64_t value = ParseUnsigned(text, what);
    if (value == 0) throw UsageError(what + ": a size of 0 bytes is no disc");
    return value;
  }
  // No suffix means bytes. A leading '-' leaves the number empty and is refused here as not a
  // size.
  const SizeUnit* unit = suffix.empty() ? &kSizeUnits[0] : FindSizeUnit(suffix);
  const size_t dot = number.find('.');
  if (unit == nullptr || number.empty() || number == "." ||
      (dot != std::string::npos && number.find('.', dot + 1) != std::string::npos)) {
    throw UsageError(what + ": '" + text + "' is not a size" + hint);
  }
  const std::string whole = number.substr(0, dot);
  const std::string decimals = dot == std::string::npos ? std::string() : number.substr(dot + 1);
  if (decimals.size() > kMaxDecimals) {
    throw UsageError(what + ": '" + text + "' has more than " + std::to_string(kMaxDecimals) +
                     " decimals");
  }
  const uint64_t scale = PowerOfTen(decimals.size());
  const uint64_t fraction = decimals.empty() ? 0 : ParseUnsigned(decimals, what);
  uint64_t value = whole.empty() ? 0 : ParseUnsigned(whole, what);
  bool fits;
  if (unit->base == 10) {
    // Exact in decimal: number * 10^exponent, decimals shifted in.
    uint64_t factor = PowerOfTen(static_cast<size_t>(unit->exponent));
    fits = MultiplyChecked(value, factor);
    uint64_t part = fraction;
    // When the exponent is at least the decimal count, the decimals are shifted up exactly:
    // "4.7GB" gives 4 * 10^9 + 7 * 10^8 = 4700000000. Otherwise surplus decimals are cut:
    // "1.2345kB" gives 1000 + 2345 / 10 = 1234.
    if (decimals.size() <= static_cast<size_t>(unit->exponent)) {
      fits = fits && MultiplyChecked(part, factor / scale);
    } else {
      part /= scale / factor;
    }
    fits = fits && value <= std::numeric_limits<uint64_t>::max() - part;
    value += part;
  } else {
    // Binary units: "1.5KiB" gives 1024 plus ScaledFraction(5, 10, 10) = 512, so 1536, and
    // "700MiB" gives 734003200.
    fits = MultiplyChecked(value, uint64_t{1} << unit->exponent);
    const uint64_t part = ScaledFraction(fraction, unit->exponent, scale);
    fits = fits && value <= std::numeric_limits<uint64_t>::max() - part;
    value += part;
  }
  if (!fits) throw UsageError(what + ": '" + text + "' is too large");
  // Cut decimals can leave nothing: "0.5" bytes comes to 0 and is refused.
  if (value == 0) throw UsageError(what + ": '" + text + "' is less than one byte");
  return value;
}

}  // namespace qlx::host
