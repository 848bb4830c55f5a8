// The local fixture server (tests/support/fixture_server.py) for the life of
// the object: the geocoding service, the map tiles and plain HTTP answers on
// 127.0.0.1, and the requests it received.
//
// Threads: the server is a child process; requests() reads its log file and
// may be called from any thread while the object lives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace orbivane::test {

class FixtureServer {
 public:
  // `delay_s`: how long the "slow" tiles wait, and the "stall" ones pause.
  explicit FixtureServer(double delay_s = 5.0);
  // Closes the server's input and ends it.
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  bool running() const { return !base_.empty(); }
  // "http://127.0.0.1:PORT"; empty when the server could not be started.
  const std::string& base() const { return base_; }
  // The tile server address whose tiles behave as the mode says ("ok",
  // "404", "slow", "big", "chunked", "corrupt", "stall").
  std::string url(const std::string& mode = "ok") const { return base_ + "/" + mode; }

  // One "<request line>\t<User-Agent>" per request, oldest first.
  std::vector<std::string> requests() const;
  // The path (with the query) of each request, oldest first.
  std::vector<std::string> paths() const;
  // How many requests asked for `path`.
  size_t count(const std::string& path) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path log_;
  int stdin_fd_ = -1;  // closing it ends the server
  std::unique_ptr<Child> child_;
  std::string base_;
};

// A test suite that shares one server among its tests.
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FixtureServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server->running()) << "fixture server did not start"; }
  static FixtureServer* server;
};

}  // namespace orbivane::test
