/*
 * Escapes text into JSON string literals and writes JSON values one call at a time, keeping one
 * flag per open object or array to decide where commas, line breaks and indentation go. Open and
 * Close push and pop those per-level flags. Every value writer passes through BeforeValue first,
 * and Key sets afterKey_ so that the value following it skips the comma step.
 */
#include "host/Json.h"

#include <cstdio>

#include "host/Format.h"

namespace qlx::host {

std::string JsonQuote(const std::string& text) {
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = Utf8SequenceLength(text, i);
    // Length 0 marks a byte that starts no valid sequence: it becomes U+FFFD and only that one
    // byte is skipped, so the next byte is tried afresh.
    if (length == 0) {
      quoted += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (length > 1) {
      quoted.append(text, i, length);
    } else if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
    i += length;
  }
  return quoted + "\"";
}

void JsonWriter::NewLine() {
  if (!pretty_) return;
  // The indent is two spaces per open level: inside the array of an object, hasItems_ holds two
  // entries, so items start after four spaces.
  out_ << '\n' << std::string(hasItems_.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
  // A key has already placed the separator, so its value follows directly after the colon.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasItems_.empty()) return;
  // The flag stays false until the first item, so a comma comes only before the second and later
  // items.
  if (hasItems_.back()) out_ << ',';
  hasItems_.back() = true;
  NewLine();
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ << bracket;
  hasItems_.push_back(false);
}

void JsonWriter::Close(char bracket) {
  // Only a container that received items gets a line break before its bracket, so an empty one
  // prints as {} or [].
  bool hadItems = !hasItems_.empty() && hasItems_.back();
  if (!hasItems_.empty()) hasItems_.pop_back();
  if (hadItems) NewLine();
  out_ << bracket;
  // Closing the outermost container ends pretty output with a newline.
  if (hasItems_.empty() && pretty_) out_ << '\n';
}

JsonWriter& JsonWriter::BeginObject() {
  Open('{');
  return *this;
}
JsonWriter& JsonWriter::EndObject() {
  Close('}');
  return *this;
}
JsonWriter& JsonWriter::BeginArray() {
  Open('[');
  return *this;
}
JsonWriter& JsonWriter::EndArray() {
  Close(']');
  return *this;
}

JsonWriter& JsonWriter::Key(const std::string& key) {
  BeforeValue();
  out_ << JsonQuote(key) << (pretty_ ? ": " : ":");
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(const std::string& value) {
  BeforeValue();
  out_ << JsonQuote(value);
  return *this;
}

JsonWriter& JsonWriter::Number(uint64_t value) {
  BeforeValue();
  out_ << value;
  return *this;
}

JsonWriter& JsonWriter::Number(int64_t value) {
  BeforeValue();
  out_ << value;
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ << (value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ << "null";
  return *this;
}

void PathFields(JsonWriter& json, const std::string& key, const std::string& path) {
  json.Field(key, path);
  if (!IsUtf8(path)) json.Field(key + "_bytes", HexBytes(path));
}

}  // namespace qlx::host
