// The setup window's state and what its buttons do: where the antenna stands,
// by place search or typed coordinates. The drawing is app/setup_window.h.
//
// Threads: only the user-interface thread touches a Setup. A search runs on a
// thread of its own and shares only the window's result slot; a window that
// is closed or opened afresh gets a new slot, so a late answer to an earlier
// search is never shown.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "location.h"
#include "net/geocode.h"
#include "repaint.h"

namespace orbivane {

class Controller;
struct Settings;

// The state of the open window; the controller holds at most one.
struct Setup {
  std::string query;
  std::string lat_text;
  std::string lon_text;
  std::string place;    // the name that applying stores
  std::string message;  // status line under the fields; empty: none
  std::shared_ptr<PlaceSlot> result = std::make_shared<PlaceSlot>();
  bool searching = false;
  bool focus_query = true;  // the place field takes the keyboard focus once, on opening
};

// A fresh window state pre-filled from the settings.
Setup setup_from(const Settings& settings);

// The typed coordinates (typed_location of the two fields).
std::optional<LatLon> valid_location(const Setup& s);

// Takes a finished search's outcome, if one is waiting, into the fields.
void take_search(Setup& s);

// Starts a search for the query without the blanks around it, unless that
// leaves nothing. Returns whether a search started.
bool start_search(Setup& s, const Repaint& repaint, const Geocoder& service = Geocoder::from_env());

enum class SetupClick { None, Apply, Cancel };

// Shows the window for one frame: draws it, starts searches, and reports
// Apply or Cancel. `valid` is the result of valid_location.
using SetupView = std::function<SetupClick(Setup& s, const std::optional<LatLon>& valid)>;

// One frame of the open window: takes a search outcome, validates, shows the
// window through `view`, then applies, closes or keeps it.
void run_setup(Controller& control, const SetupView& view);

}  // namespace orbivane
