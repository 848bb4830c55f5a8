// Answers of the geocoding service: the body of a place search and of a
// reverse lookup, as any server (or anything in between) may send them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "net/geocode.h"
#include "util/numbers.h"
#include "util/utf8.h"

namespace {

bool valid_utf8(const std::string& text) { return orbivane::repair_utf8(text) == text; }

// A place name goes straight into the window and the settings file.
void check(const orbivane::Lookup& outcome) {
  if (const auto* place = std::get_if<orbivane::Place>(&outcome)) {
    if (!valid_utf8(place->name) || !std::isfinite(place->at.lat) || !std::isfinite(place->at.lon)) {
      abort();
    }
  }
}

size_t code_points(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbivane;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check(search_answer(body));
  check(reverse_answer(body, 53.55, 9.99));

  // The helpers the answers go through, on the raw bytes.
  if (const auto number = parse_decimal(body); number && !std::isfinite(*number)) abort();
  const std::string prefix = utf8_prefix(body, 60);
  if (!valid_utf8(prefix) || code_points(prefix) > 60) abort();
  return 0;
}
