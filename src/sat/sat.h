// The Inmarsat-C channels with their geostationary satellites, and the
// pointing geometry for an observer: pure functions, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orbivane {

// Texts are views of string literals, so data() is null-terminated.
struct Satellite {
  std::string_view region;  // ocean region code, "IOR"
  std::string_view name;
  double lon;  // degrees east; west is negative
};

// The satellites of one channel, in table order.
struct SatList {
  const Satellite* first;
  size_t count;
  constexpr const Satellite* begin() const { return first; }
  constexpr const Satellite* end() const { return first + count; }
  constexpr size_t size() const { return count; }
  constexpr const Satellite& operator[](size_t i) const { return first[i]; }
};

struct Channel {
  SatList sats;
  double mhz;  // carrier frequency
};

namespace sat_table {
inline constexpr Satellite CH0[] = {{"IOR", "Alphasat (I-4A F4)", 25.0}};
inline constexpr Satellite CH1[] = {{"AOR-E", "Inmarsat 3-F5", -54.0},
                                    {"POR", "Inmarsat 4-F1", 143.5}};
inline constexpr Satellite CH2[] = {{"AOR-W", "Inmarsat 4-F3", -98.0}};
}  // namespace sat_table

// Indexed by the channel number that settings, --channel and commands use.
inline constexpr std::array<Channel, 3> CHANNELS = {{
    {{sat_table::CH0, 1}, 1537.1},
    {{sat_table::CH1, 2}, 1541.45},
    {{sat_table::CH2, 1}, 1537.7},
}};

// Where to point for one channel: its highest satellite as seen from the
// observer. `sat` points into CHANNELS.
struct Aim {
  const Satellite* sat;
  double azimuth;    // degrees from true north, [0, 360)
  double elevation;  // degrees, negative below the horizon
};

// The channel's satellite standing highest for an observer at lat/lon
// (degrees, north and east positive); on equal elevation the later one in the
// table. A channel number past the table counts as the last channel.
Aim best(size_t channel, double lat, double lon);

// The channel whose best satellite stands highest; ties go to the higher
// channel number.
size_t best_channel(double lat, double lon);

// 16-point compass name of an azimuth in degrees, in language 0 English,
// 1 German, 2 French (anything else English).
const char* compass_name(double azimuth, uint8_t lang);

// "25.0° E": the longitude's magnitude and hemisphere letter in the language.
// Zero and negative zero count as east.
std::string lon_label(double lon, uint8_t lang);

}  // namespace orbivane
