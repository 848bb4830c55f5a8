/*
 * Runs the SDRplay device search in a fresh copy of the running executable and judges it by how
 * that child ends, so a search that crashes or never returns costs only a killed child.
 * sdrplay_checked is the gate: it returns at once after a pass or when probing is switched off,
 * otherwise run_sdrplay_probe spawns the child through spawn_probe and polls it. probe_child is
 * the child's side: it marks the process as a child, loads the API and runs one search. The two
 * atomics are the only shared state.
 */
#include "devices/sdrplay_probe.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "devices/sdrplay.h"
#include "platform/platform.h"

// Passed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace orbivane {
namespace {

// Process-wide, read and written without a lock.
std::atomic<bool> PROBE_PASSED{false};
// Set by probe_child, so a gate reached inside the child passes instead of spawning a probe of its
// own.
std::atomic<bool> CHILD_MODE{false};

constexpr std::chrono::seconds PROBE_LIMIT{10};
constexpr std::chrono::milliseconds POLL_INTERVAL{20};

std::string broken_service(const std::string& detail) {
  return fmt::format(
      "SDRplay: the SDRplay service is in a broken state (device search crashed{}). Restart "
      "the SDRplay service or unplug and replug the RSP, then press 🔄.",
      detail);
}

const char* const NO_ANSWER =
    "SDRplay: the SDRplay service does not answer (device search hangs). Restart the SDRplay "
    "service or unplug and replug the RSP.";

// Starts the child with its standard streams on the null device; 0 when it
// could not be started.
pid_t spawn_probe(const std::string& exe) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return 0;
  // All three standard streams go to /dev/null; if any redirection cannot be set up, posix_spawn
  // is skipped and 0 is returned.
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
  std::string arg0 = exe;
  std::string arg1 = "--sdrplay-probe";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  if (ok && posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok ? pid : 0;
}

void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  // waitpid is retried while a signal interrupts it, so the killed child is reaped rather than
  // left as a zombie.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

MaybeError run_sdrplay_probe(const std::string& exe, std::chrono::milliseconds limit) {
  pid_t pid = spawn_probe(exe);
  if (pid <= 0) return std::nullopt;

  std::string error;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    // WNOHANG makes this a poll: it returns 0 while the child runs, so the loop checks the time
    // limit every 20 ms.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r < 0) {
      // The child may already have been reaped elsewhere; its number could
      // then belong to another process, which must not be killed.
      if (errno != ECHILD) kill_and_reap(pid);
      error = NO_ANSWER;
      break;
    }
    if (r == pid && WIFEXITED(status)) {
      int code = WEXITSTATUS(status);
      // 3 is probe_child's status when the API did not load, so that case passes the gate like a
      // completed search; e.g. exit code 1 instead gives "(device search crashed, code 0x1)".
      if (code == 0 || code == 3) return std::nullopt;
      error = broken_service(fmt::format(", code {:#x}", code));
      break;
    }
    if (r == pid && WIFSIGNALED(status)) {
      error = broken_service("");
      break;
    }
    if (std::chrono::steady_clock::now() - start >= limit) {
      kill_and_reap(pid);
      error = NO_ANSWER;
      break;
    }
    std::this_thread::sleep_for(POLL_INTERVAL);  // resumes after signals
  }
  fmt::print(stderr, "{}\n", error);
  return error;
}

MaybeError sdrplay_checked() {
  if (PROBE_PASSED.load()) return std::nullopt;
  // Only the variable's existence is tested; its value is never read.
  if (CHILD_MODE.load() || std::getenv("WAVETRAWL_NO_SDRPLAY_PROBE") != nullptr) {
    PROBE_PASSED.store(true);
    return std::nullopt;
  }
  auto exe = platform::executable_path();
  MaybeError error;
  // Without a known executable path nothing is spawned, error stays empty and the gate counts as
  // passed.
  if (exe) error = run_sdrplay_probe(exe->string(), PROBE_LIMIT);
  if (!error) PROBE_PASSED.store(true);
  return error;
}

int probe_child() {
  CHILD_MODE.store(true);
  const sdrplay::ApiLoad& load = sdrplay::load_api();
  if (load.api == nullptr) {
    fmt::print("{}\n", load.error);
    std::fflush(stdout);
    return 3;
  }
  auto found = sdrplay::devices(*load.api);
  // The parent sends this output to /dev/null and judges only the exit status.
  fmt::print("{}\n", found ? found->size() : 0);
  std::fflush(stdout);
  return 0;
}

}  // namespace orbivane
