#include "util/utf8.h"

#include <cstring>

namespace orbivane {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence starting at text[i] when it is well formed,
// else 0. Lead bytes and the allowed range of the second byte follow the
// table of well-formed sequences (no overlongs, no surrogates, <= U+10FFFF);
// `valid` reports how many bytes of a broken sequence belong together, so
// that each maximal broken part becomes one replacement character.
size_t utf8_sequence(std::string_view text, size_t i, size_t* valid) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  *valid = 1;
  if (b < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char c = byte(i + k);
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return 0;
    *valid = k + 1;
  }
  return len;
}

}  // namespace

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t valid = 1;
    const size_t len = utf8_sequence(text, i, &valid);
    if (len > 0) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += REPLACEMENT;
      i += valid;
    }
  }
  return out;
}

std::string utf8_prefix(std::string_view text, size_t max_chars) {
  std::string whole = repair_utf8(text);
  size_t end = 0;
  for (size_t chars = 0; end < whole.size() && chars < max_chars; ++chars) {
    size_t valid = 1;
    end += utf8_sequence(whole, end, &valid);
  }
  whole.resize(end);
  return whole;
}

std::string vendor_text(const char* chars, size_t capacity) {
  if (chars == nullptr) return {};
  return repair_utf8(std::string_view(chars, strnlen(chars, capacity)));
}

}  // namespace orbivane
