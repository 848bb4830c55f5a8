// The real program in a virtual X server: screenshot runs end by themselves
// with an opaque picture of the window's size and leave the settings alone;
// SIGTERM ends a run through the normal exit, which stores the settings.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "support/child_process.h"
#include "support/fixture_server.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using orbivane::test::EnvChanges;
using orbivane::test::wait_for;

// Whether `program` is on the PATH.
bool have(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A run of `args` with the environment changed by `env`, its standard
// output and error in files of `dir`; killed if it outlives the object.
class Process {
 public:
  Process(const std::vector<std::string>& args, const EnvChanges& env, const fs::path& dir)
      : err_(dir / "stderr.txt") {
    const int out = open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    orbivane::test::Streams streams;
    streams.out = out;
    streams.err = err;
    child_ = std::make_unique<orbivane::test::Child>(args, env, streams);
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }
  // The exit status, or -1 when the process did not end within `limit`.
  int wait(std::chrono::milliseconds limit) { return child_->wait(limit).value_or(-1); }
  void signal(int sig) { child_->signal(sig); }
  bool catches(int sig) const { return child_->catches(sig); }
  std::string stderr_text() const { return read(err_); }

 private:
  fs::path err_;
  std::unique_ptr<orbivane::test::Child> child_;
};

class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("orbivane-window-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "config" / "Orbivane");
  }
  void TearDown() override { fs::remove_all(dir); }

  // The given variables replace inherited ones: `make test` already sets the
  // per-user folders for the whole run.
  EnvChanges env() const {
    return {{"ORBIVANE_TILE_URL", "http://127.0.0.1:9"},
            {"ORBIVANE_GEOCODER_URL", "http://127.0.0.1:9"},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"SDL_AUDIODRIVER", "dummy"}};
  }
  fs::path settings() const { return dir / "config" / "Orbivane" / "settings.json"; }

  fs::path dir;
};

TEST_F(WindowRun, ScreenshotRunsEndByThemselvesWithAnOpaquePicture) {
  if (!have("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  // A stored file in a form the program would never write: any store shows.
  const std::string stored = R"({"lang":2,"has_loc":true,"lat":48.85,"lon":2.35,"place":"Paris"})";
  const struct {
    std::vector<std::string> size;
    int w, h;
  } cases[] = {{{}, 940, 710},
               {{"--size", "400x700"}, 400, 700},
               // Larger than the screen: a picture is not cut to the screen.
               {{"--size", "1600x1200"}, 1600, 1200}};
  for (const auto& c : cases) {
    std::ofstream(settings()) << stored;
    fs::path png = dir / "out.png";
    fs::remove(png);
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", ORBIVANE_EXE,
                                     "--demo", "--loc", "53.55,9.99,Hamburg", "--lang", "de",
                                     "--screenshot", png.string()};
    args.insert(args.end(), c.size.begin(), c.size.end());
    Process run(args, env(), dir);
    // About seven seconds on an idle machine; the limit only catches a run
    // that never ends.
    int status = run.wait(std::chrono::seconds(120));
    ASSERT_EQ(status, 0) << run.stderr_text();
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << "no picture at " << png;
    EXPECT_EQ(n, 4);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    size_t transparent = 0, distinct_rows = 0;
    for (int i = 0; i < w * h; ++i) transparent += px[i * 4 + 3] != 255;
    // Something was drawn: rows differ from the first one.
    for (int y = 1; y < h; ++y) distinct_rows += std::memcmp(px, px + size_t(y) * w * 4, size_t(w) * 4) != 0;
    stbi_image_free(px);
    EXPECT_EQ(transparent, 0u);
    EXPECT_GT(distinct_rows, size_t(h) / 2);
    EXPECT_EQ(read(settings()), stored);
  }
}

TEST_F(WindowRun, TerminationStoresTheSettingsLikeAClosedWindow) {
  EnvChanges e = env();
  e["SDL_VIDEODRIVER"] = "offscreen";
  for (int sig : {SIGTERM, SIGINT}) {
    std::ofstream(settings()) << R"({"has_loc":true,"lat":53.55,"lon":9.99,"place":"Hamburg","channel":1})";
    Process run({ORBIVANE_EXE, "--demo"}, e, dir);
    ASSERT_TRUE(wait_for([&] { return run.catches(sig); }, std::chrono::seconds(60)))
        << "the window never took over signal " << sig;
    run.signal(sig);
    int status = run.wait(std::chrono::seconds(60));
    ASSERT_EQ(status, 0) << "signal " << sig << ": " << run.stderr_text();
    std::string text = read(settings());
    EXPECT_NE(text.find("\"channel\": 1,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"place\": \"Hamburg\""), std::string::npos) << text;
  }
}

// A tile download waiting for a server that accepts and never answers does
// not hold the process once the window closes (it would until the request's
// 15 s time-out).
TEST_F(WindowRun, ClosingDoesNotWaitForASilentTileServer) {
  orbivane::test::FixtureServer server(600.0);
  ASSERT_TRUE(server.running());
  EnvChanges e = env();
  e["ORBIVANE_TILE_URL"] = server.url("slow");
  e["SDL_VIDEODRIVER"] = "offscreen";
  Process run({ORBIVANE_EXE, "--demo", "--loc", "53.55,9.99,Hamburg"}, e, dir);
  wait_for([&] { return !server.requests().empty() && run.catches(SIGTERM); }, std::chrono::seconds(60));
  ASSERT_FALSE(server.requests().empty()) << "no tile was asked for";
  ASSERT_TRUE(run.catches(SIGTERM));
  run.signal(SIGTERM);
  // Half a second on an idle machine; the limit is generous but well short of
  // the time-out.
  EXPECT_EQ(run.wait(std::chrono::seconds(5)), 0) << run.stderr_text();
}

TEST_F(WindowRun, WithoutADisplayWindowRunsSaySoAndHeadlessModesWork) {
  EnvChanges e = env();
  for (const char* unset : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) e[unset] = std::nullopt;
  // A login session has a runtime folder; without one the Wayland library
  // complains on standard error by itself while SDL looks for a display.
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  e["XDG_RUNTIME_DIR"] = (dir / "runtime").string();
  const struct {
    std::vector<std::string> args;
    std::string out_start, err;
  } cases[] = {
      {{"--demo"}, "", "no display: cannot open a window\n"},
      {{}, "", "no display: cannot open a window\n"},
      {{"--pointing", "52.5,13.4"}, "1537.100 MHz  IOR", ""},
      {{"--list"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {ORBIVANE_EXE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process run(args, e, dir);
    // Ends at once; the limit only catches a run that never ends.
    ASSERT_EQ(run.wait(std::chrono::seconds(60)), 0) << run.stderr_text();
    EXPECT_EQ(run.stderr_text(), c.err);
    EXPECT_EQ(read(dir / "stdout.txt").rfind(c.out_start, 0), 0u) << read(dir / "stdout.txt");
    EXPECT_FALSE(fs::exists(settings()));
  }
}

TEST_F(WindowRun, ToolkitFailureIsReportedAndStillExitsZero) {
  EnvChanges e = env();
  e["SDL_VIDEODRIVER"] = "no-such-driver";
  Process run({ORBIVANE_EXE, "--demo"}, e, dir);
  ASSERT_EQ(run.wait(std::chrono::seconds(10)), 0);
  std::string err = run.stderr_text();
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  EXPECT_FALSE(fs::exists(settings()));
}

}  // namespace
