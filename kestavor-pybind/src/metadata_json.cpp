/*
 * Parses a JSON object of strings in one forward pass, without building a general JSON tree. One
 * cursor is shared by the methods: object() drives the key, colon and value sequence, string()
 * decodes a quoted token, and the escape helpers append UTF-8 to its output. A nullopt at any
 * level ends the whole parse, so the cursor is never rewound and no partial result gets out.
 */
#include "metadata_json.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kestavor {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<ReplayMetadata> object() {
    ReplayMetadata pairs;
    skip_ws();
    if (!eat('{')) return std::nullopt;
    skip_ws();
    // The empty object is accepted here alone; after a comma the loop insists on another key, so
    // {"a":"b",} fails.
    if (eat('}')) return finish(std::move(pairs));
    while (true) {
      skip_ws();
      std::optional<std::string> key = string();
      if (!key) return std::nullopt;
      skip_ws();
      if (!eat(':')) return std::nullopt;
      skip_ws();
      std::optional<std::string> value = string();
      if (!value) return std::nullopt;
      pairs.emplace_back(std::move(*key), std::move(*value));
      skip_ws();
      if (eat(',')) continue;
      if (eat('}')) return finish(std::move(pairs));
      return std::nullopt;
    }
  }

 private:
  // Trailing whitespace is allowed, but any other leftover text rejects an object that was
  // otherwise complete.
  std::optional<ReplayMetadata> finish(ReplayMetadata pairs) {
    skip_ws();
    if (pos_ != s_.size()) return std::nullopt;
    return pairs;
  }

  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void skip_ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  std::optional<std::uint32_t> hex4() {
    // pos_ never passes s_.size(), so the subtraction cannot wrap.
    if (s_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  // Picks the shortest UTF-8 form: 0xE9 falls below 0x800 and becomes the two bytes 0xC3 0xA9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // A \u escape after the "\u": one code unit, or a surrogate pair; a lone surrogate fails.
  bool unicode_escape(std::string& out) {
    const std::optional<std::uint32_t> hi = hex4();
    if (!hi) return false;
    // A low surrogate cannot come first; the next test then lets through everything that is not a
    // high surrogate.
    if (*hi >= 0xDC00 && *hi <= 0xDFFF) return false;
    if (*hi < 0xD800 || *hi > 0xDBFF) {
      append_utf8(out, *hi);
      return true;
    }
    if (!eat('\\') || !eat('u')) return false;
    const std::optional<std::uint32_t> lo = hex4();
    if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return false;
    // Each half carries 10 bits above the 0x10000 base: D83D and DE00 give 0x10000 + 0xF400 +
    // 0x200 = 0x1F600.
    append_utf8(out, 0x10000 + ((*hi - 0xD800) << 10) + (*lo - 0xDC00));
    return true;
  }

  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return out;
      // Raw control characters must be escaped in JSON. Without the unsigned cast, bytes from 0x80
      // up would be negative where char is signed, and UTF-8 text would be rejected here.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return std::nullopt;
      const char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          if (!unicode_escape(out)) return std::nullopt;
          break;
        default:
          return std::nullopt;
      }
    }
    // Reached when the text ends before the closing quote.
    return std::nullopt;
  }

  // A view, not a copy: the caller's text must outlive the Reader, while the returned strings own
  // their bytes.
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<ReplayMetadata> parse_string_map_json(std::string_view text) {
  return Reader(text).object();
}

}  // namespace kestavor
