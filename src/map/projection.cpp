#include "map/projection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "util/numbers.h"

namespace orbivane {
namespace {

constexpr double MAX_LAT = 85;
// Screen offsets beyond this are far outside any window; limiting them keeps
// the conversion to float defined and the painter's arithmetic finite.
constexpr double FAR = 1e6;

double world(int zoom) { return TILE_SIZE * std::ldexp(1.0, std::clamp(zoom, 0, 30)); }

double project_y(double lat, double w) {
  const double phi = limit(lat, -MAX_LAT, MAX_LAT) * PI / 180;
  return w * 0.5 * (1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / PI);
}

double unproject_lat(double y, double w) {
  return std::atan(std::sinh(PI * (1 - 2 * y / w))) * 180 / PI;
}

}  // namespace

double limit(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

double wrap_lon(double lon) {
  if (!std::isfinite(lon) || (lon >= -180 && lon < 180)) return lon;
  // fmod is exact, and so is adding or taking away one turn from its result.
  double r = std::fmod(lon, 360.0);
  if (r >= 180) r -= 360;
  if (r < -180) r += 360;
  return r;
}

WorldPoint project(LatLon p, int zoom) {
  const double w = world(zoom);
  return {w * (p.lon + 180) / 360, project_y(p.lat, w)};
}

LatLon unproject(WorldPoint p, int zoom) {
  const double w = world(zoom);
  return {unproject_lat(p.y, w), 360 * p.x / w - 180};
}

std::vector<TileSquare> visible_tiles(LatLon centre, int zoom, double width, double height) {
  zoom = std::clamp(zoom, 0, 30);
  const double w = world(zoom);
  const int64_t n = int64_t{1} << zoom;
  width = limit(width, 0, 16384);
  height = limit(height, 0, 16384);
  // The grid repeats every world width, so only the centre's longitude
  // modulo 360 matters; folding it keeps x0 small and exact.
  double lon = std::fmod(std::isfinite(centre.lon) ? centre.lon + 180 : 180, 360.0);
  if (lon < 0) lon += 360;
  // Whole points, so that tiles sit on pixels and meet without seams.
  const double x0 = std::floor(w * lon / 360 - width / 2);
  const double y0 = std::floor(project_y(centre.lat, w) - height / 2);
  const auto first_col = static_cast<int64_t>(std::floor(x0 / TILE_SIZE));
  const auto last_col = static_cast<int64_t>(std::floor((x0 + width) / TILE_SIZE));
  const auto first_row = static_cast<int64_t>(std::floor(y0 / TILE_SIZE));
  const auto last_row = static_cast<int64_t>(std::floor((y0 + height) / TILE_SIZE));

  std::vector<TileSquare> out;
  for (int64_t row = std::max<int64_t>(first_row, 0); row <= std::min(last_row, n - 1); ++row) {
    for (int64_t col = first_col; col <= last_col; ++col) {
      const int64_t wrapped = ((col % n) + n) % n;
      TileKey key{static_cast<uint8_t>(zoom), static_cast<uint32_t>(wrapped),
                  static_cast<uint32_t>(row)};
      out.push_back({key, ScreenOffset{static_cast<float>(col * TILE_SIZE - x0),
                                       static_cast<float>(row * TILE_SIZE - y0)}});
    }
  }
  return out;
}

bool tiles_cover(const std::vector<TileSquare>& squares, double height) {
  // Every row spans the whole width (columns wrap east-west), so only the
  // first and the last row matter.
  if (squares.empty()) return false;
  return squares.front().offset.y <= 0 && squares.back().offset.y + TILE_SIZE >= height;
}

ScreenOffset view_offset(LatLon p, LatLon centre, int zoom) {
  const double w = world(zoom);
  const double dx = w * (p.lon - centre.lon) / 360;
  const double dy = project_y(p.lat, w) - project_y(centre.lat, w);
  return {static_cast<float>(limit(dx, -FAR, FAR)), static_cast<float>(limit(dy, -FAR, FAR))};
}

LatLon point_at(ScreenOffset offset, LatLon centre, int zoom) {
  const double w = world(zoom);
  return {unproject_lat(project_y(centre.lat, w) + offset.y, w), centre.lon + 360 * offset.x / w};
}

LatLon panned(LatLon centre, ScreenOffset delta, int zoom) {
  LatLon out = point_at({-delta.x, -delta.y}, centre, zoom);
  if (!std::isfinite(out.lon)) out.lon = centre.lon;
  return out;
}

}  // namespace orbivane
