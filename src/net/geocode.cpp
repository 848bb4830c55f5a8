/*
 * Builds geocoding request addresses, sends one GET through http_get and turns the JSON answer
 * into a Lookup: a Place or an error text. search_now and reverse_now run this on the caller's
 * thread; search and reverse hand it to detach, whose detached thread fills the shared slot and
 * then asks for a repaint.
 */
#include "net/geocode.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <thread>
#include <utility>

#include "net/http.h"
#include "util/numbers.h"
#include "util/utf8.h"

namespace orbivane {
namespace {

using nlohmann::json;

constexpr char PUBLIC_SERVICE[] = "https://nominatim.openstreetmap.org";
constexpr size_t DISPLAY_NAME_CHARS = 60;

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

// Shared path of both lookups: a failed transfer yields http_get's error text, otherwise the body
// goes to the answer callback, which decides the outcome.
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
  // Stores the outcome before calling the repaint request, so the repainted frame can find it in
  // the slot.
  auto deliver = [](PlaceSlot& s, const Repaint& r, Lookup outcome) {
    s.put(std::move(outcome));
    if (r) r();
  };
  try {
    // The thread captures its own copies of the slot pointer and repaint request, keeping the slot
    // alive after the caller lets go of it.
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
    // Only ASCII letters and digits pass; everything else, even '-' and '.', becomes %XX, so "a b"
    // gives "a%20b".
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
  // Without a town the label falls back to display_name cut by utf8_prefix, or to an empty string.
  if (town == nullptr) {
    const std::string* display = string_member(result, "display_name");
    return display != nullptr ? utf8_prefix(*display, DISPLAY_NAME_CHARS) : std::string();
  }
  // For address {road: "Main St", city: "Springfield", country: "X"} the road wins and the name is
  // "Main St, Springfield"; without a road it would be "Springfield, X".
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
    // Anything but a non-empty array counts as not found; only the first result is read.
    if (!answer.is_array() || answer.empty()) return std::string("not found");
    const json& first = answer.front();
    const std::string* lat_text = string_member(first, "lat");
    const std::string* lon_text = string_member(first, "lon");
    if (lat_text == nullptr || lon_text == nullptr) return std::string("not found");
    // Coordinates are read as string members and parsed here; a missing or unparsable one counts
    // as not found.
    std::optional<double> lat = parse_decimal(*lat_text);
    std::optional<double> lon = parse_decimal(*lon_text);
    if (!lat || !lon) return std::string("not found");
    return Place{short_name(first), {*lat, *lon}};
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

Lookup reverse_answer(std::string_view body, double lat, double lon) {
  try {
    // Any JSON value yields a Place at the asked-for coordinates; an answer such as {"error":
    // "..."} has neither address nor display_name and so gets an empty name.
    return Place{short_name(json::parse(repair_utf8(body))), {lat, lon}};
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
  // The query, language and service are moved into the work, so the detached thread owns
  // everything it uses.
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
