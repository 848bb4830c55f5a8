/*
 * Provides the helpers declared in tile_fixtures.h. There is a texture sink that records uploads
 * and releases, a one-colour PNG encoder built on stb_image_write, and helpers that write, read
 * and back-date tile files.
 */
#include "map/tile_fixtures.h"

#include <fstream>
#include <iterator>

#include <stb_image_write.h>

namespace orbivane::test {
namespace fs = std::filesystem;

std::optional<TextureHandle> RecordingSink::upload(const std::string& name, int width, int height,
                                                   const uint8_t* rgba) {
  // While refuse is set, no handle is used up. Otherwise handles count up from 1, and only the
  // first pixel's red byte is kept so tests can tell images apart.
  if (refuse) return std::nullopt;
  const TextureHandle handle = next_++;
  live[handle] = Texture{name, width, height, rgba[0]};
  return handle;
}

void RecordingSink::release(TextureHandle texture) {
  live.erase(texture);
  released.push_back(texture);
}

std::string make_png(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  // Three bytes per pixel, with sizes widened before multiplying.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = red;
    pixels[i + 1] = green;
    pixels[i + 2] = blue;
  }
  std::string out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        // Appends each encoded chunk to out as the encoder produces it.
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<size_t>(size));
      },
      &out, width, height, 3, pixels.data(), width * 3);
  return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
  // Parent folders are made first, and an existing file is truncated.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void age_file(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

}  // namespace orbivane::test
