// The rtl_tcp driver against the distribution's real rtl_tcp server, which
// serves the simulated librtlsdr found first on its library path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "support/child_process.h"
#include "support/wait.h"
#include "devices/fake_rtlsdr_fixture.h"
#include "devices/rtltcp_fixture.h"
#include "engine/device_run_fixture.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using test::wait_for;

// Whether /proc/net/tcp shows a socket listening on this IPv4 port.
bool listens(uint16_t port) {
  // Reads the kernel's IPv4 TCP table. Its columns are slot, local "IP:PORT" in hex, remote, and
  // state, where "0A" is listening.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[8];
  // Four upper-case hex digits with a colon, e.g. port 8080 gives ":1F90", matched against the
  // last five characters of the local address.
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
      return true;
    }
  }
  return false;
}

// Polls the table every 5 ms until the port listens or the deadline passes.
bool wait_until_listening(uint16_t port, std::chrono::steady_clock::time_point until) {
  while (!listens(port)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// /usr/bin/rtl_tcp on 127.0.0.1, running until killed or destroyed. Its
// standard output is line-buffered so that "listening..." tells when it
// accepts connections.
class RealRtlTcp {
 public:
  RealRtlTcp() {
    // Each attempt takes a fresh port, because a port found free can be taken by someone else
    // before rtl_tcp binds it.
    for (int attempt = 0; attempt < 5 && !listening_; ++attempt) start();
  }
  ~RealRtlTcp() { kill_now(); }

  bool listening() const { return listening_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // SIGKILL, then reaping the child (retried on EINTR) and closing the pipe; resetting pid_ makes
  // a second call do nothing.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

 private:
  void start() {
    kill_now();
    port_ = testing_support::free_loopback_port();
    int pipe_fds[2];
    // The O_CLOEXEC originals close on exec, while the dup2 copies on fds 1 and 2 survive in the
    // child.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    // stdbuf -oL makes rtl_tcp flush each line, so "listening..." reaches the pipe at once.
    std::vector<std::string> args = {"/usr/bin/stdbuf", "-oL", "/usr/bin/rtl_tcp", "-a",
                                     "127.0.0.1",       "-p",  std::to_string(port_)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The drivers directory comes first on the library path, so rtl_tcp loads the simulated
    // librtlsdr.
    std::vector<std::string> env =
        test::changed_environment({{"LD_LIBRARY_PATH", ORBIVANE_DRIVERS_DIR}});
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read() returns 0 once the child exits.
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    // Its output until it listens, exits or takes too long.
    std::string text;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (text.find("listening...") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    // rtl_tcp prints "listening..." just before it calls listen(): the
    // kernel's socket table tells when it really listens, without taking
    // the one connection it serves.
    listening_ = text.find("listening...") != std::string::npos &&
                 wait_until_listening(port_, std::chrono::steady_clock::now() + 10s);
    // Every failed attempt is recorded as a test failure, even if a later attempt succeeds.
    if (!listening_) ADD_FAILURE() << "rtl_tcp did not start:\n" << text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  uint16_t port_ = 0;
  bool listening_ = false;
};

class RealRtlTcpTest
    : public testing_support::DeviceRunFixture<testing_support::FakeRtlSdr> {
 protected:
  void SetUp() override {
    DeviceRunFixture::SetUp();
    set("FAKE_RTLSDR_STICKS", "Generic RTL2832U OEM|RTL2838UHIDIR|00000001");
    set("FAKE_RTLSDR_CARRIER_HZ", "1537100600");
  }

  // Waits until the simulated stick has logged the call.
  bool logged(const std::string& line) {
    // The server applies commands on its own schedule, so the call log is polled for up to 10 s.
    return wait_for([&] { return called(line); }, 10s);
  }
};

TEST_F(RealRtlTcpTest, SelftestMeasuresTheCarrier) {
  RealRtlTcp server;
  ASSERT_TRUE(server.listening());
  // An empty, freshly made directory as SOAPY_SDR_ROOT gives SoapySDR no modules to find.
  const std::filesystem::path empty = log_path_.string() + ".soapy-root";
  std::filesystem::create_directories(empty);
  // An entry set to nullopt removes that variable from the child's environment, so the program
  // itself does not pick up the simulated library.
  const auto run = test::run_child(
      {ORBIVANE_EXE, "--rtltcp", server.address(), "--selftest"},
      {{"LD_LIBRARY_PATH", std::nullopt},
       {"SOAPY_SDR_ROOT", empty.string()},
       {"SOAPY_SDR_PLUGIN_PATH", std::nullopt},
       {"WAVETRAWL_NO_SDRPLAY_PROBE", "1"},
       {"XDG_CONFIG_HOME", ORBIVANE_BINARY_DIR "/test-home/rtltcp/config"}});
  std::filesystem::remove_all(empty);
  ASSERT_TRUE(run.exited) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 5u) << run.out << run.err;
  EXPECT_EQ(lines[0], "rtl_tcp · " + server.address() + " – 1537.1 MHz");
  EXPECT_EQ(lines[1], "open: rtl_tcp · " + server.address() + " · R820T, gain 40.2 dB");
  EXPECT_EQ(lines.back(), "done");
  // Only lines with exactly 201 spectrum points count. Group 1 is the SNR and group 2 the signed
  // offset in hertz.
  const std::regex snr(R"(SNR +([0-9.]+) dB  offset +([-+][0-9]+) Hz  \(201 spectrum points\))");
  std::smatch m;
  // The last SNR line: the C/N0 line may follow it.
  std::string latest;
  for (const std::string& line : lines) {
    if (std::regex_match(line, snr)) latest = line;
  }
  ASSERT_TRUE(std::regex_match(latest, m, snr)) << run.out;
  // The expected offset is the fixture's 600 Hz, within 150 Hz.
  EXPECT_NEAR(std::stod(m[2]), 600.0, 150.0) << latest;
  EXPECT_GT(std::stod(m[1]), 10.0) << latest;
  // The gain went over the network in tenths of a dB.
  EXPECT_TRUE(called("set_tuner_gain 402"));
  EXPECT_TRUE(called("set_sample_rate 1024000"));
}

TEST_F(RealRtlTcpTest, GainAndBiasTeeReachTheStick) {
  RealRtlTcp server;
  ASSERT_TRUE(server.listening());
  // Gain step 5 and the bias tee on; the stick must see 77 tenths of a dB for step 5 and 402 for
  // step 22.
  start_run(DeviceKind::RtlTcp, server.address(), 5, 1537.1e6, true);
  ASSERT_TRUE(wait_running()) << result_.value_or("");
  EXPECT_TRUE(logged("set_tuner_gain 77"));
  EXPECT_TRUE(logged("set_bias_tee 1"));
  commands_->send(cmd::Gain{22});
  EXPECT_TRUE(logged("set_tuner_gain 402"));
  const int bias_on = position("set_bias_tee 1");
  commands_->send(cmd::Stop{});
  EXPECT_EQ(finish(), std::nullopt);
  // The antenna's supply is switched off as the run ends.
  const auto all = calls();
  // The search starts at the first "set_bias_tee 1", so an earlier "off" does not count.
  EXPECT_NE(std::find(all.begin() + bias_on, all.end(), "set_bias_tee 0"), all.end());
}

TEST_F(RealRtlTcpTest, KilledServerEndsTheRunWithConnectionLost) {
  RealRtlTcp server;
  ASSERT_TRUE(server.listening());
  start_run(DeviceKind::RtlTcp, server.address(), std::nullopt, 1537.1e6, false);
  ASSERT_TRUE(wait_running()) << result_.value_or("");
  // Samples have reached the run before the server is killed, so the failure hits a run that is
  // already streaming.
  ASSERT_TRUE(wait_for([&] { return shared_->peek_latest().has_value(); }, 10s));
  server.kill_now();
  EXPECT_EQ(finish(), "Connection to the receiver lost.");
}

}  // namespace
}  // namespace orbivane
