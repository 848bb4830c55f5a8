// Blanks around a text.
//
// Threads: pure functions, safe on any thread.
#pragma once

#include <string_view>

namespace orbivane {

// What counts as a blank. Ascii: space, tab, line feed, carriage return,
// form feed and vertical tab, as C's isspace in the "C" locale; vendor
// serial numbers and names, and identifiers from the settings, are trimmed
// of these. Unicode: those and every other Unicode white space (no-break,
// thin, em, ideographic and line-separator spaces and the rest), for text
// the user typed or pasted from a web page or a document.
enum class Blanks { Ascii, Unicode };

// `text` without the blanks around it; a view into `text`. Each caller names
// its set, so that widening one never widens another unnoticed.
std::string_view trimmed(std::string_view text, Blanks blanks);

}  // namespace orbivane
