// Tile bytes, from the tile server or from a cache file on disk, through the
// image decoder into the texture store.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "map/tiles.h"

namespace {

using namespace orbivane;

// Uploads nothing, but reads every pixel it is handed, so that a short
// decoder buffer shows, and checks that each texture is released once.
class NullSink : public TextureSink {
 public:
  std::optional<TextureHandle> upload(const std::string&, int width, int height,
                                      const uint8_t* rgba) override {
    if (width <= 0 || height <= 0 || rgba == nullptr) abort();
    unsigned sum = 0;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    for (size_t i = 0; i < bytes; i += 61) sum += rgba[i];
    sum += rgba[bytes - 1];
    sink_ = sum;
    live_.insert(++next_);
    return next_;
  }
  void release(TextureHandle texture) override {
    if (live_.erase(texture) != 1) abort();
  }
  size_t live() const { return live_.size(); }

 private:
  std::set<TextureHandle> live_;
  TextureHandle next_ = 0;
  volatile unsigned sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  NullSink sink;
  {
    TilesConfig config;
    config.server = "http://127.0.0.1:9";
    config.dir = std::filesystem::temp_directory_path() / "orbivane-tile-fuzz";
    config.max_textures = 2;
    Tiles tiles(sink, nullptr, config);
    // Stored, replaced under the same key, then pushed out by newer ones.
    const TileKey a{3, 1, 2}, b{3, 2, 2}, c{0, 0, 0};
        // Bytes that do not decode are tried once: the decoder may ask for large
    // buffers before it finds out, which is slow under the sanitizers.
    if (tiles.put(a, bytes)) {
      // Not required to succeed again: stb_image has decoded some broken
      // JPEGs differently from one call to the next.
      const bool again = tiles.put(a, bytes) && tiles.put(b, bytes) && tiles.put(c, bytes);
      if (again && (tiles.has_texture(a) || !tiles.has_texture(b) || !tiles.has_texture(c))) {
        abort();
      }
    }
    if (tiles.texture_count() != sink.live()) abort();
  }
  if (sink.live() != 0) abort();
  return 0;
}
