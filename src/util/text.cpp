/*
 * Trims blanks from both ends of a string view and returns a view into the same text. ASCII blanks
 * are always cut; with Blanks::Unicode, the other Unicode white space is also cut, matched as
 * whole UTF-8 sequences.
 */
#include "util/text.h"

namespace orbivane {
namespace {

constexpr std::string_view ASCII_BLANKS = " \t\n\v\f\r";

// The characters with Unicode's White_Space property beyond ASCII, as UTF-8.
constexpr std::string_view UNICODE_BLANKS[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
    "\u3000",
};

// Removes Unicode blanks from both ends; whether any went.
bool cut_unicode(std::string_view& text) {
  bool cut = false;
  // Each blank is cut at most once per end in a call; runs of blanks are left to the loop in
  // trimmed.
  for (std::string_view b : UNICODE_BLANKS) {
    if (text.size() >= b.size() && text.substr(0, b.size()) == b) {
      text.remove_prefix(b.size());
      cut = true;
    }
    if (text.size() >= b.size() && text.substr(text.size() - b.size()) == b) {
      text.remove_suffix(b.size());
      cut = true;
    }
  }
  return cut;
}

}  // namespace

std::string_view trimmed(std::string_view text, Blanks blanks) {
  for (bool again = true; again;) {
    const size_t first = text.find_first_not_of(ASCII_BLANKS);
    if (first == std::string_view::npos) return {};
    text = text.substr(first, text.find_last_not_of(ASCII_BLANKS) - first + 1);
    again = blanks == Blanks::Unicode && cut_unicode(text);
  }
  return text;
}

}  // namespace orbivane
