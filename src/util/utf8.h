// Text from outside (vendor libraries, web services, the user's files) made
// valid UTF-8 before it is shown, stored or parsed as JSON.
//
// Threads: pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orbivane {

// The text with each maximal ill-formed part replaced by one U+FFFD: a
// sequence cut short becomes one replacement, while every byte that cannot
// start or continue a well-formed sequence (overlong forms, surrogates,
// code points above U+10FFFF, stray continuation bytes) becomes one each.
// Well-formed text, NUL bytes included, comes back unchanged.
std::string repair_utf8(std::string_view text);

// At most `max_chars` characters from the start of the text, never cutting
// one in half. The text is repaired first.
std::string utf8_prefix(std::string_view text, size_t max_chars);

// A vendor library's C text: the bytes up to the first NUL, or all
// `capacity` bytes of a buffer that has none, repaired. Empty for null.
std::string vendor_text(const char* chars, size_t capacity = SIZE_MAX);

}  // namespace orbivane
