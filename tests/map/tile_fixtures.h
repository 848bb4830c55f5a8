// Fixtures for the tile cache and map tests: a texture sink that records
// what it is asked to do, a PNG maker and file helpers. The tile server is
// the shared fixture server (support/fixture_server.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "map/tiles.h"

namespace orbivane::test {

class RecordingSink : public TextureSink {
 public:
  std::optional<TextureHandle> upload(const std::string& name, int width, int height,
                                      const uint8_t* rgba) override;
  void release(TextureHandle texture) override;

  struct Texture {
    std::string name;
    int width = 0;
    int height = 0;
    uint8_t first_red = 0;  // red of the top-left pixel
  };
  std::map<TextureHandle, Texture> live;
  std::vector<TextureHandle> released;
  bool refuse = false;  // upload fails while set

 private:
  TextureHandle next_ = 1;
};

// A width x height PNG of one colour.
std::string make_png(int width, int height, uint8_t red, uint8_t green = 0, uint8_t blue = 0);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// Sets the file's modification time this far in the past (negative: future).
void age_file(const std::filesystem::path& path, std::chrono::seconds age);

}  // namespace orbivane::test
