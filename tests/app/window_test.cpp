// The real program in a virtual X server: screenshot runs end by themselves
// with an opaque picture of the window's size and leave the settings alone;
// SIGTERM ends a run through the normal exit, which stores the settings.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "map/tile_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Process {
 public:
  // Starts `args` with the environment plus `env`, standard streams to files.
  // An entry of `env` without "=" removes that variable.
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir) {
    // The given entries replace inherited ones of the same name: the
    // program reads the first entry of a name, and `make test` already sets
    // the per-user folders for the whole run.
    const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')) + "="; };
    const auto overridden = [&](const std::string& entry) {
      const std::string name = name_of(entry);
      for (const std::string& e : env)
        if (name_of(e) == name) return true;
      return false;
    };
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
      if (!overridden(*e)) envs.push_back(*e);
    for (const std::string& e : env)
      if (e.find('=') != std::string::npos) envs.push_back(e);
    err_ = dir / "stderr.txt";
    pid_ = fork();
    if (pid_ == 0) {
      int out = open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv, envp;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when the process did not end within `limit`.
  int wait(std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  // Whether the process has installed a handler for `sig` (from /proc).
  bool catches(int sig) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1)) & 1;
    }
    return false;
  }
  std::string stderr_text() const { return read(err_); }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  fs::path err_;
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

  std::vector<std::string> env() const {
    return {"ORBIVANE_TILE_URL=http://127.0.0.1:9", "ORBIVANE_GEOCODER_URL=http://127.0.0.1:9",
            "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_CACHE_HOME=" + (dir / "cache").string(),
            "SDL_AUDIODRIVER=dummy"};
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
  std::vector<std::string> e = env();
  e.push_back("SDL_VIDEODRIVER=offscreen");
  for (int sig : {SIGTERM, SIGINT}) {
    std::ofstream(settings()) << R"({"has_loc":true,"lat":53.55,"lon":9.99,"place":"Hamburg","channel":1})";
    Process run({ORBIVANE_EXE, "--demo"}, e, dir);
    auto until = Clock::now() + std::chrono::seconds(60);
    while (!run.catches(sig) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(run.catches(sig)) << "the window never took over signal " << sig;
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
  orbivane::test::TileServer server(600.0);
  ASSERT_TRUE(server.running());
  std::vector<std::string> e = env();
  for (std::string& entry : e) {
    if (entry.rfind("ORBIVANE_TILE_URL=", 0) == 0) entry = "ORBIVANE_TILE_URL=" + server.url("slow");
  }
  e.push_back("SDL_VIDEODRIVER=offscreen");
  Process run({ORBIVANE_EXE, "--demo", "--loc", "53.55,9.99,Hamburg"}, e, dir);
  auto until = Clock::now() + std::chrono::seconds(60);
  while ((server.requests().empty() || !run.catches(SIGTERM)) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(server.requests().empty()) << "no tile was asked for";
  ASSERT_TRUE(run.catches(SIGTERM));
  run.signal(SIGTERM);
  // Half a second on an idle machine; the limit is generous but well short of
  // the time-out.
  EXPECT_EQ(run.wait(std::chrono::seconds(5)), 0) << run.stderr_text();
}

TEST_F(WindowRun, WithoutADisplayWindowRunsSaySoAndHeadlessModesWork) {
  std::vector<std::string> e = env();
  for (const char* unset : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) e.push_back(unset);
  // A login session has a runtime folder; without one the Wayland library
  // complains on standard error by itself while SDL looks for a display.
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  e.push_back("XDG_RUNTIME_DIR=" + (dir / "runtime").string());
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
  std::vector<std::string> e = env();
  e.push_back("SDL_VIDEODRIVER=no-such-driver");
  Process run({ORBIVANE_EXE, "--demo"}, e, dir);
  ASSERT_EQ(run.wait(std::chrono::seconds(10)), 0);
  std::string err = run.stderr_text();
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  EXPECT_FALSE(fs::exists(settings()));
}

}  // namespace
