// Place search and reverse lookup against a geocoding service with a
// Nominatim-compatible interface.
//
// Threads: `search` and `reverse` return at once; each starts one detached
// thread that makes one request, puts the outcome into the caller's slot and
// asks for a repaint. The thread holds its own share of the slot, so the
// caller may drop the slot (close the window) while a lookup still runs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "location.h"
#include "repaint.h"
#include "slot.h"

namespace orbivane {

// A lookup's outcome: the place, or an error text (never shown as such).
using Lookup = std::variant<Place, std::string>;
using PlaceSlot = Slot<Lookup>;

// Where lookups go and how long they may take.
struct Geocoder {
  std::string base;            // "https://host[:port]", no trailing slash
  long timeout_ms = 12000;     // the whole request, body included
  size_t max_bytes = 1000000;  // a jsonv2 answer of one place is a few kB

  // ORBIVANE_GEOCODER_URL when set, else the public service. Reads the
  // environment: call it on the user-interface thread.
  static Geocoder from_env();
};

// Percent-encodes every byte except ASCII letters and digits ("%20" for a blank).
std::string encode(std::string_view text);

// The name to show for one result object of the service (any JSON value is
// accepted). Always valid UTF-8.
std::string short_name(const nlohmann::json& result);

// Request addresses.
std::string search_url(const std::string& base, std::string_view query, std::string_view lang);
std::string reverse_url(const std::string& base, double lat, double lon, std::string_view lang);

// The outcome of one answer body: a search needs the service's array of
// results; a reverse lookup takes any JSON value and keeps the asked-for
// coordinates.
Lookup search_answer(std::string_view body);
Lookup reverse_answer(std::string_view body, double lat, double lon);

// Blocking forms: one request on the calling thread.
Lookup search_now(const Geocoder& service, std::string_view query, std::string_view lang);
Lookup reverse_now(const Geocoder& service, double lat, double lon, std::string_view lang);

// Starts a detached lookup that puts its outcome into `slot` and then calls
// `repaint`. `query` is taken as given (the caller trims it).
void search(std::string query, std::string lang, std::shared_ptr<PlaceSlot> slot, Repaint repaint,
            Geocoder service = Geocoder::from_env());
void reverse(double lat, double lon, std::string lang, std::shared_ptr<PlaceSlot> slot,
             Repaint repaint, Geocoder service = Geocoder::from_env());

}  // namespace orbivane
