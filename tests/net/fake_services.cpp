/*
 * Runs the Python fixture server as a child process, with one pipe on its stdin and another on its
 * stdout, and reads the port it prints first. It keeps the stdin write end so the destructor can
 * close it; the destructor then sends SIGTERM, reaps the child, and removes the temporary log and
 * folder. requests() reads back the log file whose path is passed to the script. Any failed step
 * leaves base() empty, which ServiceTest::SetUp treats as a fatal failure. ScopedEnv sets or
 * clears one variable and restores its previous state when destroyed.
 */
#include "net/fake_services.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace orbivane::test {

FakeServices::FakeServices() {
  // mkdtemp replaces the X's in place with a unique name.
  char dir[] = "/tmp/orbivane-fake-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  dir_ = dir;
  log_ = dir_ + "/requests.log";
  // The log exists, empty, before the server starts, so requests() finds it even before the first
  // request.
  std::ofstream(log_).flush();

  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not hold the write end of its own stdin, or closing stdin_fd_ would never give
  // it end of file.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string script = ORBIVANE_SOURCE_DIR "/tests/net/fake_services.py";
  char* argv[] = {const_cast<char*>("python3"), script.data(), log_.data(), nullptr};
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    return;
  }
  FILE* port_line = fdopen(out[0], "r");
  int port = 0;
  // Blocks until the server prints its port or closes its stdout.
  if (port_line != nullptr && fscanf(port_line, "%d", &port) == 1 && port > 0) {
    base_ = "http://127.0.0.1:" + std::to_string(port);
  }
  if (port_line != nullptr) fclose(port_line);
}

FakeServices::~FakeServices() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    unlink(log_.c_str());
    rmdir(dir_.c_str());
  }
}

FakeServices* ServiceTest::server = nullptr;

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::vector<std::string> FakeServices::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace orbivane::test
