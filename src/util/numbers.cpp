/*
 * Parses decimal numbers strictly. A text is first checked against a plain grammar: an optional
 * sign, digits with an optional point, and an optional exponent. Only then is it converted with
 * std::from_chars, and any non-finite result is refused.
 */
#include "util/numbers.h"

#include <charconv>
#include <cmath>

namespace orbivane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the whole text follows the grammar of parse_decimal. from_chars
// alone would also take "inf", "nan" and, without a leading "+", no sign.
bool decimal_grammar(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // A lone sign or point fails here, since "+", "." and "-." count no digits, while "5." and ".5"
  // pass.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Trailing text such as "1.5 " or "1,5" fails here.
  return i == text.size();
}

template <class T>
std::optional<T> parse(std::string_view text) {
  if (!decimal_grammar(text)) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes "-" only
  T value{};
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value, std::chars_format::general);
  // "1e999" fits the grammar yet fails here, as from_chars reports it out of range.
  if (ec != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) { return parse<double>(text); }
std::optional<float> parse_decimal_f32(std::string_view text) { return parse<float>(text); }

}  // namespace orbivane
