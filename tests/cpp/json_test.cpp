/*
 * Pins the exact text that the JSON functions write for floats, integers, strings and nested
 * structures. Tables of input and expected text cover the known edge cases for floats and strings
 * through parameterized tests. For floats, random bit patterns and powers of ten are also written,
 * checked by well_formed against the layout rules and read back with strtof. The remaining tests
 * drive JsonWriter through chained calls on a string it appends to, and compare the whole result.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "rng.h"

namespace kestavor {
namespace {

// The function under test appends, so starting from an empty string leaves just the text of this
// one value.
std::string float_json(float v) {
  std::string out;
  append_json_float(out, v);
  return out;
}

std::string string_json(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Floats: fixed cases

struct FloatCase {
  float in;
  const char* want;
};

// Named by the expected text, and by the bits where several inputs give null.
void PrintTo(const FloatCase& c, std::ostream* os) {
  *os << c.want;
  // Compares the characters, not the pointers. Infinity, for example, prints as null_7f800000,
  // which keeps it apart from the NaN cases.
  if (std::string_view(c.want) == "null")
    *os << "_" << std::hex << std::bit_cast<std::uint32_t>(c.in);
}

// Holds no state of its own; it only carries the FloatCase of the current run. The parameterized
// cases are registered as HardCases/FloatForm, apart from the plain FloatForm tests further down.
class FloatForm : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatForm, WritesExpectedText) { EXPECT_EQ(float_json(GetParam().in), GetParam().want); }

constexpr float kInf = std::numeric_limits<float>::infinity();

// E is the power of ten of the first significant digit: 1.5e-5 has E = -5 and stays plain, 1e-7
// does not. The exponent carries a sign and no padding. Shortest means the fewest digits that read
// back to the same float: denorm_min is about 1.4e-45, but "1e-45" already finds it. Negative zero
// keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    HardCases, FloatForm,
    ::testing::Values(FloatCase{0.0f, "0.0"}, FloatCase{-0.0f, "-0.0"},
                      // The lower plain bound (E = -6) and just outside it.
                      FloatCase{1e-6f, "0.000001"}, FloatCase{1.5e-5f, "0.000015"},
                      FloatCase{1e-7f, "1e-7"}, FloatCase{1.5e-7f, "1.5e-7"},
                      FloatCase{9.999999e-7f, "9.999999e-7"}, FloatCase{-5e-7f, "-5e-7"},
                      // The upper plain bound (E = 12) and just outside it.
                      FloatCase{1e12f, "1000000000000.0"}, FloatCase{1e13f, "1e+13"},
                      FloatCase{-1e20f, "-1e+20"}, FloatCase{1e10f, "10000000000.0"},
                      // Shortest digits rather than the exact binary expansion.
                      FloatCase{0.1f, "0.1"}, FloatCase{0.15f, "0.15"}, FloatCase{0.3f, "0.3"},
                      FloatCase{123456.79f, "123456.79"},
                      // Integral values end in ".0", with zeros up to the units place.
                      FloatCase{16777216.0f, "16777216.0"}, FloatCase{2500.0f, "2500.0"},
                      FloatCase{100.0f, "100.0"}, FloatCase{7.0f, "7.0"}, FloatCase{-1.0f, "-1.0"},
                      FloatCase{12.5f, "12.5"}, FloatCase{1.875f, "1.875"},
                      FloatCase{12.25f, "12.25"}, FloatCase{0.5f, "0.5"},
                      // Extremes of the type.
                      FloatCase{std::numeric_limits<float>::denorm_min(), "1e-45"},
                      FloatCase{std::numeric_limits<float>::min(), "1.1754944e-38"},
                      FloatCase{std::numeric_limits<float>::max(), "3.4028235e+38"},
                      FloatCase{-std::numeric_limits<float>::max(), "-3.4028235e+38"},
                      // Not representable in JSON.
                      FloatCase{std::numeric_limits<float>::quiet_NaN(), "null"},
                      FloatCase{-std::numeric_limits<float>::quiet_NaN(), "null"},
                      FloatCase{kInf, "null"}, FloatCase{-kInf, "null"}));

// ---------------------------------------------------------------------------------------------
// Floats: random bit patterns, read back and checked against the layout rules

// Checks the text against the number grammar and the plain/exponent rule; returns the decimal
// exponent E and the count of significant digits through the out parameters.
::testing::AssertionResult well_formed(const std::string& s, int& exponent, int& sig_digits) {
  // From here on, i is the index of the first character after an optional minus. The out
  // parameters are meaningful only when the result is a success.
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t e_pos = s.find('e');
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (e_pos == std::string::npos) {
    const std::size_t dot = s.find('.');
    // Rejects a missing point, and a point with no digit before or after it, so "5", ".5" and "5."
    // all fail.
    if (dot == std::string::npos || dot == i || dot + 1 == s.size())
      return ::testing::AssertionFailure() << s << ": plain form needs digits.digits";
    const std::string ip = s.substr(i, dot - i);
    const std::string fp = s.substr(dot + 1);
    for (char c : ip + fp)
      if (!is_digit(c)) return ::testing::AssertionFailure() << s << ": not a digit";
    // A lone "0" before the point is allowed, since values below 1 need it.
    if (ip.size() > 1 && ip[0] == '0')
      return ::testing::AssertionFailure() << s << ": leading zero";
    // A single "0" after the point is what marks integral values, so only longer fractions are
    // refused a final zero.
    if (fp.size() > 1 && fp.back() == '0')
      return ::testing::AssertionFailure() << s << ": trailing zero";
    std::string all = ip + fp;
    const std::size_t first = all.find_first_not_of('0');
    // Zero has no leading digit to measure from, so it is defined as exponent 0 with one digit.
    if (first == std::string::npos) {  // zero
      exponent = 0;
      sig_digits = 1;
      return ::testing::AssertionSuccess();
    }
    // Counts from the units place to the first nonzero digit. "123.45" gives 3 - 1 - 0 = 2;
    // "0.000015" joins to "0000015" with its first nonzero at index 5, giving 1 - 1 - 5 = -5.
    exponent = static_cast<int>(ip.size()) - 1 - static_cast<int>(first);
    const std::size_t last = all.find_last_not_of('0');
    // Zeros at either end only hold places and do not count: "2500.0" has two significant digits.
    sig_digits = static_cast<int>(last - first + 1);
    if (exponent < -6 || exponent > 12)
      return ::testing::AssertionFailure() << s << ": plain form with exponent " << exponent;
    return ::testing::AssertionSuccess();
  }
  const std::string mant = s.substr(i, e_pos - i);
  // A zero in front would make the exponent ambiguous, and the value zero itself belongs to the
  // plain form.
  if (mant.empty() || !is_digit(mant[0]) || mant[0] == '0')
    return ::testing::AssertionFailure() << s << ": mantissa must start with 1-9";
  // Two characters can only be something like "1." or "12", both wrong. Longer ones need the point
  // in second place and no final zero, so 1e-7 may not appear as "1.0e-7".
  if (mant.size() == 2 || (mant.size() > 2 && (mant[1] != '.' || mant.back() == '0')))
    return ::testing::AssertionFailure() << s << ": bad mantissa";
  for (std::size_t k = 2; k < mant.size(); ++k)
    if (!is_digit(mant[k])) return ::testing::AssertionFailure() << s << ": not a digit";
  // Subtracts the point: "1.5" has three characters and two digits.
  sig_digits = mant.size() == 1 ? 1 : static_cast<int>(mant.size()) - 1;
  const std::string ex = s.substr(e_pos + 1);
  if (ex.size() < 2 || (ex[0] != '+' && ex[0] != '-') || ex[1] == '0')
    return ::testing::AssertionFailure() << s << ": exponent needs a sign and no leading zero";
  // The sign is skipped for atoi and applied afterwards, so "-45" becomes 45 * -1.
  exponent = std::atoi(ex.c_str() + 1) * (ex[0] == '-' ? -1 : 1);
  // Together with the range check of the plain form, this leaves each value exactly one permitted
  // layout.
  if (exponent >= -6 && exponent <= 12)
    return ::testing::AssertionFailure() << s << ": exponent form inside the plain range";
  return ::testing::AssertionSuccess();
}

TEST(FloatForm, RandomBitPatternsReadBackExactlyAndAreShortest) {
  // A fixed seed gives the same samples on every run, so a failure can be repeated.
  SeededRng rng(20240517);
  constexpr int kSamples = 1 << 18;
  int finite = 0;
  for (int k = 0; k < kSamples; ++k) {
    const std::uint32_t bits = rng.next_u32();
    const float v = std::bit_cast<float>(bits);
    const std::string s = float_json(v);
    // Infinities and NaNs have no JSON number, and they must skip the checks below, which expect
    // digits.
    if (!std::isfinite(v)) {
      ASSERT_EQ(s, "null");
      continue;
    }
    ++finite;
    int exponent = 0;
    int digits = 0;
    ASSERT_TRUE(well_formed(s, exponent, digits));
    const float back = std::strtof(s.c_str(), nullptr);
    // Compares bits, not floats, because -0.0 == 0.0 would hide a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits) << s;
    // Shortest: the nearest decimal with one digit fewer must not read back as the same float.
    if (digits > 1) {
      char shorter[64];
      // The precision counts digits after the point, so digits - 2 yields digits - 1 significant
      // ones: for 1.25 it is 1, giving two digits. This is why one-digit values are left out.
      // Widening to double is exact, so the rounding starts from the true value.
      std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, static_cast<double>(v));
      ASSERT_NE(std::bit_cast<std::uint32_t>(std::strtof(shorter, nullptr)), bits)
          << s << " could be " << shorter;
    }
  }
  // About one pattern in 256 has all exponent bits set and is not finite, so some 261000 of the
  // 262144 samples should count. The bound only ensures that the loop really tested numbers.
  EXPECT_GT(finite, kSamples / 2);
}

// Every power of ten that a float can hold, across both layout boundaries.
TEST(FloatForm, PowersOfTenSwitchLayoutAtTheBounds) {
  // The ends are the limits of the type: 1e-45 reads as the smallest subnormal, and 1e39 would
  // overflow.
  for (int e = -45; e <= 38; ++e) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", e);
    // Parsing the text gives the float nearest to the power, without the error that repeated
    // multiplication would build up.
    const float v = std::strtof(text, nullptr);
    const std::string s = float_json(v);
    int exponent = 0;
    int digits = 0;
    ASSERT_TRUE(well_formed(s, exponent, digits));
    EXPECT_EQ(exponent, e) << s;
    EXPECT_EQ(digits, 1) << s;
    // Both sides are bools: an 'e' must be absent exactly when the exponent lies in the plain
    // range.
    EXPECT_EQ(s.find('e') == std::string::npos, e >= -6 && e <= 12) << s;
  }
}

// ---------------------------------------------------------------------------------------------
// Integers

TEST(JsonWriter, IntegersAtTheirBoundsInPlainDecimal) {
  std::string out;
  JsonWriter w(out);
  // The 8-bit types come first because they are character types in C++ and could easily be written
  // as characters. The 64-bit bounds need all their digits, which a detour through double would
  // lose.
  w.begin_array()
      .value(std::numeric_limits<std::int8_t>::min())
      .value(std::numeric_limits<std::uint8_t>::max())
      .value(std::numeric_limits<std::int16_t>::min())
      .value(std::numeric_limits<std::uint16_t>::max())
      .value(std::numeric_limits<std::int32_t>::min())
      .value(std::numeric_limits<std::int32_t>::max())
      .value(std::numeric_limits<std::uint32_t>::max())
      .value(std::numeric_limits<std::int64_t>::min())
      .value(std::numeric_limits<std::int64_t>::max())
      .value(std::numeric_limits<std::uint64_t>::max())
      .value(std::size_t{0})
      .value(-1)
      .end_array();
  EXPECT_EQ(out,
            "[-128,255,-32768,65535,-2147483648,2147483647,4294967295,"
            "-9223372036854775808,9223372036854775807,18446744073709551615,0,-1]");
}

// ---------------------------------------------------------------------------------------------
// Strings

struct StringCase {
  // A std::string and not a char pointer, since one input contains a zero byte.
  std::string in;
  std::string want;  // without the surrounding quotes
};

// Named by the input's bytes in hex, since many inputs are not printable.
void PrintTo(const StringCase& c, std::ostream* os) {
  static constexpr char kHex[] = "0123456789abcdef";
  *os << "in=";
  // Taking each byte as unsigned keeps values from 0x80 up positive, so the shift gives a valid
  // index: 0xE2 becomes "e2".
  for (unsigned char b : c.in) *os << kHex[b >> 4] << kHex[b & 0xF];
}

class StringForm : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringForm, EscapesAndKeepsValidUtf8) {
  EXPECT_EQ(string_json(GetParam().in), "\"" + GetParam().want + "\"");
}

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

// E2 82 is a valid start cut short, so it counts as one unit and gives one replacement. After ED
// only 80 to 9F may follow, so in ED A0 80 each byte fails alone and gives three. The zero byte
// needs its length spelled out, or the string would be empty. The literal before "A" is split
// because the hex escape would otherwise take in the A as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringForm,
    ::testing::Values(
        StringCase{"", ""}, StringCase{"plain key_1", "plain key_1"}, StringCase{"a\"b", "a\\\"b"},
        StringCase{"back\\slash", "back\\\\slash"}, StringCase{"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        StringCase{std::string("\0", 1), "\\u0000"},
        StringCase{"\x01\x0b\x1f", "\\u0001\\u000b\\u001f"},
        StringCase{"/\x7f", "/\x7f"},  // solidus and DEL need no escape
        StringCase{"+12% Square damage (Uncommon)", "+12% Square damage (Uncommon)"},
        // Valid UTF-8 of every length is copied unchanged.
        StringCase{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
                   "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        // Ill-formed input: one replacement per maximal ill-formed subsequence.
        StringCase{"a\x80z", "a" + kFffd + "z"}, StringCase{"\xC0\xAF", kFffd + kFffd},
        StringCase{"\xED\xA0\x80", kFffd + kFffd + kFffd},              // a surrogate
        StringCase{"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
        StringCase{"\xE0\x9F\xBF", kFffd + kFffd + kFffd},              // overlong
        StringCase{"\xE2\x82", kFffd},
        StringCase{"\xE2\x82"
                   "A",
                   kFffd + "A"},
        StringCase{"\xF0\x9F\x98", kFffd}, StringCase{"\xFF\"", kFffd + "\\\""}));

// ---------------------------------------------------------------------------------------------
// Structure

TEST(JsonWriter, NestingAndCommaPlacement) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("b").begin_array().value(1).begin_array().end_array().begin_object().end_object();
  // The second end_array closes the array under "b", opened in the statement before: the nesting
  // lives in the writer, not in the chain. The comma before this inner array must appear although
  // the previous element was an empty object.
  w.begin_array().value(true).value(false).end_array().end_array();
  w.key("a").begin_object().key("n").null().key("f").value(2500.0f).end_object();
  w.key("s").value("x").key("e").begin_object().end_object();
  w.end_object();
  // Keys stay in the order written, not sorted.
  EXPECT_EQ(out, R"({"b":[1,[],{},[true,false]],"a":{"n":null,"f":2500.0},"s":"x","e":{}})");
}

TEST(JsonWriter, TypedValuesAndOptionals) {
  std::string out = "prefix:";  // appends, never clears
  JsonWriter w(out);
  const std::optional<std::uint32_t> none;
  const std::optional<std::uint32_t> three = 3;
  const std::optional<float> half = 0.5f;
  const std::string text = "t";
  // A literal converts to bool by a built-in conversion, which C++ prefers over the one to
  // std::string_view, so it needs handling of its own. An optional is written as the value it
  // holds, or as null when empty.
  w.begin_array()
      .value("literal")  // a string, not a bool
      .value(text)
      .value(std::string_view("sv"))
      .value(std::uint8_t{255})  // a seat is a number, not a character
      .value(none)
      .value(three)
      .value(half)
      .value(std::optional<float>{})
      .end_array();
  EXPECT_EQ(out, R"(prefix:["literal","t","sv",255,null,3,0.5,null])");
}

}  // namespace
}  // namespace kestavor
