#include "json.h"

#include <cmath>

namespace kestavor {
namespace {

// Decimal exponents written in plain form; outside them the exponent form is used.
constexpr int kPlainMinExponent = -6;
constexpr int kPlainMaxExponent = 12;

// Appends `count` copies of '0' at `o` and returns the new end.
char* put_zeros(char* o, int count) {
  for (int i = 0; i < count; ++i) *o++ = '0';
  return o;
}

// Length of the well-formed UTF-8 sequence that starts at `p` (a byte >= 0x80), or minus the
// length of its maximal ill-formed prefix (at least one byte) when it is not well formed.
// Overlong forms, surrogates and code points above U+10FFFF are ill formed.
int utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned lead = p[0];
  int trailing = 0;
  unsigned lo = 0x80;  // allowed range of the first continuation byte
  unsigned hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead == 0xE0) {
    trailing = 2;
    lo = 0xA0;  // below is overlong
  } else if (lead == 0xED) {
    trailing = 2;
    hi = 0x9F;  // above are the surrogates
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    trailing = 2;
  } else if (lead == 0xF0) {
    trailing = 3;
    lo = 0x90;  // below is overlong
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    trailing = 3;
  } else if (lead == 0xF4) {
    trailing = 3;
    hi = 0x8F;  // above is past U+10FFFF
  } else {
    return -1;  // a continuation byte, C0, C1 or F5..FF
  }
  for (int i = 1; i <= trailing; ++i) {
    if (p + i >= end) return -i;
    const unsigned b = p[i];
    if (b < lo || b > hi) return -i;
    lo = 0x80;
    hi = 0xBF;
  }
  return trailing + 1;
}

}  // namespace

void append_json_float(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  // Shortest round-trip digits with their exponent: "-d.ddde+XX" (or "de+XX" for one digit).
  char sci[32];
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[16];
  int n = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;  // 'e'
  const bool exponent_negative = *p == '-';
  ++p;  // the exponent's sign is always present
  int exponent = 0;
  for (; p < sci_end; ++p) exponent = exponent * 10 + (*p - '0');
  if (exponent_negative) exponent = -exponent;

  char buf[48];  // at most a sign, 13 integer digits or "0." and 5 zeros, 9 digits
  char* o = buf;
  if (negative) *o++ = '-';
  if (exponent >= kPlainMinExponent && exponent <= kPlainMaxExponent) {
    if (exponent < 0) {
      *o++ = '0';
      *o++ = '.';
      o = put_zeros(o, -exponent - 1);
      for (int i = 0; i < n; ++i) *o++ = digits[i];
    } else {
      const int integer_digits = exponent + 1;
      if (n <= integer_digits) {
        for (int i = 0; i < n; ++i) *o++ = digits[i];
        o = put_zeros(o, integer_digits - n);
        *o++ = '.';
        *o++ = '0';
      } else {
        for (int i = 0; i < integer_digits; ++i) *o++ = digits[i];
        *o++ = '.';
        for (int i = integer_digits; i < n; ++i) *o++ = digits[i];
      }
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exponent_negative ? '-' : '+';
    o = std::to_chars(o, buf + sizeof buf, exponent_negative ? -exponent : exponent).ptr;
  }
  out.append(buf, static_cast<std::size_t>(o - buf));
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  const unsigned char* run = p;  // start of the bytes still to be copied unchanged
  const auto flush = [&] {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  };
  while (p < end) {
    const unsigned c = *p;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const int len = utf8_sequence(p, end);
      if (len > 0) {
        p += len;
        continue;
      }
      flush();
      out.append("\xEF\xBF\xBD");  // U+FFFD REPLACEMENT CHARACTER
      p += -len;
      run = p;
      continue;
    }
    flush();
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case 0x08:
        out.append("\\b");
        break;
      case 0x09:
        out.append("\\t");
        break;
      case 0x0A:
        out.append("\\n");
        break;
      case 0x0C:
        out.append("\\f");
        break;
      case 0x0D:
        out.append("\\r");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    ++p;
    run = p;
  }
  flush();
  out.push_back('"');
}

}  // namespace kestavor
