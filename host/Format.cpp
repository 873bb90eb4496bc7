/*
 * Renders qlxhost's console output: sizes, durations, usage bars and percentages as text, UTF-8
 * checks and escaping, aligned tables, label lists and a spinner on standard error. Console
 * carries both streams, whether each is a terminal and whether colour is allowed. Paint and
 * PaintErr add ANSI colour only when both hold for their stream. Table and FieldList escape texts
 * with Printable on entry and measure them with DisplayWidth when printing.
 */
#include "host/Format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>

#include "platform/console.h"

namespace qlx::host {

namespace {

const char* EscapeOf(Colour colour) {
  switch (colour) {
    case Colour::kBold:
      return "\x1b[1m";
    case Colour::kDim:
      return "\x1b[2m";
    case Colour::kRed:
      return "\x1b[31m";
    case Colour::kGreen:
      return "\x1b[32m";
    case Colour::kYellow:
      return "\x1b[33m";
    case Colour::kCyan:
      return "\x1b[36m";
    case Colour::kNone:
      break;
  }
  return "";
}

// The reset code follows the text so that the colour stops with it.
std::string Painted(const std::string& text, Colour colour, bool enabled) {
  if (!enabled || colour == Colour::kNone) return text;
  return EscapeOf(colour) + text + "\x1b[0m";
}

std::string Pad(const std::string& text, size_t width, Table::Align align) {
  size_t shown = DisplayWidth(text);
  std::string fill(width > shown ? width - shown : 0, ' ');
  return align == Table::kLeft ? text + fill : fill + text;
}

// Standard output as it was before the plug-ins' console records were sent
// to standard error (see Console::ForProcess).
class OriginalOutputBuffer : public std::streambuf {
 public:
  OriginalOutputBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  // The full buffer is flushed before `c` is stored at the start of the emptied one, and an eof
  // argument only flushes. A failed write reports eof to the stream.
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    const size_t size = static_cast<size_t>(pptr() - pbase());
    const bool written = size == 0 || platform::WriteOriginalOutput(pbase(), size);
    setp(buffer_, buffer_ + sizeof buffer_);
    return written ? 0 : -1;
  }

 private:
  char buffer_[4096];
};

}  // namespace

Console::Console(std::ostream& out, std::ostream& err, bool outIsTerminal, bool errIsTerminal,
                 bool colourAllowed)
    : out_(out),
      err_(err),
      outIsTerminal_(outIsTerminal),
      errIsTerminal_(errIsTerminal),
      colourAllowed_(colourAllowed) {}

Console Console::ForProcess() {
  using platform::StandardStream;
  const char* noColour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // Colour is off when NO_COLOR is set to anything non-empty or TERM is "dumb".
  bool colourAllowed = (noColour == nullptr || *noColour == '\0') &&
                       !(term != nullptr && std::string(term) == "dumb");
  // The plug-ins' loggers also print their records to standard output. They
  // are in the log files anyway; on the console they would spoil what
  // qlxhost prints, so they go nowhere, or to standard error on request.
  const char* showLog = std::getenv("QLXHOST_CONSOLE_LOG");
  // Any non-empty value except "0" sends the records to standard error.
  const auto target = showLog != nullptr && *showLog != '\0' && std::string(showLog) != "0"
                          ? platform::DivertTarget::kStandardError
                          : platform::DivertTarget::kDiscard;
  // Made once and kept for the life of the process, so the stream handed to the Console outlives
  // this call.
  static OriginalOutputBuffer buffer;
  static std::ostream original(&buffer);
  // When the plug-ins' output is diverted, standard output goes through OriginalOutputBuffer. If
  // diverting fails, std::cout stays the output.
  std::ostream& out = platform::DivertStandardOutput(target) ? original : std::cout;
  return Console(out, std::cerr, platform::IsTerminal(StandardStream::kOutput),
                 platform::IsTerminal(StandardStream::kError), colourAllowed);
}

// Colour depends on the stream the text will go to, so text for standard error must use PaintErr.
std::string Console::Paint(const std::string& text, Colour colour) const {
  return Painted(text, colour, colourAllowed_ && outIsTerminal_);
}

std::string Console::PaintErr(const std::string& text, Colour colour) const {
  return Painted(text, colour, colourAllowed_ && errIsTerminal_);
}

std::string HumanSize(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // Moving up at 1023.95 keeps "%.1f" from printing 1024.0: 1048575 bytes is 1023.999 KiB, shown
  // as "1.0 MiB". The unit stops at EiB.
  while (value >= 1023.95 && unit < 5) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string HumanDuration(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  char text[32];
  // Negative durations also land here. Above a minute, seconds are zero-padded: 125000 ms is "2
  // min 05 s".
  if (ms < 1000) {
    std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
  } else if (ms < 60000) {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  } else {
    std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60));
  }
  return text;
}

std::string UsageBar(uint64_t used, uint64_t capacity, int width) {
  int filled = width;
  // Zero capacity, or use at or above capacity, gives a full bar. Otherwise the share is rounded:
  // 1 of 1000 bytes over 20 columns is 0.02, which rounds to 0.
  if (capacity != 0 && used < capacity) {
    filled =
        static_cast<int>(static_cast<double>(used) / static_cast<double>(capacity) * width + 0.5);
  }
  if (used != 0 && filled == 0) filled = 1;  // something is there: show it
  return std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '.');
}

std::string Percent(uint64_t used, uint64_t capacity) {
  if (capacity == 0) return "-";
  double share = static_cast<double>(used) * 100.0 / static_cast<double>(capacity);
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", share);
  return text;
}

size_t Utf8SequenceLength(const std::string& text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  // Lead bytes 0x80 to 0xC1 (continuation bytes or overlong two-byte forms) and 0xF5 and up are
  // refused.
  size_t length = lead < 0x80                   ? 1
                  : lead >= 0xC2 && lead < 0xE0 ? 2
                  : lead >= 0xE0 && lead < 0xF0 ? 3
                  : lead >= 0xF0 && lead < 0xF5 ? 4
                                                : 0;
  // A sequence cut off by the end of the text also gives 0.
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  if (length == 3 &&
      ((lead == 0xE0 && byte(i + 1) < 0xA0) || (lead == 0xED && byte(i + 1) >= 0xA0)))
    return 0;  // overlong form or UTF-16 surrogate
  // F4 followed by 0x90 or more would lie above U+10FFFF.
  if (length == 4 &&
      ((lead == 0xF0 && byte(i + 1) < 0x90) || (lead == 0xF4 && byte(i + 1) >= 0x90)))
    return 0;
  return length;
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Printable(const std::string& text) {
  std::string shown;
  auto escape = [&shown](size_t from, size_t count, const std::string& source) {
    for (size_t k = from; k < from + count; ++k) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(source[k]));
      shown += hex;
    }
  };
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    const auto lead = static_cast<unsigned char>(text[i]);
    // C0 controls, DEL and the C1 controls U+0080 to U+009F (C2 80 to C2 9F) are escaped whole.
    const bool control =
        (length == 1 && (lead < 0x20 || lead == 0x7F)) ||
        (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    // An escaped byte is written as \xNN, and the scan goes on after it, so valid text that
    // follows is kept: a, ESC, "[31m" shows as a\x1B[31m.
    if (length == 0 || control) {
      escape(i, length == 0 ? 1 : length, text);
      i += length == 0 ? 1 : length;
      continue;
    }
    shown.append(text, i, length);
    i += length;
  }
  return shown;
}

std::string HexBytes(const std::string& text) {
  // Two lower-case digits per byte with no separators: "A\n" gives "410a".
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

size_t DisplayWidth(const std::string& text) {
  // Continuation bytes of UTF-8 sequences take no column of their own.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

Table::Table(std::vector<std::string> headers, std::vector<Align> aligns)
    : headers_(std::move(headers)), aligns_(std::move(aligns)) {}

void Table::AddRow(std::vector<Cell> cells) {
  // Cells often hold names and vendor texts: nothing in them may steer the
  // terminal.
  for (auto& cell : cells) cell.text = Printable(cell.text);
  rows_.push_back(std::move(cells));
}

void Table::Print(const Console& console) const {
  // The column count comes from `aligns_`, so headers and cells beyond it are neither measured nor
  // printed.
  std::vector<size_t> widths(aligns_.size(), 0);
  for (size_t c = 0; c < headers_.size() && c < widths.size(); ++c) {
    widths[c] = DisplayWidth(headers_[c]);
  }
  for (const auto& row : rows_) {
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], DisplayWidth(row[c].text));
    }
  }
  auto printLine = [&](const std::vector<Cell>& cells) {
    std::string line;
    for (size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
      // `last` is judged per row, so the final cell of a short row is also left unpadded.
      bool last = c + 1 == cells.size();
      // The last column is not padded on the right: no trailing blanks.
      std::string text =
          last && aligns_[c] == kLeft ? cells[c].text : Pad(cells[c].text, widths[c], aligns_[c]);
      if (c != 0) line += "  ";
      // Painting comes after padding, so escape codes never count toward a width.
      line += console.Paint(text, cells[c].colour);
    }
    console.Out() << line << '\n';
  };
  if (!headers_.empty()) {
    std::vector<Cell> header;
    // Headers are printed bold and, unlike row cells, are not passed through Printable.
    for (const auto& h : headers_) header.emplace_back(h, Colour::kBold);
    printLine(header);
  }
  for (const auto& row : rows_) printLine(row);
}

void FieldList::Add(std::string label, std::string value) {
  fields_.emplace_back(std::move(label), Printable(value));
}

void FieldList::Print(const Console& console, int indent) const {
  size_t width = 0;
  // The extra column is for the colon added when printing.
  for (const auto& field : fields_) width = std::max(width, DisplayWidth(field.first) + 1);
  for (const auto& field : fields_) {
    console.Out() << std::string(static_cast<size_t>(indent), ' ')
                  << console.Paint(Pad(field.first + ":", width, Table::kLeft), Colour::kDim)
                  << "  " << field.second << '\n';
  }
}

ProgressLine::ProgressLine(const Console& console, std::string label)
    : ProgressLine(console, [label] { return label; }) {}

ProgressLine::ProgressLine(const Console& console, std::function<std::string()> describe)
    : console_(console), describe_(std::move(describe)) {
  // Without a terminal on standard error, no thread starts and nothing is drawn. The thread uses
  // `this`, and the destructor joins it.
  if (console_.ErrIsTerminal()) thread_ = std::thread([this] { Run(); });
}

ProgressLine::~ProgressLine() {
  // Run checks the flag after each 100 ms sleep, so destruction waits about that long at most.
  done_.store(true);
  if (thread_.joinable()) thread_.join();
}

void ProgressLine::Run() {
  using Clock = std::chrono::steady_clock;
  static const char kSpinner[] = "|/-\\";
  const auto start = Clock::now();
  bool shown = false;
  for (int tick = 0; !done_.load(); ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // The flag is checked again after the sleep so that no line is drawn once the destructor has
    // asked to stop. Nothing shows in the first 300 ms, so short jobs leave no trace.
    if (done_.load() || elapsed < std::chrono::milliseconds(300)) continue;
    // describe_ runs on this thread, alongside its owner. Each frame returns to the line start and
    // clears whatever the last frame left.
    console_.Err() << '\r' << kSpinner[tick % 4] << ' ' << describe_() << "  "
                   << HumanDuration(elapsed) << "\x1b[K" << std::flush;
    shown = true;
  }
  // The line is erased only if one was drawn.
  if (shown) console_.Err() << "\r\x1b[K" << std::flush;
}

}  // namespace qlx::host
