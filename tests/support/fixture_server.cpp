/*
 * Runs the Python fixture server as a child process in a fresh temporary folder and reads back
 * what it logged. The constructor creates the folder, starts the child with a pipe on each side,
 * and takes the port from the first line the child prints. The child's stdin stays open for the
 * object's life. The destructor closes stdin, sends SIGTERM, waits, then removes the folder.
 * requests(), paths() and count() each re-read the log file on every call.
 */
#include "support/fixture_server.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace orbivane::test {

namespace fs = std::filesystem;

FixtureServer::FixtureServer(double delay_s) {
  std::string pattern = (fs::temp_directory_path() / "orbivane-fixture-XXXXXX").string();
  // When no folder can be made, base_ stays empty and running() is false.
  if (mkdtemp(pattern.data()) == nullptr) return;
  dir_ = pattern;
  log_ = dir_ / "requests.log";

  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return;
  }
  Streams streams;
  streams.in = in_pipe[0];
  streams.out = out_pipe[1];
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"python3", ORBIVANE_SOURCE_DIR "/tests/support/fixture_server.py", "--log",
                               log_.string(), "--delay", std::to_string(delay_s)},
      EnvChanges{}, streams);
  // The parent closes the child's ends of both pipes. Once the child exits without printing a
  // port, read() then returns 0 and the loop below ends.
  close(in_pipe[0]);
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  // The first line is the port; nothing when the server could not start.
  std::string line;
  char c = 0;
  while (child_->started() && read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
  close(out_pipe[0]);
  // atoi gives 0 for an empty or non-numeric line, so base_ stays empty then.
  const int port = std::atoi(line.c_str());
  if (port > 0) base_ = "http://127.0.0.1:" + std::to_string(port);
}

FixtureServer::~FixtureServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (child_ && child_->started()) {
    child_->signal(SIGTERM);
    child_->wait(std::chrono::seconds(30));
  }
  child_.reset();  // kills and reaps a server that did not end
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::vector<std::string> FixtureServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FixtureServer::paths() const {
  std::vector<std::string> out;
  for (const std::string& line : requests()) {
    // "GET /path HTTP/1.1\tUser-Agent"
    const size_t from = line.find(' ') + 1;
    out.push_back(line.substr(from, line.find(' ', from) - from));
  }
  return out;
}

size_t FixtureServer::count(const std::string& path) const {
  const auto all = paths();
  return static_cast<size_t>(std::count(all.begin(), all.end(), path));
}

// Created in SetUpTestSuite and deleted in TearDownTestSuite, so each suite gets its own server.
FixtureServer* ServiceTest::server = nullptr;

}  // namespace orbivane::test
