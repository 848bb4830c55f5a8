// A point on the globe, and a point with a name: what the command line, the
// place search, the setup window and the map hand each other.
//
// Threads: plain values, copied between threads (a lookup's thread hands
// its Place to the user-interface thread through a slot).
#pragma once

#include <string>

namespace orbivane {

// Degrees: latitude north positive, longitude east positive. Whether a value
// lies on the globe is for whoever reads it in to check.
struct LatLon {
  double lat = 0;
  double lon = 0;
};

// A point and what it is called; the name may be empty.
struct Place {
  std::string name;
  LatLon at;
};

}  // namespace orbivane
