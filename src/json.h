// The one JSON writer of the system, shared by bot observations, replay files and the buff
// records they embed. It appends compact text (no whitespace at all) to a caller-owned
// std::string and places the commas itself; keys appear in the order the caller writes them.
//
// Number forms, which are part of the wire format:
//   - integers of every width in plain decimal ("-12", "18446744073709551615");
//   - 32-bit floats as the shortest decimal that reads back as the same float, in plain
//     form when its decimal exponent E (value = d1.d2...dn x 10^E) lies in -6..12
//     ("2500.0", "0.1", "0.000001", "-0.0"), otherwise as d1[.d2...dn]e[+-]E ("1e+13",
//     "1.5e-7", "3.4028235e+38"); NaN and both infinities as null.
// Strings: '"' and '\' get a backslash, \b \t \n \f \r their short escapes, every other byte
// below 0x20 \u00xx (lowercase hex); everything else is copied as UTF-8. Bytes that do not
// form valid UTF-8 are replaced by U+FFFD (one per maximal ill-formed subsequence), so the
// output is always valid UTF-8.
//
// The writer trusts its caller to produce a well-formed document (a key before every value
// inside an object, balanced begin/end); it neither checks nor fails. Nested writers take the
// JsonWriter by reference so that comma placement carries across them.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestavor {

// The float form above, appended to `out`.
void append_json_float(std::string& out, float v);
// A quoted, escaped JSON string appended to `out`.
void append_json_string(std::string& out, std::string_view s);

class JsonWriter {
 public:
  // Appends to `out`, which must outlive the writer. The writer starts outside any value, so
  // the first thing written gets no comma.
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object() {
    open('{');
    return *this;
  }
  JsonWriter& end_object() {
    close('}');
    return *this;
  }
  JsonWriter& begin_array() {
    open('[');
    return *this;
  }
  JsonWriter& end_array() {
    close(']');
    return *this;
  }

  // An object key; the next value (or begin_*) follows it without a comma.
  JsonWriter& key(std::string_view k) {
    separate();
    append_json_string(out_, k);
    out_.push_back(':');
    need_comma_ = false;
    return *this;
  }

  JsonWriter& value(bool b) {
    separate();
    out_.append(b ? std::string_view("true") : std::string_view("false"));
    need_comma_ = true;
    return *this;
  }

  // Every integer type except bool and the character types, at full width.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
           !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
           !std::same_as<T, wchar_t>) JsonWriter& value(T v) {
    separate();
    char buf[24];  // 20 digits of a 64-bit value plus a sign
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(res.ptr - buf));
    need_comma_ = true;
    return *this;
  }

  JsonWriter& value(float v) {
    separate();
    append_json_float(out_, v);
    need_comma_ = true;
    return *this;
  }
  // Game values are 32-bit floats; a double reaching the writer is a widening mistake.
  JsonWriter& value(double) = delete;
  JsonWriter& value(long double) = delete;
  // A lone character is ambiguous (number or text); write it as a string_view instead.
  JsonWriter& value(char) = delete;

  JsonWriter& value(std::string_view s) {
    separate();
    append_json_string(out_, s);
    need_comma_ = true;
    return *this;
  }
  // Without these a string literal would convert to bool rather than to string_view.
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& value(const std::string& s) { return value(std::string_view(s)); }

  JsonWriter& null() {
    separate();
    out_.append("null");
    need_comma_ = true;
    return *this;
  }

  // The contained value, or null when empty.
  template <typename T>
  JsonWriter& value(const std::optional<T>& v) {
    if (v.has_value()) return value(*v);
    return null();
  }

  std::string& buffer() { return out_; }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }
  void open(char c) {
    separate();
    out_.push_back(c);
    need_comma_ = false;
  }
  void close(char c) {
    out_.push_back(c);
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace kestavor
