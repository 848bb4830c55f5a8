/*
 * Holds the interface language in one atomic byte that any thread may read or set; tr and
 * lang_code pick among their arguments by it.
 */
#include "text/lang.h"

#include <atomic>

namespace orbivane {
namespace {
std::atomic<uint8_t> CURRENT_LANG{LANG_EN};
}

uint8_t current_lang() {
  uint8_t v = CURRENT_LANG.load(std::memory_order_relaxed);
  // A stored 3 or more reads as English, so tr never sees it.
  return v <= LANG_FR ? v : uint8_t{LANG_EN};
}

void set_current_lang(uint8_t lang) { CURRENT_LANG.store(lang, std::memory_order_relaxed); }

const char* tr(const char* de, const char* en, const char* fr) {
  switch (current_lang()) {
    case LANG_DE: return de;
    case LANG_FR: return fr;
    default: return en;
  }
}

const char* lang_code() { return tr("de", "en", "fr"); }

}  // namespace orbivane
