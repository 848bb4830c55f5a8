/*
 * Advances the setup window's state: each frame, run_setup moves any finished search into the
 * fields, validates the typed coordinates, lets the view draw and report a click, then applies or
 * closes through the controller. Search answers reach the window only through its shared result
 * slot, which take_search polls.
 */
#include "control/setup.h"

#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "control/controller.h"
#include "map/coordinates.h"
#include "settings/settings.h"
#include "text/lang.h"
#include "util/text.h"

namespace orbivane {
namespace {

// Four decimals, so 48.13743 shows as 48.1374.
std::string coordinate(double degrees) { return fmt::format("{:.4f}", degrees); }

}  // namespace

Setup setup_from(const Settings& settings) {
  Setup s;
  s.place = settings.place;
  // Without a stored location, both coordinate fields stay empty.
  if (settings.has_loc) {
    s.lat_text = coordinate(settings.lat);
    s.lon_text = coordinate(settings.lon);
  }
  return s;
}

std::optional<LatLon> valid_location(const Setup& s) { return typed_location(s.lat_text, s.lon_text); }

void take_search(Setup& s) {
  std::optional<Lookup> outcome = s.result->take();
  if (!outcome) return;
  // Either outcome ends the search, and a failure leaves the coordinate fields as they were.
  s.searching = false;
  if (const Place* place = std::get_if<Place>(&*outcome)) {
    s.lat_text = coordinate(place->at.lat);
    s.lon_text = coordinate(place->at.lon);
    s.message = fmt::format("{}: {}", tr("Gefunden", "Found", "Trouvé"), place->name);
    s.place = place->name;
  } else {
    s.message = tr("Ort nicht gefunden – bitte Koordinaten eingeben.",
                   "Place not found – please enter coordinates.",
                   "Lieu introuvable – veuillez saisir les coordonnées.");
  }
}

bool start_search(Setup& s, const Repaint& repaint, const Geocoder& service) {
  std::string_view query = trimmed(s.query, Blanks::Unicode);
  if (query.empty()) return false;
  s.searching = true;
  s.message = tr("Suche …", "Searching …", "Recherche …");
  search(std::string(query), lang_code(), s.result, repaint, service);
  return true;
}

void run_setup(Controller& control, const SetupView& view) {
  Setup* s = control.setup();
  if (!s) return;
  take_search(*s);
  std::optional<LatLon> valid = valid_location(*s);
  SetupClick click = view(*s, valid);
  // Apply with invalid coordinates does nothing, so the window stays open.
  if (click == SetupClick::Apply && valid) {
    // The name is moved out before close_setup, and s is not touched after that call.
    std::string place = std::move(s->place);
    control.close_setup();
    control.apply_location(*valid, std::move(place));
  } else if (click == SetupClick::Cancel) {
    control.close_setup();
  }
}

}  // namespace orbivane
