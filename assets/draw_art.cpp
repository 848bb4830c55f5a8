// Draws the application's artwork: the 256 × 256 window icon and the
// 600 × 150 logo, written as PNG files into the folder given as the only
// argument (default: the current folder). Shapes are signed-distance
// functions with analytic anti-aliasing; the logo's wordmark is set in
// DejaVu Sans Bold.
//
//   c++ -std=c++17 -O2 assets/draw_art.cpp -lstb -o /tmp/draw_art && /tmp/draw_art assets
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>

namespace {

struct Colour {
  float r, g, b, a;
};

Colour hex(uint32_t v, float a = 1) {
  return {((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f, a};
}

struct Canvas {
  int w, h;
  std::vector<Colour> px;  // premultiplied
  Canvas(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_, Colour{0, 0, 0, 0}) {}

  // Paints `col` with the coverage given by a signed distance (negative inside).
  template <class Sdf>
  void fill(Colour col, Sdf sdf) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float d = sdf(x + 0.5f, y + 0.5f);
        float cov = std::clamp(0.5f - d, 0.0f, 1.0f);
        if (cov > 0) blend(x, y, col, cov);
      }
  }
  // Like fill, with the colour chosen per pixel.
  template <class Sdf, class Shade>
  void shade(Sdf sdf, Shade colour_at) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float d = sdf(x + 0.5f, y + 0.5f);
        float cov = std::clamp(0.5f - d, 0.0f, 1.0f);
        if (cov > 0) blend(x, y, colour_at(x + 0.5f, y + 0.5f), cov);
      }
  }
  void blend(int x, int y, Colour c, float cov) {
    Colour& d = px[size_t(y) * w + x];
    float a = c.a * cov;
    d.r = c.r * a + d.r * (1 - a);
    d.g = c.g * a + d.g * (1 - a);
    d.b = c.b * a + d.b * (1 - a);
    d.a = a + d.a * (1 - a);
  }
  bool save(const std::string& path) const {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) {
      const Colour& c = px[i];
      float a = c.a;
      auto un = [&](float v) { return a > 0 ? std::clamp(v / a, 0.0f, 1.0f) : 0.0f; };
      out[i * 4 + 0] = uint8_t(std::lround(un(c.r) * 255));
      out[i * 4 + 1] = uint8_t(std::lround(un(c.g) * 255));
      out[i * 4 + 2] = uint8_t(std::lround(un(c.b) * 255));
      out[i * 4 + 3] = uint8_t(std::lround(std::clamp(a, 0.0f, 1.0f) * 255));
    }
    return stbi_write_png(path.c_str(), w, h, 4, out.data(), w * 4) != 0;
  }
};

float rounded_rect(float x, float y, float x0, float y0, float x1, float y1, float r) {
  float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  float hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
  float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
  float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

float circle(float x, float y, float cx, float cy, float r) {
  return std::hypot(x - cx, y - cy) - r;
}

float capsule(float x, float y, float ax, float ay, float bx, float by, float r) {
  float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
  return std::hypot(px - dx * t, py - dy * t) - r;
}

// A ring of radius r and half thickness t, kept between two directions
// (radians, screen y down) with round ends.
float arc(float x, float y, float cx, float cy, float r, float t, float a0, float a1) {
  float a = std::atan2(y - cy, x - cx);
  float mid = (a0 + a1) / 2, half = (a1 - a0) / 2;
  float rel = std::remainder(a - mid, 2 * float(M_PI));
  if (std::fabs(rel) <= half) return std::fabs(std::hypot(x - cx, y - cy) - r) - t;
  float e0x = cx + r * std::cos(a0), e0y = cy + r * std::sin(a0);
  float e1x = cx + r * std::cos(a1), e1y = cy + r * std::sin(a1);
  return std::min(std::hypot(x - e0x, y - e0y), std::hypot(x - e1x, y - e1y)) - t;
}

// A vertical gradient from `top` at y = 0 to `bottom` at y = height.
auto vertical(Colour top, Colour bottom, float height) {
  return [=](float, float y) {
    float t = y / height;
    return Colour{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                  top.b + (bottom.b - top.b) * t, 1};
  };
}

const Colour BLUE = hex(0x2882FF), ORANGE = hex(0xFF961E), PURPLE = hex(0xAF5AE6);
const Colour ACCENT = hex(0xFFB547), WHITE = hex(0xF4F6FA);

// The mark shared by icon and logo: a dish tilted toward the upper right,
// its feed, and three signal arcs in the channel colours. (cx, cy) is the
// dish's centre, s the scale (1 = icon size).
void mark(Canvas& c, float ox, float oy, float s) {
  auto X = [&](float v) { return ox + v * s; };
  auto Y = [&](float v) { return oy + v * s; };
  const float dir = -float(M_PI) / 4;  // the dish looks up and to the right
  // Signal arcs around the satellite point.
  float sx = X(196), sy = Y(60);
  const Colour arcs[] = {BLUE, ORANGE, PURPLE};
  for (int i = 0; i < 3; ++i) {
    float r = (26 + 22 * i) * s;
    c.fill(arcs[i], [&](float x, float y) {
      return arc(x, y, sx, sy, r, 6.5f * s, float(M_PI) * 0.56f, float(M_PI) * 0.94f);
    });
  }
  c.fill(ACCENT, [&](float x, float y) { return circle(x, y, sx, sy, 12 * s); });
  // Dish: a thick arc open toward `dir`, filled bowl behind it.
  float dx = X(100), dy = Y(156);
  float back = dir + float(M_PI);
  c.fill(hex(0x3A4658), [&](float x, float y) {
    float bowl = circle(x, y, dx, dy, 62 * s);
    // Keep the half facing away from `dir`.
    float nx = std::cos(dir), ny = std::sin(dir);
    float plane = (x - dx) * nx + (y - dy) * ny + 8 * s;
    return std::max(bowl, plane);
  });
  c.fill(WHITE, [&](float x, float y) {
    return arc(x, y, dx, dy, 62 * s, 7 * s, back - 1.45f, back + 1.45f);
  });
  // Feed arm from the dish's centre to the focus, and the feed horn.
  float fx = dx + std::cos(dir) * 50 * s, fy = dy + std::sin(dir) * 50 * s;
  float bx = dx + std::cos(back) * 52 * s, by = dy + std::sin(back) * 52 * s;
  c.fill(WHITE, [&](float x, float y) { return capsule(x, y, bx, by, fx, fy, 5 * s); });
  c.fill(WHITE, [&](float x, float y) { return circle(x, y, fx, fy, 10 * s); });
  // Mount: a post and a foot.
  c.fill(hex(0x8893A5), [&](float x, float y) { return capsule(x, y, bx, by, X(46), Y(226), 7 * s); });
  c.fill(hex(0x8893A5), [&](float x, float y) { return capsule(x, y, X(22), Y(228), X(78), Y(228), 6 * s); });
}

void draw_icon(const std::string& path) {
  Canvas c(256, 256);
  c.shade([](float x, float y) { return rounded_rect(x, y, 8, 8, 248, 248, 52); },
          vertical(hex(0x1D2A3C), hex(0x0E1218), 256));
  // A faint inner edge.
  c.fill(hex(0xFFFFFF, 0.08f), [](float x, float y) {
    return std::fabs(rounded_rect(x, y, 9, 9, 247, 247, 51)) - 0.75f;
  });
  mark(c, 10, 4, 0.92f);
  if (!c.save(path)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

std::vector<unsigned char> read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets `text` with its baseline at (x, baseline), letter-spaced by `track`.
void text(Canvas& c, const stbtt_fontinfo& font, const char* s, float x, float baseline, float px,
          float track, Colour col) {
  float scale = stbtt_ScaleForPixelHeight(&font, px);
  for (const char* p = s; *p; ++p) {
    int adv, lsb;
    stbtt_GetCodepointHMetrics(&font, *p, &adv, &lsb);
    int w, h, xo, yo;
    // Sub-pixel position for even spacing.
    float fx = x - std::floor(x);
    unsigned char* bmp = stbtt_GetCodepointBitmapSubpixel(&font, scale, scale, fx, 0, *p, &w, &h, &xo, &yo);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        int X = int(std::floor(x)) + xo + i, Y = int(baseline) + yo + j;
        if (X < 0 || Y < 0 || X >= c.w || Y >= c.h) continue;
        float cov = bmp[j * w + i] / 255.0f;
        if (cov > 0) c.blend(X, Y, col, cov);
      }
    stbtt_FreeBitmap(bmp, nullptr);
    x += adv * scale + track;
    if (p[1]) x += stbtt_GetCodepointKernAdvance(&font, p[0], p[1]) * scale;
  }
}

void draw_logo(const std::string& path) {
  Canvas c(600, 150);
  // The mark on a small rounded tile at the left.
  c.shade([](float x, float y) { return rounded_rect(x, y, 6, 6, 144, 144, 30); },
          vertical(hex(0x22324A), hex(0x111720), 150));
  mark(c, 12, 8, 0.52f);
  std::vector<unsigned char> bold = read("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  std::vector<unsigned char> book = read("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  stbtt_fontinfo fb{}, fr{};
  if (bold.empty() || book.empty() || !stbtt_InitFont(&fb, bold.data(), 0) || !stbtt_InitFont(&fr, book.data(), 0)) {
    std::fprintf(stderr, "DejaVu fonts missing\n");
    return;
  }
  text(c, fb, "VANTREL", 170, 92, 84, 6, WHITE);
  text(c, fr, "RADIO  SOFTWARE", 174, 130, 27, 5.2f, ACCENT);
  // An accent rule under the wordmark.
  c.fill(ACCENT, [](float x, float y) { return capsule(x, y, 172, 104, 560, 104, 1.5f); });
  if (!c.save(path)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  draw_icon(dir + "/icon.png");
  draw_logo(dir + "/logo.png");
  return 0;
}
