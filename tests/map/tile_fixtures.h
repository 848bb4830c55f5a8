// Fixtures for the tile cache and map tests: the local tile server process,
// a texture sink that records what it is asked to do, a PNG maker and a
// private temporary folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "map/tiles.h"

namespace orbivane::test {

// fake_tile_server.py on 127.0.0.1 with an ephemeral port. Ends with the
// object (its standard input closes, and it is sent SIGTERM).
class TileServer {
 public:
  explicit TileServer(double delay_s = 5.0);
  ~TileServer();
  TileServer(const TileServer&) = delete;
  TileServer& operator=(const TileServer&) = delete;

  bool running() const { return port_ != 0; }
  // Base address whose tiles behave as the mode says ("ok", "404", "slow",
  // "big", "chunked", "corrupt").
  std::string url(const std::string& mode = "ok") const;
  // Request paths received so far, in order.
  std::vector<std::string> requests() const;
  size_t count(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::filesystem::path log_;
};

// A folder under the system temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

// Polls until the condition holds or the deadline passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// Sets the file's modification time this far in the past (negative: future).
void age_file(const std::filesystem::path& path, std::chrono::seconds age);

}  // namespace orbivane::test
