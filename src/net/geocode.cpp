#include "net/geocode.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "net/http.h"

namespace orbivane {
namespace {

using nlohmann::json;

constexpr char PUBLIC_SERVICE[] = "https://nominatim.openstreetmap.org";
constexpr size_t DISPLAY_NAME_CHARS = 60;
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

// The member `key` of an object when it is a string.
const std::string* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

const std::string* first_string(const json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const std::string* s = string_member(object, key)) return s;
  }
  return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the UTF-8 sequence starting at text[i] when it is well formed,
// else 0. Lead bytes and the allowed range of the second byte follow the
// table of well-formed sequences (no overlongs, no surrogates, <= U+10FFFF);
// `valid` reports how many bytes of a broken sequence belong together, so
// that each maximal broken part becomes one replacement character.
size_t utf8_sequence(std::string_view text, size_t i, size_t* valid) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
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
    unsigned char c = byte(i + k);
    bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return 0;
    *valid = k + 1;
  }
  return len;
}

template <class Answer>
Lookup request(const Geocoder& service, const std::string& url, Answer answer) {
  HttpRequest req;
  req.url = url;
  req.timeout_ms = service.timeout_ms;
  req.max_bytes = service.max_bytes;
  HttpResponse res = http_get(req);
  if (!res.ok) return res.error;
  return answer(res.body);
}

// Runs `work` on a detached thread that puts its outcome into the slot and
// asks for a repaint. If no thread can be started, the failure is delivered
// the same way, at once.
template <class Work>
void detach(std::shared_ptr<PlaceSlot> slot, Repaint repaint, Work work) {
  auto deliver = [](PlaceSlot& s, const Repaint& r, Lookup outcome) {
    s.put(std::move(outcome));
    if (r) r();
  };
  try {
    std::thread([slot, repaint, work = std::move(work), deliver]() mutable {
      Lookup outcome;
      try {
        outcome = work();
      } catch (const std::exception& e) {
        outcome = std::string(e.what());
      }
      deliver(*slot, repaint, std::move(outcome));
    }).detach();
  } catch (const std::exception& e) {
    deliver(*slot, repaint, std::string(e.what()));
  }
}

}  // namespace

Geocoder Geocoder::from_env() {
  Geocoder g;
  g.base = service_base("ORBIVANE_GEOCODER_URL", PUBLIC_SERVICE);
  return g;
}

std::string encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t valid = 1;
    size_t len = utf8_sequence(text, i, &valid);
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

std::optional<double> parse_decimal(std::string_view text) {
  // Check the grammar first: from_chars alone would also take "inf", "nan"
  // and hexadecimal forms.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t start = i;
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::string short_name(const json& result) {
  static const json NO_ADDRESS = json::object();
  const json* address = &NO_ADDRESS;
  if (result.is_object()) {
    auto it = result.find("address");
    if (it != result.end() && it->is_object()) address = &*it;
  }
  const std::string* local = first_string(*address, {"road", "pedestrian", "hamlet", "suburb"});
  const std::string* town =
      first_string(*address, {"city", "town", "village", "municipality", "county"});
  const std::string* country = string_member(*address, "country");

  std::string name;
  if (town == nullptr) {
    const std::string* display = string_member(result, "display_name");
    return display != nullptr ? utf8_prefix(*display, DISPLAY_NAME_CHARS) : std::string();
  }
  if (local != nullptr) {
    name = fmt::format("{}, {}", *local, *town);
  } else if (country != nullptr) {
    name = fmt::format("{}, {}", *town, *country);
  } else {
    name = *town;
  }
  return repair_utf8(name);
}

std::string search_url(const std::string& base, std::string_view query, std::string_view lang) {
  return fmt::format("{}/search?q={}&format=jsonv2&limit=1&addressdetails=1&accept-language={}",
                     base, encode(query), lang);
}

std::string reverse_url(const std::string& base, double lat, double lon, std::string_view lang) {
  return fmt::format(
      "{}/reverse?lat={:.5f}&lon={:.5f}&format=jsonv2&zoom=17&addressdetails=1&accept-language={}",
      base, lat, lon, lang);
}

Lookup search_answer(std::string_view body) {
  try {
    json answer = json::parse(repair_utf8(body));
    if (!answer.is_array() || answer.empty()) return std::string("not found");
    const json& first = answer.front();
    const std::string* lat_text = string_member(first, "lat");
    const std::string* lon_text = string_member(first, "lon");
    if (lat_text == nullptr || lon_text == nullptr) return std::string("not found");
    std::optional<double> lat = parse_decimal(*lat_text);
    std::optional<double> lon = parse_decimal(*lon_text);
    if (!lat || !lon) return std::string("not found");
    return Place{short_name(first), *lat, *lon};
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

Lookup reverse_answer(std::string_view body, double lat, double lon) {
  try {
    return Place{short_name(json::parse(repair_utf8(body))), lat, lon};
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

Lookup search_now(const Geocoder& service, std::string_view query, std::string_view lang) {
  return request(service, search_url(service.base, query, lang),
                 [](const std::string& body) { return search_answer(body); });
}

Lookup reverse_now(const Geocoder& service, double lat, double lon, std::string_view lang) {
  return request(service, reverse_url(service.base, lat, lon, lang),
                 [lat, lon](const std::string& body) { return reverse_answer(body, lat, lon); });
}

void search(std::string query, std::string lang, std::shared_ptr<PlaceSlot> slot, Repaint repaint,
            Geocoder service) {
  detach(std::move(slot), std::move(repaint),
         [query = std::move(query), lang = std::move(lang), service = std::move(service)] {
           return search_now(service, query, lang);
         });
}

void reverse(double lat, double lon, std::string lang, std::shared_ptr<PlaceSlot> slot,
             Repaint repaint, Geocoder service) {
  detach(std::move(slot), std::move(repaint),
         [lat, lon, lang = std::move(lang), service = std::move(service)] {
           return reverse_now(service, lat, lon, lang);
         });
}

}  // namespace orbivane
