// Makes the smaller application icons from the 256 × 256 one at build time:
//   shrink_icon IN.png SIZE OUT.png
// SIZE must divide the input's width and height evenly. Each output pixel is
// the mean of its square of input pixels, taken with premultiplied alpha so
// that the colour of transparent pixels does not bleed into the edges.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: shrink_icon IN.png SIZE OUT.png\n");
    return 2;
  }
  int w = 0, h = 0, channels = 0;
  unsigned char* in = stbi_load(argv[1], &w, &h, &channels, 4);
  if (in == nullptr) {
    std::fprintf(stderr, "shrink_icon: cannot read %s: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }
  const long size = std::strtol(argv[2], nullptr, 10);
  if (size <= 0 || size > w || w % size != 0 || w != h) {
    std::fprintf(stderr, "shrink_icon: %ld does not divide the %d × %d input evenly\n", size, w, h);
    stbi_image_free(in);
    return 1;
  }
  const int n = static_cast<int>(size);
  const int f = w / n;
  std::vector<unsigned char> out(static_cast<size_t>(n) * n * 4);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (int dy = 0; dy < f; ++dy) {
        for (int dx = 0; dx < f; ++dx) {
          const unsigned char* p = in + (static_cast<size_t>(y * f + dy) * w + (x * f + dx)) * 4;
          const double a = p[3] / 255.0;
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * a;
          sum[3] += p[3];
        }
      }
      unsigned char* q = out.data() + (static_cast<size_t>(y) * n + x) * 4;
      const double alpha = sum[3] / (f * f);
      for (int c = 0; c < 3; ++c) {
        const double v = alpha > 0 ? sum[c] / (f * f) / (alpha / 255.0) : 0;
        q[c] = static_cast<unsigned char>(std::min(255.0, v + 0.5));
      }
      q[3] = static_cast<unsigned char>(alpha + 0.5);
    }
  }
  stbi_image_free(in);
  if (!stbi_write_png(argv[3], n, n, 4, out.data(), n * 4)) {
    std::fprintf(stderr, "shrink_icon: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
