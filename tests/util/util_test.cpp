// The small helpers every module shares.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "util/numbers.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orbivane {
namespace {

// FFFD3 is what the three-byte broken forms below repair to: one FFFD for each byte.
const std::string FFFD = "\xEF\xBF\xBD";
const std::string FFFD3 = FFFD + FFFD + FFFD;

// Each case shows how many replacements a broken stretch gets. A cut-short sequence becomes one.
// Overlong forms, surrogates, out-of-range and five-byte forms and stray continuation bytes get
// one per byte. Valid text and an embedded NUL pass unchanged.
TEST(Utf8, RepairReplacesEachMaximalBrokenPart) {
  struct Case {
    std::string text;
    std::string repaired;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\x8D", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\x8D"},
      {"Caf\xE9", "Caf" + FFFD},
      {"Caf\xE9!", "Caf" + FFFD + "!"},
      {"\xE2\x82", FFFD},                          // cut short at the end
      {"\xE2\x82" "A", FFFD + "A"},                // cut short inside
      {"\xF0\x9F\x93", FFFD},                      // three of four bytes
      {"\xC0\xAF", FFFD + FFFD},                   // overlong
      {"\xE0\x80\xAF", FFFD3},                     // overlong, three bytes
      {"\xED\xA0\x80", FFFD3},                     // surrogate
      {"\xF4\x90\x80\x80", FFFD3 + FFFD},          // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", FFFD3 + FFFD + FFFD}, // five-byte form
      {"\x80\xBF", FFFD + FFFD},                   // lone continuation bytes
      {"R2 \xff\xfe fw", "R2 " + FFFD + FFFD + " fw"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(repair_utf8(c.text), c.repaired) << c.text;

  // The count is in characters, not bytes. The broken byte counts as one character and comes out
  // replaced.
  EXPECT_EQ(utf8_prefix("ab\xFF" "cd", 3), "ab" + FFFD);
  // Two characters here are five bytes: each multi-byte character is kept whole.
  EXPECT_EQ(utf8_prefix("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x93\x8D", 2), "\xC3\xBC\xE2\x82\xAC");

  // Vendor buffers: up to the first NUL, or the whole buffer without one.
  const char unterminated[4] = {'S', 'N', '\xE2', '\x82'};
  // Without a NUL all four bytes are read, and the cut-short tail becomes one replacement.
  EXPECT_EQ(vendor_text(unterminated, sizeof unterminated), "SN" + FFFD);
  // The first NUL ends the text even though the length given is 8.
  EXPECT_EQ(vendor_text("abc\0def", 8), "abc");
  EXPECT_EQ(vendor_text("abcdef", 3), "abc");
  // A null buffer gives an empty string, whatever the length.
  EXPECT_EQ(vendor_text(nullptr, 8), "");
}

TEST(Text, TrimmedAsciiOrUnicodeBlanks) {
  // Ascii trims only the six ASCII blanks. Unicode trims those too, plus the Unicode spaces listed
  // below, but only at the ends. Lookalikes such as a zero-width space, and a truncated lead byte,
  // stay.
  constexpr Blanks A = Blanks::Ascii, U = Blanks::Unicode;
  struct Case {
    const char* text;
    Blanks blanks;
    const char* trimmed;
  } cases[] = {
      {" \t\n\v\f\rSN 1\r\n", A, "SN 1"},
      {"", A, ""},
      {" \t ", A, ""},
      {"a b", A, "a b"},
      {"\u00A0Hamburg\u00A0", A, "\u00A0Hamburg\u00A0"},
      {"", U, ""},
      {" \t\r\n\v\f", U, ""},
      {"\u00A0Hamburg\u00A0", U, "Hamburg"},
      {"\u0085\u1680\u2000\u2001\u2002\u2003\u2004\u2005x\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000",
       U, "x"},
      {" \u00A0 \u2009Sankt Peter-Ording\u202F \t", U, "Sankt Peter-Ording"},
      // Spaces inside stay, and so do characters that merely look blank.
      {"Bad\u00A0Oldesloe", U, "Bad\u00A0Oldesloe"},
      {"\u200Bx\u200B", U, "\u200Bx\u200B"},  // zero width space: not a space
      {"\u00E0", U, "\u00E0"},                  // ends in the byte the no-break space ends in
      {"\xC2", U, "\xC2"},                      // cut short: left alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimmed(c.text, c.blanks), c.trimmed) << '"' << c.text << '"';
  }
}

// The accepted form is an optional single sign, digits with an optional point on either side, and
// an optional exponent with digits. Blanks, hex, words such as nan or inf, a decimal comma and
// values beyond double's range all give nullopt.
TEST(Numbers, ParseDecimal) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"53.55", 53.55},   {"-180", -180.0}, {"+1.5", 1.5},       {"1e1", 10.0},
      {"1E-2", 0.01},     {".5", 0.5},      {"5.", 5.0},         {"0", 0.0},
      {"-13.4e0", -13.4},
      {"", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt},
      {"1e", std::nullopt}, {"1e+", std::nullopt}, {"nan", std::nullopt},
      {"inf", std::nullopt}, {"-infinity", std::nullopt}, {"0x10", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1.2.3", std::nullopt},
      {"--1", std::nullopt}, {"+-1", std::nullopt}, {"-+1", std::nullopt},
      {"1e400", std::nullopt}, {"53,55", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;

  // Single precision is rounded from the text, and has its own range.
  EXPECT_EQ(parse_decimal_f32("940.5"), 940.5f);
  EXPECT_EQ(parse_decimal_f32("0.1"), 0.1f);
  // 1e39 fits a double but not a float, so the single-precision parser rejects it.
  EXPECT_EQ(parse_decimal_f32("1e39"), std::nullopt);
  EXPECT_EQ(parse_decimal_f32("+1e38"), 1e38f);
  EXPECT_EQ(parse_decimal_f32("nan"), std::nullopt);
  // The sign of negative zero survives parsing; checking it needs signbit because -0 == 0.
  EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
}

// The cases pin truncation toward zero with saturation. Negatives, NaN and -inf give 0, and values
// from UINT32_MAX upward, +inf included, give UINT32_MAX. For example, 1537.9 gives 1537.
TEST(Numbers, ToU32Saturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    uint32_t u32;
  } cases[] = {
      {0, 0},           {-1, 0},          {nan, 0},        {-inf, 0},
      {1024000, 1024000}, {1537.9, 1537}, {4294967294.5, 4294967294u},
      {4294967295.0, UINT32_MAX},          {1e300, UINT32_MAX}, {inf, UINT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(to_u32(c.value), c.u32) << c.value;
}

TEST(Numbers, TotalOrderKeys) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The keys must rise strictly along this list, with -NaN below -inf, -0 below +0 and +NaN above
  // +inf.
  const float rising[] = {-nan, -inf, -3.5f, -std::numeric_limits<float>::denorm_min(),
                          -0.0f, 0.0f, std::numeric_limits<float>::denorm_min(), 1.0f,
                          std::numeric_limits<float>::max(), inf, nan};
  for (size_t i = 0; i + 1 < std::size(rising); ++i) {
    EXPECT_LT(total_order_key(rising[i]), total_order_key(rising[i + 1])) << i;
    // The same order must hold when the values are passed as double.
    const double lo = rising[i], hi = rising[i + 1];
    EXPECT_LT(total_order_key(lo), total_order_key(hi)) << i;
  }
  for (float f : rising) {
    const float back = from_total_order_key(total_order_key(f));
    // The bits are compared rather than the values, because NaN never equals itself and -0 equals
    // 0 under ==.
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0) << f;
  }
}

}  // namespace
}  // namespace orbivane
