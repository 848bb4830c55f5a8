// The tile cache against a local tile server: freshness by modification
// time, eviction, failures remembered for the run, and the download thread's
// life.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <unistd.h>

#include "map/tile_fixtures.h"
#include "map/tiles.h"
#include "net/http.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using test::wait_for;
namespace fs = std::filesystem;

// One day in seconds, used for the file ages below.
constexpr auto DAY = std::chrono::seconds(86400);
// Tests that use this address expect every download to fail.
const char* const NO_SERVER = "http://127.0.0.1:9";

// Gives the tail of a key's request path, such as "/5/17/10.png". The fixture server counts
// requests under a mode prefix, as in "/ok" + path_of(key).
std::string path_of(const TileKey& k) {
  return "/" + std::to_string(k.z) + "/" + std::to_string(k.x) + "/" + std::to_string(k.y) + ".png";
}

// Bundles one Tiles with its own temporary folder, recording sink and repaint counter. Members are
// destroyed in reverse order, so tiles goes first and releases its textures into a sink that still
// exists. The counter is shared so a test can keep it after the Cache is gone.
struct Cache {
  explicit Cache(const std::string& server, long timeout_ms = 15000) {
    TilesConfig config;
    config.server = server;
    config.dir = dir.path();
    config.timeout_ms = timeout_ms;
    // The repaint callback captures the counter's shared pointer by value, which keeps the counter
    // alive as long as the callback lives.
    tiles = std::make_unique<Tiles>(sink, [count = repaints] { ++*count; }, config);
  }
  fs::path file(const TileKey& key) const { return tile_file(dir.path(), key); }
  // Looks the key up frame by frame (deliveries first, as the window does)
  // until it gives a texture or the limit passes.
  std::optional<TextureHandle> wait_for(const TileKey& key, std::chrono::milliseconds limit = 20s) {
    std::optional<TextureHandle> texture;
    test::wait_for([&] {
      // Deliveries are taken before the lookup, so a download that just finished becomes a texture
      // in the same frame.
      tiles->take_deliveries();
      texture = tiles->lookup(key);
      return texture.has_value();
    }, limit);
    return texture;
  }

  test::TempDir dir;
  test::RecordingSink sink;
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<Tiles> tiles;
};

TEST(TilePaths, FileUnderTheCacheFolder) {
  // Tiles are stored at <folder>/<z>/<x>/<y>.png.
  EXPECT_EQ(tile_file("/c", TileKey{3, 4, 2}), fs::path("/c/3/4/2.png"));
  EXPECT_EQ(tile_file("/c", TileKey{19, 524287, 0}), fs::path("/c/19/524287/0.png"));
}

struct EnvCase {
  const char* xdg;
  const char* home;
  const char* expect;  // relative to the temporary folder when it starts with '~'
};

TEST(TilePaths, CacheFolderFollowsXdgThenHomeThenTemp) {
  // The old values are saved so the variables can be set back at the end. A variable that was
  // unset is set back as empty.
  const std::string old_xdg = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const EnvCase cases[] = {
      {"/x/cache", "/home/u", "/x/cache/Orbivane/tiles/3/4/2.png"},
      {"", "/home/u", "/home/u/.cache/Orbivane/tiles/3/4/2.png"},
      {"", "", "~Orbivane/tiles/3/4/2.png"},
  };
  for (const auto& c : cases) {
    setenv("XDG_CACHE_HOME", c.xdg, 1);
    setenv("HOME", c.home, 1);
    // A leading '~' is dropped and the rest is joined to the temporary folder, so
    // "~Orbivane/tiles/3/4/2.png" becomes <temp>/Orbivane/tiles/3/4/2.png. This is the fallback
    // when both variables are empty.
    fs::path expect = c.expect[0] == '~' ? fs::temp_directory_path() / (c.expect + 1) : c.expect;
    EXPECT_EQ(tile_file(TileKey{3, 4, 2}), expect) << c.xdg << " " << c.home;
  }
  setenv("XDG_CACHE_HOME", old_xdg.c_str(), 1);
  setenv("HOME", old_home.c_str(), 1);
}

// An empty variable gives the public tile server, and a trailing slash is dropped.
TEST(TilePaths, ServerFromEnvironment) {
  const std::string old = std::getenv("ORBIVANE_TILE_URL") ? std::getenv("ORBIVANE_TILE_URL") : "";
  const std::pair<const char*, const char*> cases[] = {
      {"", "https://tile.openstreetmap.org"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
  };
  for (const auto& [env, expect] : cases) {
    setenv("ORBIVANE_TILE_URL", env, 1);
    EXPECT_EQ(tile_server(), expect) << env;
  }
  setenv("ORBIVANE_TILE_URL", old.c_str(), 1);
}

struct AgeCase {
  const char* what;
  std::chrono::seconds age;
  bool from_disk;
};

// Files younger than 30 days are shown at once without a request. Files exactly 30 days old,
// older, or dated in the future are treated as stale and fetched again.
TEST(TileCache, DiskFilesAreUsedForThirtyDays) {
  test::FixtureServer server;
  ASSERT_TRUE(server.running());
  const AgeCase cases[] = {
      {"29 days old", 29 * DAY, true},
      {"a minute old", 60s, true},
      {"31 days old", 31 * DAY, false},
      {"exactly 30 days old", 30 * DAY, false},
      {"dated tomorrow", -1 * DAY, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cache cache(server.url());
    const TileKey key{5, 17, 10};
    const std::string on_disk = test::make_png(256, 256, 77);
    test::write_file(cache.file(key), on_disk);
    test::age_file(cache.file(key), c.age);
    // The server lives across all cases, so its count is read before each lookup and compared
    // afterwards.
    const size_t before = server.count("/ok" + path_of(key));

    auto texture = cache.tiles->lookup(key);
    if (c.from_disk) {
      ASSERT_TRUE(texture.has_value());
      // A red value of 77 marks the file written above, telling it apart from the server's tile.
      // The texture is named after its key.
      EXPECT_EQ(cache.sink.live.at(*texture).first_red, 77);
      EXPECT_EQ(cache.sink.live.at(*texture).name, "tile5_17_10");
      EXPECT_FALSE(cache.tiles->is_requested(key));
      EXPECT_EQ(server.count("/ok" + path_of(key)), before);
    } else {
      // A stale file gives nothing on the first lookup, and the download then replaces it.
      EXPECT_FALSE(texture.has_value());
      texture = cache.wait_for(key);
      ASSERT_TRUE(texture.has_value());
      EXPECT_NE(cache.sink.live.at(*texture).first_red, 77);  // the server's tile
      EXPECT_EQ(server.count("/ok" + path_of(key)), before + 1);
      EXPECT_NE(test::read_file(cache.file(key)), on_disk);
      // The new file's modification time is now, so the next run treats it as fresh.
      const auto age = fs::file_time_type::clock::now() - fs::last_write_time(cache.file(key));
      EXPECT_LT(age, 1 * DAY);
    }
  }
}

// A second Tiles over the same folder finds all three downloaded files and sends no new request.
// The first Tiles lives in its own block so it is gone before the second starts.
TEST(TileCache, DownloadedTilesAreKeptOnDiskForTheNextRun) {
  test::FixtureServer server;
  ASSERT_TRUE(server.running());
  test::TempDir dir;
  TilesConfig config;
  config.server = server.url();
  config.dir = dir.path();
  const TileKey keys[] = {{3, 4, 2}, {3, 5, 2}, {3, 4, 3}};
  {
    test::RecordingSink sink;
    Tiles tiles(sink, [] {}, config);
    for (const auto& key : keys) EXPECT_FALSE(tiles.lookup(key).has_value());
    ASSERT_TRUE(wait_for([&] {
      tiles.take_deliveries();
      // Done once all three deliveries have become textures.
      return tiles.texture_count() == 3;
    }));
    // Requests go out in lookup order.
    EXPECT_EQ(server.paths(),
              (std::vector<std::string>{"/ok/3/4/2.png", "/ok/3/5/2.png", "/ok/3/4/3.png"}));
  }
  test::RecordingSink sink;
  Tiles tiles(sink, [] {}, config);
  for (const auto& key : keys) EXPECT_TRUE(tiles.lookup(key).has_value());
  EXPECT_EQ(server.paths().size(), 3u);
  // No temporary file is left beside the tiles.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
    }
  }
}

// The cache holds at most 300 textures. Here the first tile comes from the network, the second is
// put twice, and keys 2 to 299 are added, which makes 300. The 301st key pushes out the oldest,
// the first, and reloading the first from disk then pushes out the second.
TEST(TileCache, OldestTextureIsEvictedBeyondThreeHundred) {
  test::FixtureServer server;
  ASSERT_TRUE(server.running());
  Cache cache(server.url());
  Tiles& tiles = *cache.tiles;

  // The first tile comes from the network, so it is also requested.
  const TileKey first{10, 0, 0};
  auto first_texture = cache.wait_for(first);
  ASSERT_TRUE(first_texture.has_value());
  EXPECT_TRUE(tiles.is_requested(first));

  // Storing a key again replaces its texture and does not count it twice.
  const TileKey second{10, 1, 0};
  ASSERT_TRUE(tiles.put(second, test::make_png(8, 8, 1)));
  ASSERT_TRUE(tiles.put(second, test::make_png(8, 8, 2)));
  // Replacing the second key's texture released the old one.
  EXPECT_EQ(cache.sink.released.size(), 1u);

  for (uint32_t i = 2; i < 300; ++i) ASSERT_TRUE(tiles.put(TileKey{10, i, 0}, test::make_png(8, 8, 3)));
  EXPECT_EQ(tiles.texture_count(), 300u);
  EXPECT_TRUE(tiles.has_texture(first));

  ASSERT_TRUE(tiles.put(TileKey{10, 300, 0}, test::make_png(8, 8, 4)));
  EXPECT_EQ(tiles.texture_count(), 300u);
  EXPECT_FALSE(tiles.has_texture(first));
  // Eviction also forgets that the key was requested.
  EXPECT_FALSE(tiles.is_requested(first));
  EXPECT_EQ(cache.sink.released.back(), *first_texture);
  EXPECT_TRUE(tiles.has_texture(second));

  // Found again on disk, without another request.
  EXPECT_TRUE(tiles.lookup(first).has_value());
  // The lookup reads the file the first download left on disk, so the server still saw only one
  // request.
  EXPECT_EQ(server.count("/ok" + path_of(first)), 1u);
  EXPECT_FALSE(tiles.has_texture(second));  // now the oldest, so evicted in turn

  // Every texture still held is released with the cache.
  const size_t live = cache.sink.live.size();
  // The count is held at 300 by the eviction above.
  EXPECT_EQ(live, 300u);
  cache.tiles.reset();
  EXPECT_TRUE(cache.sink.live.empty());
}

struct FailCase {
  const char* mode;
  const char* what;
};

// Each failure mode is served under its own path prefix, and a 500 ms time-out makes the slow
// answer fail. Every failed key is requested once, looked up for 20 frames without another
// request, leaves no file, and asks for a repaint.
TEST(TileCache, FailedDownloadsAreAskedForOnce) {
  test::FixtureServer server(3.0);
  ASSERT_TRUE(server.running());
  const FailCase cases[] = {
      {"404", "HTTP 404"},
      {"slow", "slower than the time-out"},
      {"big", "body over the limit, with a length"},
      {"chunked", "body over the limit, without a length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new cache per case, so each case starts with no remembered failures.
    Cache cache(server.url(c.mode), 500);
    const TileKey key{4, 3, 5};
    EXPECT_FALSE(cache.tiles->lookup(key).has_value());
    ASSERT_TRUE(wait_for([&] { return cache.tiles->has_failed(key); }));
    // Twenty frames of deliveries and lookups stand in for the window redrawing. None of them may
    // send the request again.
    for (int frame = 0; frame < 20; ++frame) {
      cache.tiles->take_deliveries();
      EXPECT_FALSE(cache.tiles->lookup(key).has_value());
    }
    EXPECT_EQ(server.count("/" + std::string(c.mode) + path_of(key)), 1u);
    EXPECT_FALSE(fs::exists(cache.file(key)));
    EXPECT_TRUE(wait_for([&] { return *cache.repaints >= 1; }));
  }
}

TEST(TileCache, WithoutAServerEveryTileFailsOnce) {
  Cache cache(NO_SERVER);
  std::vector<TileKey> keys;
  // Twelve keys, 4 columns by 3 rows at zoom 2.
  for (uint32_t x = 0; x < 4; ++x) {
    for (uint32_t y = 0; y < 3; ++y) keys.push_back(TileKey{2, x, y});
  }
  for (const auto& key : keys) EXPECT_FALSE(cache.tiles->lookup(key).has_value());
  ASSERT_TRUE(wait_for([&] {
    for (const auto& key : keys) {
      if (!cache.tiles->has_failed(key)) return false;
    }
    return true;
  }));
  // One repaint per failed key, so exactly twelve.
  EXPECT_TRUE(wait_for([&] { return *cache.repaints == static_cast<int>(keys.size()); }));
  for (const auto& key : keys) EXPECT_FALSE(cache.tiles->lookup(key).has_value());
  EXPECT_TRUE(cache.sink.live.empty());
}

// A download that arrives but does not decode leaves the key requested yet not marked failed. It
// gets no texture and is not fetched again.
TEST(TileCache, CorruptDownloadIsNotAskedForAgain) {
  test::FixtureServer server;
  ASSERT_TRUE(server.running());
  Cache cache(server.url("corrupt"));
  const TileKey key{6, 33, 21};
  EXPECT_FALSE(cache.tiles->lookup(key).has_value());
  ASSERT_TRUE(wait_for([&] { return server.count("/corrupt" + path_of(key)) == 1; }));
  ASSERT_TRUE(wait_for([&] { return *cache.repaints >= 1; }));
  for (int frame = 0; frame < 20; ++frame) {
    cache.tiles->take_deliveries();
    EXPECT_FALSE(cache.tiles->lookup(key).has_value());
  }
  EXPECT_TRUE(cache.tiles->is_requested(key));
  EXPECT_FALSE(cache.tiles->has_failed(key));
  EXPECT_EQ(server.count("/corrupt" + path_of(key)), 1u);
  EXPECT_TRUE(cache.sink.live.empty());
}

struct BadFileCase {
  const char* what;
  std::string bytes;
};

TEST(TileCache, FreshFileThatDoesNotDecodeIsReadOnceAndFetchedAgain) {
  // Each bad file is fresh, so it is read instead of fetched, and its decoding fails. The cases
  // are a truncated PNG of 60 bytes and an image of 5000 by 2, wider than a tile.
  const BadFileCase cases[] = {
      {"not an image", "\x89PNG\r\n\x1a\n garbage"},
      {"empty", ""},
      {"truncated", test::make_png(256, 256, 9).substr(0, 60)},
      {"image far larger than a tile", test::make_png(5000, 2, 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No server: the fresh file is read once, then the key waits for a
    // download that fails; replacing the file meanwhile changes nothing.
    {
      Cache cache(NO_SERVER);
      const TileKey key{7, 64, 42};
      test::write_file(cache.file(key), c.bytes);
      EXPECT_FALSE(cache.tiles->lookup(key).has_value());
      // The good file written now is not read, because the key already waits for its download.
      test::write_file(cache.file(key), test::make_png(256, 256, 5));
      ASSERT_TRUE(wait_for([&] { return cache.tiles->has_failed(key); }));
      for (int frame = 0; frame < 5; ++frame) EXPECT_FALSE(cache.tiles->lookup(key).has_value());
      // No texture was ever uploaded.
      EXPECT_TRUE(cache.sink.live.empty());
    }
    // With a server, the download replaces the bad file.
    test::FixtureServer server;
    ASSERT_TRUE(server.running());
    Cache cache(server.url());
    const TileKey key{7, 64, 42};
    test::write_file(cache.file(key), c.bytes);
    ASSERT_TRUE(cache.wait_for(key).has_value());
    EXPECT_EQ(server.count("/ok" + path_of(key)), 1u);
    // The stored file is now the server's PNG.
    EXPECT_EQ(test::read_file(cache.file(key)).substr(1, 3), "PNG");
  }
}

TEST(TileCache, FailedUploadStoresNothing) {
  Cache cache(NO_SERVER);
  // With the sink refusing uploads, put reports failure and the cache stays empty.
  cache.sink.refuse = true;
  EXPECT_FALSE(cache.tiles->put(TileKey{1, 0, 0}, test::make_png(4, 4, 1)));
  EXPECT_EQ(cache.tiles->texture_count(), 0u);
}

// Only PNG tiles are decoded (the decoder's JPEG path is unsafe on broken
// files), and a PNG whose chunk claims more bytes than follow (the decoder
// would reserve gigabytes first) is refused before decoding.
TEST(TileCache, MalformedImagesAreRefusedAndOrdinaryOnesLoad) {
  struct Case {
    const char* file;
    bool loads;
  };
  const Case cases[] = {
      {"tile8.jpg", false},
      {"rgba8.png", true},
      {"palette4.png", true},
      {"jpeg_huffman_overflow.jpg", false},
      {"jpeg_huffman_overflow_after_fill.jpg", false},
      {"png_chunk_past_end.png", false},
      {"png_chunk_past_end_2.png", false},
  };
  Cache cache(NO_SERVER);
  // Each file gets its own column, so no key replaces another and has_texture reflects that file
  // alone.
  uint32_t x = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes =
        test::read_file(fs::path(ORBIVANE_SOURCE_DIR) / "tests" / "corpus" / "tile" / c.file);
    // Rules out a missing or empty corpus file, which would otherwise look like a refused image.
    ASSERT_FALSE(bytes.empty());
    const TileKey key{5, x++, 0};
    EXPECT_EQ(cache.tiles->put(key, bytes), c.loads);
    EXPECT_EQ(cache.tiles->has_texture(key), c.loads);
  }
}

TEST(TileCache, KeysOutsideTheWorldAreNeverRequested) {
  Cache cache(NO_SERVER);
  // Column 1 at zoom 0 and column or row 8 at zoom 3 lie outside the world's 2^z squares. Zooms 33
  // and 255 are refused as well.
  const TileKey cases[] = {{0, 1, 0}, {3, 8, 0}, {3, 0, 8}, {33, 0, 0}, {255, 1, 1}};
  for (const auto& key : cases) {
    EXPECT_FALSE(cache.tiles->lookup(key).has_value());
    EXPECT_FALSE(cache.tiles->is_requested(key));
  }
}

TEST(TileCache, DownloadInFlightOutlivesTheCacheSafely) {
  test::FixtureServer server(1.0);
  ASSERT_TRUE(server.running());
  auto cache = std::make_unique<Cache>(server.url("slow"));
  const TileKey key{8, 100, 90};
  const fs::path file = cache->file(key);
  // A copy of the counter, so it can still be read after the Cache is destroyed.
  auto repaints = cache->repaints;
  EXPECT_FALSE(cache->tiles->lookup(key).has_value());
  ASSERT_TRUE(wait_for([&] { return server.count("/slow" + path_of(key)) == 1; }));
  // Destroyed while the thread waits for the slow answer: the destructor
  // does not wait for it, the thread still stores the file, and the
  // repaint request is not called any more.
  cache->tiles.reset();
  EXPECT_TRUE(wait_for([&] { return fs::exists(file); }));
  // Gives a late repaint time to show up before the count is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(*repaints, 0);
  cache.reset();
}

// The end of the program cancels a download that has half its bytes: it
// fails at once and leaves nothing in the cache folder. 0 when it does.
int cancel_a_half_download() {
  test::FixtureServer server(60.0);
  if (!server.running()) return 10;
  Cache cache(server.url("stall"));
  const TileKey key{8, 100, 90};
  // The lookup starts the download, and its result is ignored.
  cache.tiles->lookup(key);
  if (!wait_for([&] { return server.count("/stall" + path_of(key)) == 1; })) return 11;
  // Cancels the transfers in progress while the stalling server is still mid-answer.
  cancel_transfers();
  // Well before the server's pause ends.
  if (!wait_for([&] { return cache.tiles->has_failed(key); }, 5s)) return 12;
  // Only the folders made for the tile may remain. Any file, finished or partial, fails with code
  // 13.
  for (const auto& entry : fs::recursive_directory_iterator(cache.dir.path())) {
    if (!entry.is_directory()) return 13;
  }
  return 0;
}

// Cancelling holds for the rest of the process: a process of its own.
TEST(TileCache, CancelledDownloadEndsAtOnceAndLeavesNoFile) {
  // The threadsafe style runs the child as a fresh run of the test binary instead of a plain fork,
  // so the child does not inherit this process's threads. _exit then ends the child with the
  // helper's code without running destructors or exit handlers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(cancel_a_half_download()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orbivane
