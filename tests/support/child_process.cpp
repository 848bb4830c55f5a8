/*
 * Starts test child processes with posix_spawn and tracks each one until it is reaped.
 * changed_environment builds the NAME=VALUE list that a Child passes as its environment, and
 * pointers turns string vectors into the null-terminated char* arrays posix_spawnp takes. A Child
 * keeps pid_, and wait sets reaped_ and status_, which signal, catches and the destructor check so
 * that a reaped pid is never signalled. run_child connects two close-on-exec pipes to a Child,
 * drains both until they close, then waits for the rest of the time limit and falls back to
 * SIGKILL.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/wait.h"

extern char** environ;

namespace orbivane::test {

namespace {

// The pointers borrow the storage of `strings`, so that vector must stay alive and unchanged while
// they are used. The trailing nullptr ends the argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> changed_environment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name is the text before the first '='. Any variable named in `changes` is dropped here,
    // whether it is set or removed, so a set value appears only once, appended below.
    if (changes.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

std::string empty_driver_folder() {
  const std::string dir = ORBIVANE_BINARY_DIR "/test-home/no-drivers";
  std::error_code ec;
  // Errors are ignored, and the path is returned either way.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

Child::Child(const std::vector<std::string>& args, const EnvChanges& env, const Streams& streams) {
  if (args.empty()) return;
  // The copies are needed because pointers takes non-const strings, and they must outlive the
  // posix_spawnp call.
  std::vector<std::string> arg_copy = args;
  std::vector<std::string> env_entries = changed_environment(env);
  std::vector<char*> argv = pointers(arg_copy);
  std::vector<char*> envp = pointers(env_entries);

  posix_spawn_file_actions_t actions;
  // On any failure below, pid_ stays -1 and started() reports false.
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  int rc = 0;
  if (streams.in >= 0) {
    rc = posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
  } else {
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0 && streams.out >= 0) rc = posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
  if (rc == 0 && streams.err >= 0) rc = posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
  if (rc == 0 && !streams.dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, streams.dir.c_str());
  }
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) pid_ = pid;
}

Child::~Child() {
  // A reaped child is left alone because its pid may already belong to another process. The loop
  // retries waitpid while a signal interrupts it.
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  if (!reaped_) {
    const bool ended = wait_for(
        [&] {
          // With WNOHANG, waitpid returns 0 while the child runs. The poll stops when the child
          // has ended or on an error other than EINTR.
          const pid_t r = waitpid(pid_, &status_, WNOHANG);
          return r == pid_ || (r < 0 && errno != EINTR);
        },
        limit);
    if (!ended) return std::nullopt;
    reaped_ = true;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // For example, SIGKILL (9) gives 137.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

void Child::signal(int sig) const {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

bool Child::catches(int sig) const {
  if (pid_ <= 0 || reaped_) return false;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    // The line holds a hex mask in which bit sig-1 marks a handled signal. For example, SIGTERM
    // (15) tests bit 14. substr(7) skips the "SigCgt:" label.
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (sig - 1)) & 1;
  }
  return false;
}

ChildResult run_child(const std::vector<std::string>& args, const EnvChanges& env,
                      std::chrono::seconds limit, const std::string& dir) {
  ChildResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  Streams streams;
  streams.out = out_pipe[1];
  streams.err = err_pipe[1];
  streams.dir = dir;
  Child child(args, env, streams);
  // The write ends are closed here so that the read ends reach end of file once the child's copies
  // close.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!child.started()) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  // Both pipes are read until they close, so a child that writes much to
  // one of them never blocks on a full pipe.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      // The child is killed only once, and the loop keeps draining until both pipes close.
      child.signal(SIGKILL);
      killed = true;
    }
    // The 100 ms timeout lets the deadline be checked even while no output arrives.
    if (poll(fds, 2, 100) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Closed pipes do not prove the end: the child may have closed them early.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Past the deadline `left` is negative, and the clamp turns wait into a single check.
  std::optional<int> code = child.wait(std::max(left, std::chrono::milliseconds(0)));
  if (!code) {
    child.signal(SIGKILL);
    code = child.wait(std::chrono::seconds(60));
  }
  result.signaled = child.signaled();
  // A killed child has signaled set, so exited is false and code stays -1.
  result.exited = code && !result.signaled;
  result.code = result.exited ? *code : -1;
  return result;
}

}  // namespace orbivane::test
