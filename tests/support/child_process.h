// Child processes for tests: the built program, this test program again, a
// virtual X server, a fixture server.
//
// Every child is started with posix_spawn: the environment, arguments and
// file actions are all prepared before the process exists, so nothing is
// allocated between fork and exec (a test process has threads whose locks a
// forked copy could find held), and no shell ever reads an argument.
//
// Threads: a Child belongs to the thread that made it. Descriptors handed to
// it must be close-on-exec in the parent (pipe2 with O_CLOEXEC), so that a
// child started at the same time on another thread does not keep them open.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orbivane::test {

// Environment changes: a value sets the variable, nullopt removes it. All
// other variables are inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with the changes applied, as NAME=VALUE entries.
std::vector<std::string> changed_environment(const EnvChanges& changes);

// A folder with no driver library in it, for ORBIVANE_DRIVER_DIR: the
// program then finds no receiver library at all, whatever this machine has
// installed or plugged in.
std::string empty_driver_folder();

// Where a child's standard streams go: a descriptor of this process, or by
// default /dev/null for input and this process's own output and error.
struct Streams {
  int in = -1;
  int out = -1;
  int err = -1;
  std::string dir;  // working folder; empty: this process's
};

class Child {
 public:
  // Starts args[0] (looked up on PATH when it holds no '/') with the
  // arguments. started() tells whether it could be.
  Child(const std::vector<std::string>& args, const EnvChanges& env, const Streams& streams = {});
  // Kills a child that still runs, and reaps it.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status, 128 + the signal for a child killed by one, or nullopt
  // while it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // After a wait that saw the end: whether a signal ended the child.
  bool signaled() const { return reaped_ && WIFSIGNALED(status_); }
  void signal(int sig) const;
  // Whether the child has installed a handler for `sig` (from /proc).
  bool catches(int sig) const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;  // from waitpid, once reaped
};

struct ChildResult {
  bool exited = false;
  int code = -1;  // exit status when exited
  bool signaled = false;
  std::string out;
  std::string err;
};

// Runs a program to its end with standard input from /dev/null and collects
// its output and error. Kills the child when it outlives `limit` (the result
// then shows a signal).
ChildResult run_child(const std::vector<std::string>& args, const EnvChanges& env,
                      std::chrono::seconds limit = std::chrono::seconds(60), const std::string& dir = {});

}  // namespace orbivane::test
