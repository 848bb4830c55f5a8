// The current user-interface language, readable from any thread, and the
// text lookup every user-visible literal goes through.
#pragma once

#include <cstdint>

namespace orbivane {

// 0 English, 1 German, 2 French. Any other stored value counts as English.
enum Lang : uint8_t { LANG_EN = 0, LANG_DE = 1, LANG_FR = 2 };

// The published language, limited to 0..2 (values above 2 read as English).
uint8_t current_lang();
void set_current_lang(uint8_t lang);

// The literal for the current language. Arguments are German, English,
// French, in that order; the pointers must outlive the use of the result.
const char* tr(const char* de, const char* en, const char* fr);

// Language code for web services: "en", "de" or "fr".
const char* lang_code();

}  // namespace orbivane
