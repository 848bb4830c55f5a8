// The settings file is whatever was left on disk: hand-edited, cut short or
// written by another program.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sat/sat.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbivane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Settings base;
  const auto loaded = parse_settings(text, base);
  if (!loaded) return 0;

  // Loaded values are written back at the next store; if that text did not
  // load to the same values, every setting would be lost at the next start.
  const auto again = parse_settings(settings_text(*loaded), base);
  if (!again || *again != *loaded) abort();

  const Settings s = normalised(*loaded, Options{}, best_channel);
  if (s.channel > 2 || s.zoom < 3 || s.zoom > 19) abort();
  return 0;
}
