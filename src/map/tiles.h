// The map tile cache: textures of the current run in memory (at most 300,
// first in first out), tile files on disk for 30 days, and one background
// thread ("map-tiles") that downloads missing tiles one at a time.
//
// Threads: the user-interface thread owns Tiles and is the only one that
// calls it. The download thread shares with it only a Link (the request
// queue, the delivery list, the failed set and the repaint request), each
// part under its own mutex. Decoding and texture upload happen on the
// user-interface thread, in `take_deliveries` and `lookup`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "repaint.h"

namespace orbivane {

struct TileKey {
  uint8_t z = 0;
  uint32_t x = 0;
  uint32_t y = 0;

  bool operator<(const TileKey& o) const {
    if (z != o.z) return z < o.z;
    if (x != o.x) return x < o.x;
    return y < o.y;
  }
  bool operator==(const TileKey& o) const { return z == o.z && x == o.x && y == o.y; }
};

// The base address tiles are fetched from: $ORBIVANE_TILE_URL when set and
// not empty, else "https://tile.openstreetmap.org"; no trailing slash.
std::string tile_server();

// The folder holding the tile files: cache_base()/Orbivane/tiles.
std::filesystem::path tile_dir();

// {dir}/{z}/{x}/{y}.png, by default under tile_dir().
std::filesystem::path tile_file(const TileKey& key);
std::filesystem::path tile_file(const std::filesystem::path& dir, const TileKey& key);

// Where textures go. The window supplies one on the graphics API; tests use a
// recording one. Called on the user-interface thread only.
using TextureHandle = uintptr_t;

class TextureSink {
 public:
  virtual ~TextureSink() = default;
  // Uploads a width x height RGBA image (8 bits per channel, rows top down)
  // with linear filtering, clamped edges and no mipmaps. Nothing on failure.
  virtual std::optional<TextureHandle> upload(const std::string& name, int width, int height,
                                              const uint8_t* rgba) = 0;
  virtual void release(TextureHandle texture) = 0;
};

struct TilesConfig {
  std::string server = tile_server();
  std::filesystem::path dir = tile_dir();
  long timeout_ms = 15000;        // whole request
  size_t max_bytes = 1000000;     // body limit; larger disk files count as stale
  size_t max_textures = 300;
  std::chrono::seconds fresh_for{2592000};  // 30 days
};

class Tiles {
 public:
  // The sink must outlive the Tiles; every texture still held is released
  // through it on destruction. The repaint request is called from the
  // download thread after every key, and never after destruction.
  Tiles(TextureSink& sink, Repaint repaint, TilesConfig config = {});
  ~Tiles();
  Tiles(const Tiles&) = delete;
  Tiles& operator=(const Tiles&) = delete;

  // The texture for a key, or nothing this frame. Reads a fresh tile file
  // from disk in the frame that first needs it; otherwise queues the key for
  // download (starting the thread the first time). Invalid keys give nothing.
  std::optional<TextureHandle> lookup(const TileKey& key);

  // Decodes an image file's bytes and stores the texture under the key,
  // evicting the oldest stored textures beyond the limit. False when the
  // bytes do not decode or the upload fails; nothing is stored then.
  bool put(const TileKey& key, const std::string& bytes);

  // Turns every download delivered since the last call into a texture, in
  // arrival order. Called once per frame.
  void take_deliveries();

  size_t texture_count() const { return textures_.size(); }
  bool has_texture(const TileKey& key) const { return textures_.count(key) != 0; }
  bool is_requested(const TileKey& key) const { return requested_.count(key) != 0; }
  bool has_failed(const TileKey& key) const;

  struct Link;  // shared with the download thread

 private:
  void request(const TileKey& key);
  void evict_beyond_limit();

  TextureSink& sink_;
  TilesConfig config_;
  std::shared_ptr<Link> link_;
  std::thread thread_;
  std::deque<TileKey> order_;
  std::map<TileKey, TextureHandle> textures_;
  std::set<TileKey> requested_;
};

}  // namespace orbivane
