#include "map/tiles.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <stb_image.h>

#include "net/http.h"
#include "platform/platform.h"

namespace orbivane {
namespace fs = std::filesystem;

namespace {

// Tiles are 256 (or 512) pixels square; anything far larger is not a tile and
// would only cost memory to decode.
constexpr int MAX_TILE_SIDE = 4096;

bool valid(const TileKey& key) {
  if (key.z > 32) return false;
  const uint64_t n = uint64_t{1} << key.z;
  return key.x < n && key.y < n;
}

// Tiles are PNG images. The distribution's stb_image also decodes JPEG, GIF,
// BMP and more, but its JPEG decoder writes past its Huffman tables and reads
// uninitialised memory on broken files: bytes from the network or the cache
// that are not a PNG are never handed to it.
bool is_png(const std::string& bytes) {
  static constexpr char SIGNATURE[] = "\x89PNG\r\n\x1a\n";
  return bytes.compare(0, 8, SIGNATURE, 8) == 0;
}

// True for a PNG with a chunk before its end chunk that claims more bytes than
// follow. Such a file never decodes, but stb_image first grows its buffer to
// the claimed length, so that a few bytes could make it ask for 4 GB.
bool png_chunk_past_end(const std::string& bytes) {
  if (!is_png(bytes)) return false;
  const auto at = [&](size_t i) -> uint32_t { return static_cast<unsigned char>(bytes[i]); };
  for (size_t pos = 8; bytes.size() - pos >= 8;) {
    const uint32_t length = at(pos) << 24 | at(pos + 1) << 16 | at(pos + 2) << 8 | at(pos + 3);
    if (bytes.compare(pos + 4, 4, "IEND") == 0) return false;
    if (length > bytes.size() - pos - 8) return true;
    pos += 8 + static_cast<size_t>(length);
    if (bytes.size() - pos < 4) return false;  // no room for the check value
    pos += 4;
  }
  return false;
}

// The file's bytes when it is a regular file no larger than max_bytes whose
// modification time lies in the past and less than fresh_for ago.
std::optional<std::string> read_fresh(const fs::path& path, size_t max_bytes,
                                      std::chrono::seconds fresh_for) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > max_bytes) return std::nullopt;
  const fs::file_time_type mtime = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto age = fs::file_time_type::clock::now() - mtime;
  if (age <= fs::file_time_type::duration::zero() || age >= fresh_for) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.size() > max_bytes) return std::nullopt;
  return bytes;
}

// Writes through a temporary file in the same folder and renames it into
// place, so that a reader never sees a half-written tile as a fresh one.
void write_replacing(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::random_device rd;
  fs::path tmp = path;
  tmp += fmt::format(".{:08x}.part", rd());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
}

}  // namespace

std::string tile_server() {
  return service_base("ORBIVANE_TILE_URL", "https://tile.openstreetmap.org");
}

fs::path tile_dir() { return platform::cache_base() / "Orbivane" / "tiles"; }

fs::path tile_file(const fs::path& dir, const TileKey& key) {
  return dir / std::to_string(key.z) / std::to_string(key.x) / (std::to_string(key.y) + ".png");
}

fs::path tile_file(const TileKey& key) { return tile_file(tile_dir(), key); }

struct Tiles::Link {
  // Request queue. `busy` is true while the thread works on a key it took.
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<TileKey> queue;
  bool closed = false;
  bool busy = false;

  std::mutex delivery_mutex;
  std::vector<std::pair<TileKey, std::string>> delivered;

  std::mutex failed_mutex;
  std::set<TileKey> failed;

  // Cleared when the Tiles goes away; called only under its mutex, so the
  // owner's callback is never run after the owner is gone.
  std::mutex repaint_mutex;
  Repaint repaint;

  std::string server;
  fs::path dir;
  long timeout_ms = 0;
  size_t max_bytes = 0;
};

namespace {

void fetch(Tiles::Link& link, const TileKey& key) {
  HttpRequest req;
  req.url = fmt::format("{}/{}/{}/{}.png", link.server, unsigned{key.z}, key.x, key.y);
  req.timeout_ms = link.timeout_ms;
  req.max_bytes = link.max_bytes;
  HttpResponse res = http_get(req);
  if (!res.ok) {
    std::lock_guard<std::mutex> lock(link.failed_mutex);
    link.failed.insert(key);
    return;
  }
  write_replacing(tile_file(link.dir, key), res.body);
  std::lock_guard<std::mutex> lock(link.delivery_mutex);
  link.delivered.emplace_back(key, std::move(res.body));
}

// The "map-tiles" thread: serves keys one at a time in arrival order until
// the owner closes the queue. It owns a share of the Link and nothing else.
void download_loop(std::shared_ptr<Tiles::Link> link) {
  platform::set_thread_name("map-tiles");
  for (;;) {
    TileKey key;
    {
      std::unique_lock<std::mutex> lock(link->queue_mutex);
      link->busy = false;
      link->queue_cv.wait(lock, [&] { return link->closed || !link->queue.empty(); });
      if (link->closed) return;
      key = link->queue.front();
      link->queue.pop_front();
      link->busy = true;
    }
    fetch(*link, key);
    std::lock_guard<std::mutex> lock(link->repaint_mutex);
    if (link->repaint) link->repaint();
  }
}

// Download threads whose cache went away in the middle of a request. They
// finish that request on their own (promptly once the program's end has
// cancelled it) and are joined when the process ends, before the HTTP
// client's statics are destroyed (those are made first, so they go last).
class Stragglers {
 public:
  Stragglers() { user_agent(); }
  void add(std::thread t) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.push_back(std::move(t));
  }
  ~Stragglers() {
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

Stragglers& stragglers() {
  static Stragglers s;
  return s;
}

}  // namespace

Tiles::Tiles(TextureSink& sink, Repaint repaint, TilesConfig config)
    : sink_(sink), config_(std::move(config)), link_(std::make_shared<Link>()) {
  link_->repaint = std::move(repaint);
  link_->server = config_.server;
  link_->dir = config_.dir;
  link_->timeout_ms = config_.timeout_ms;
  link_->max_bytes = config_.max_bytes;
}

Tiles::~Tiles() {
  bool idle;
  {
    std::lock_guard<std::mutex> lock(link_->queue_mutex);
    link_->closed = true;
    link_->queue.clear();
    idle = !link_->busy;
  }
  link_->queue_cv.notify_all();
  {
    std::lock_guard<std::mutex> lock(link_->repaint_mutex);
    link_->repaint = nullptr;
  }
  // An idle thread ends at once. One in the middle of a download finishes it
  // on its own share of the Link (up to the time-out, unless the program's
  // end cancels it), so that closing the window never waits for the network.
  if (thread_.joinable()) {
    if (idle) {
      thread_.join();
    } else {
      stragglers().add(std::move(thread_));
    }
  }
  for (const auto& entry : textures_) sink_.release(entry.second);
}

bool Tiles::has_failed(const TileKey& key) const {
  std::lock_guard<std::mutex> lock(link_->failed_mutex);
  return link_->failed.count(key) != 0;
}

std::optional<TextureHandle> Tiles::lookup(const TileKey& key) {
  if (!valid(key)) return std::nullopt;
  if (auto it = textures_.find(key); it != textures_.end()) return it->second;
  if (requested_.count(key) != 0) return std::nullopt;
  if (has_failed(key)) return std::nullopt;
  // A fresh file that does not decode is treated like an unreadable one: the
  // key is downloaded again and, being requested, the file is not read again.
  if (auto bytes = read_fresh(tile_file(config_.dir, key), config_.max_bytes, config_.fresh_for)) {
    if (put(key, *bytes)) {
      if (auto it = textures_.find(key); it != textures_.end()) return it->second;
      return std::nullopt;
    }
  }
  request(key);
  return std::nullopt;
}

void Tiles::request(const TileKey& key) {
  requested_.insert(key);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(download_loop, link_);
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(link_->failed_mutex);
      link_->failed.insert(key);
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(link_->queue_mutex);
    link_->queue.push_back(key);
  }
  link_->queue_cv.notify_one();
}

bool Tiles::put(const TileKey& key, const std::string& bytes) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  if (!is_png(bytes) || png_chunk_past_end(bytes)) return false;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (stbi_info_from_memory(data, len, &w, &h, &comp) == 0) return false;
  if (w <= 0 || h <= 0 || w > MAX_TILE_SIDE || h > MAX_TILE_SIDE) return false;
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (pixels == nullptr) return false;
  std::optional<TextureHandle> texture =
      sink_.upload(fmt::format("tile{}_{}_{}", unsigned{key.z}, key.x, key.y), w, h, pixels);
  stbi_image_free(pixels);
  if (!texture) return false;

  auto it = textures_.find(key);
  if (it != textures_.end()) {
    // Replaced: its earlier place in the order goes, so each key is there once.
    sink_.release(it->second);
    it->second = *texture;
    if (auto o = std::find(order_.begin(), order_.end(), key); o != order_.end()) order_.erase(o);
  } else {
    textures_.emplace(key, *texture);
  }
  order_.push_back(key);
  evict_beyond_limit();
  return true;
}

void Tiles::evict_beyond_limit() {
  while (order_.size() > config_.max_textures) {
    const TileKey oldest = order_.front();
    order_.pop_front();
    if (auto it = textures_.find(oldest); it != textures_.end()) {
      sink_.release(it->second);
      textures_.erase(it);
    }
    requested_.erase(oldest);
  }
}

void Tiles::take_deliveries() {
  std::vector<std::pair<TileKey, std::string>> arrived;
  {
    std::lock_guard<std::mutex> lock(link_->delivery_mutex);
    arrived.swap(link_->delivered);
  }
  for (const auto& [key, bytes] : arrived) put(key, bytes);
}

}  // namespace orbivane
