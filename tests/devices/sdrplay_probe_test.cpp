// The SDRplay service probe and the API loading, with real processes: the
// built orbivane as the probe child and as --list, and this test program
// standing in for it where the gate's process-wide memory is under test.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "devices/sdrplay_probe.h"
#include "support/child_process.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using test::ChildResult;
using test::EnvChanges;
using test::run_child;

// The exact verdict for a probe child that never finishes. The test also uses it as the key that
// marks the hanging case.
const std::string NO_ANSWER =
    "SDRplay: the SDRplay service does not answer (device search hangs). Restart the SDRplay "
    "service or unplug and replug the RSP.";

// Builds the verdict for a probe child that crashed or exited with a failing status. The detail is
// empty for a crash and ", code 0x…" for an exit status. For example, exit:101 gives ", code
// 0x65", which is 101 in hex.
std::string broken(const std::string& detail) {
  return "SDRplay: the SDRplay service is in a broken state (device search crashed" + detail +
         "). Restart the SDRplay service or unplug and replug the RSP, then press 🔄.";
}

// A fresh log file of the simulated API's device searches.
struct SearchLog {
  // The name carries this process id and a per-process counter. Separate test programs and
  // successive cases in one test therefore never share a log.
  std::string path;
  SearchLog() {
    static int n = 0;
    path = ::testing::TempDir() + "sdrplay_searches_" + std::to_string(getpid()) + "_" +
           std::to_string(n++);
    // Clears a file left by an earlier process that had the same id, so entries() sees only this
    // log's searches.
    std::remove(path.c_str());
  }
  ~SearchLog() { std::remove(path.c_str()); }
  // "probe" or "main" per search, in order; with the searching process ids.
  std::vector<std::pair<std::string, long>> entries() const {
    // Each record is read as three whitespace-separated fields: a first word that is dropped, the
    // process id, then the kind. Reading stops at the first record that does not parse. A file
    // that was never written gives an empty list.
    std::vector<std::pair<std::string, long>> out;
    std::ifstream in(path);
    std::string word, kind;
    long pid = 0;
    while (in >> word >> pid >> kind) out.emplace_back(kind, pid);
    return out;
  }
  // The same records as entries(), kinds only, in file order.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : entries()) out.push_back(e.first);
    return out;
  }
};

// The environment every child gets: the simulated API on the loader's path,
// no network, and none of the knobs of an earlier case.
EnvChanges child_env(EnvChanges extra) {
  // A std::nullopt value removes the variable, so the SDRplay probe runs unless a case sets
  // WAVETRAWL_NO_SDRPLAY_PROBE itself.
  EnvChanges env = {
      {"LD_LIBRARY_PATH", std::string(ORBIVANE_DRIVERS_DIR)},
      {"ORBIVANE_TILE_URL", std::string("http://127.0.0.1:9")},
      {"ORBIVANE_GEOCODER_URL", std::string("http://127.0.0.1:9")},
      {"WAVETRAWL_NO_SDRPLAY_PROBE", std::nullopt},
  };
  // Every simulated-API knob is unset by default. Because apply_env writes into this process, a
  // knob from an earlier case would otherwise reach the next probe.
  for (const char* knob : {"FAKE_SDRPLAY_UNITS", "FAKE_SDRPLAY_VERSION", "FAKE_SDRPLAY_OPEN_ERROR",
                           "FAKE_SDRPLAY_PROBE_SEARCH", "FAKE_SDRPLAY_LOG", "FAKE_RTLSDR_STICKS"}) {
    env[knob] = std::nullopt;
  }
  // The caller's entries go in last, so they override the defaults above.
  for (auto& [name, value] : extra) env[name] = value;
  return env;
}

// Sets the environment of this process, which probes started from here inherit.
void apply_env(const EnvChanges& env) {
  for (const auto& [name, value] : env) {
    // Overwrite is on, so a value left by an earlier case is replaced rather than kept.
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

bool no_child_left() {
  int status = 0;
  // waitpid with -1 and WNOHANG fails with ECHILD only when this process has no children at all,
  // running or unreaped. A true result means the probe reaped its child, including one it killed.
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

std::string self_exe() {
  char buf[4096];
  // readlink does not add a terminator, so the returned length bounds the string. On failure the
  // result is empty.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 matches only at the start, so this is a plain prefix test.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// Exit statuses 0 and 3 count as a pass. Any other status gives the broken verdict with the code
// in hex. A crash gives it without a code, and a hang gives NO_ANSWER.
TEST(SdrplayProbe, VerdictFollowsHowTheChildEnded) {
  struct Case {
    EnvChanges env;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {{{"FAKE_SDRPLAY_UNITS", "RSP1A:A"}}, std::nullopt},  // a real search
      {{{"FAKE_SDRPLAY_VERSION", "2.5"}}, std::nullopt},    // API too old: status 3
      {{{"FAKE_SDRPLAY_PROBE_SEARCH", "exit:0"}}, std::nullopt},
      {{{"FAKE_SDRPLAY_PROBE_SEARCH", "exit:3"}}, std::nullopt},
      {{{"FAKE_SDRPLAY_PROBE_SEARCH", "exit:1"}}, broken(", code 0x1")},
      {{{"FAKE_SDRPLAY_PROBE_SEARCH", "exit:101"}}, broken(", code 0x65")},
      {{{"FAKE_SDRPLAY_PROBE_SEARCH", "crash"}}, broken("")},
      {{{"FAKE_SDRPLAY_PROBE_SEARCH", "hang"}}, NO_ANSWER},
  };
  for (const Case& c : cases) {
    SearchLog log;
    EnvChanges env = child_env(c.env);
    // Set after child_env, which would otherwise clear FAKE_SDRPLAY_LOG.
    env["FAKE_SDRPLAY_LOG"] = log.path;
    apply_env(env);
    // A child that ends by itself is judged when it ends, however slowly it
    // starts; the hanging one is killed at the limit, wherever it got to.
    const bool hangs = c.error == NO_ANSWER;
    // A 2 s limit keeps the hanging case short. The 120 s limit for the others only needs to
    // outlast a slow start.
    MaybeError error = run_sdrplay_probe(ORBIVANE_EXE, hangs ? 2s : 120s);
    // The label names the case's single knob, for example "FAKE_SDRPLAY_PROBE_SEARCH=exit:1".
    std::string label = c.env.begin()->first + "=" + c.env.begin()->second.value_or("");
    EXPECT_EQ(error, c.error) << label;
    EXPECT_TRUE(no_child_left()) << label;
    if (hangs) {
      // The hanging child may be killed before it logs anything, so only the kind of any logged
      // search is checked.
      for (const std::string& kind : log.kinds()) EXPECT_EQ(kind, "probe") << label;
    } else if (c.env.count("FAKE_SDRPLAY_VERSION") == 0) {
      EXPECT_EQ(log.kinds(), std::vector<std::string>{"probe"}) << label;
    }
  }
  // Leaves this process without any knob, so later tests start from the defaults.
  apply_env(child_env({}));
}

// Runs the child mode directly. Stdout holds either the unit count or the load error, and the exit
// status is 0 or 3. API 3.069 passes where 3.05 is refused. Open error 1 is shown by name, while
// 14 is shown only as a number.
TEST(SdrplayProbe, ChildPrintsTheUnitCountOrTheLoadError) {
  struct Case {
    EnvChanges env;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{{"FAKE_SDRPLAY_UNITS", "RSP1A:A,RSPduo:B"}}, 0, "2\n"},
      {{}, 0, "0\n"},
      {{{"FAKE_SDRPLAY_VERSION", "3.069"}}, 0, "0\n"},
      {{{"FAKE_SDRPLAY_VERSION", "3.05"}},
       3,
       "SDRplay API 3.05 is too old – please install API 3.x (3.07 or newer)\n"},
      {{{"FAKE_SDRPLAY_OPEN_ERROR", "1"}},
       3,
       "SDRplay API: open failed – sdrplay_api_Fail (1) (is the SDRplay API service running?)\n"},
      {{{"FAKE_SDRPLAY_OPEN_ERROR", "14"}},
       3,
       "SDRplay API: open failed – error 14 (is the SDRplay API service running?)\n"},
      {{{"ORBIVANE_DRIVER_DIR", test::empty_driver_folder()}},
       3,
       "SDRplay API not installed (https://www.sdrplay.com ▸ Downloads ▸ API 3.x)\n"},
  };
  for (const Case& c : cases) {
    ChildResult r = run_child({ORBIVANE_EXE, "--sdrplay-probe"}, child_env(c.env));
    EXPECT_TRUE(r.exited) << r.out;
    EXPECT_EQ(r.code, c.status) << r.out;
    EXPECT_EQ(r.out, c.out);
  }
  // For the refused version, stderr must still name the version and the library it was loaded
  // from.
  ChildResult old = run_child({ORBIVANE_EXE, "--sdrplay-probe"},
                              child_env({{"FAKE_SDRPLAY_VERSION", "3.05"}}));
  EXPECT_NE(old.err.find("SDRplay API 3.05 loaded from libsdrplay_api.so.3\n"), std::string::npos)
      << old.err;
}

// One RSPduo is listed twice: once under its serial and once with ":T2" for tuner 2. The log must
// show one probe search and then one main search.
TEST(SdrplayProbe, ListShowsBothDuoTunersAfterOneProbe) {
  SearchLog log;
  ChildResult r = run_child({ORBIVANE_EXE, "--list"},
                            child_env({{"FAKE_SDRPLAY_UNITS", "RSP1A:1A01,RSPduo:D002"},
                                       {"FAKE_SDRPLAY_LOG", log.path}}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(lines_starting(r.out, "SdrPlay"),
            (std::vector<std::string>{"SdrPlay  SDRplay RSP1A · SN 1A01  [1A01]",
                                      "SdrPlay  SDRplay RSPduo · Tuner 1 · SN D002  [D002]",
                                      "SdrPlay  SDRplay RSPduo · Tuner 2 · SN D002  [D002:T2]"}));
  auto searches = log.entries();
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].first, "probe");
  EXPECT_EQ(searches[1].first, "main");
  // Different process ids show that the probe's search ran in a separate process from the listing.
  EXPECT_NE(searches[0].second, searches[1].second);
}

// The variable is set but empty, and that still switches the probe off. The probe search that
// would fail never runs, the unit is listed, and only the main search is logged.
TEST(SdrplayProbe, SwitchedOffByTheEnvironmentEvenWhenEmpty) {
  SearchLog log;
  ChildResult r = run_child({ORBIVANE_EXE, "--list"},
                            child_env({{"FAKE_SDRPLAY_UNITS", "RSP2:X"},
                                       {"FAKE_SDRPLAY_PROBE_SEARCH", "exit:1"},
                                       {"FAKE_SDRPLAY_LOG", log.path},
                                       {"WAVETRAWL_NO_SDRPLAY_PROBE", ""}}));
  EXPECT_EQ(lines_starting(r.out, "SdrPlay"),
            std::vector<std::string>{"SdrPlay  SDRplay RSP2 · SN X  [X]"});
  EXPECT_EQ(log.kinds(), std::vector<std::string>{"main"});
}

TEST(SdrplayProbe, FailedProbeLeavesTheUnitsOut) {
  SearchLog log;
  ChildResult r = run_child({ORBIVANE_EXE, "--list"},
                            child_env({{"FAKE_SDRPLAY_UNITS", "RSP2:X"},
                                       {"FAKE_SDRPLAY_PROBE_SEARCH", "exit:1"},
                                       {"FAKE_SDRPLAY_LOG", log.path}}));
  // A failed probe still lets --list succeed. It only drops the SDRplay units and reports the
  // verdict on stderr.
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(lines_starting(r.out, "SdrPlay").empty()) << r.out;
  EXPECT_NE(r.err.find(broken(", code 0x1") + "\n"), std::string::npos) << r.err;
  // Only the probe searched: the main search is skipped after a failed probe.
  EXPECT_EQ(log.kinds(), std::vector<std::string>{"probe"});
}

// The whole gate with its real 10 s limit: the hanging child is killed.
TEST(SdrplayProbe, HangingSearchIsKilledAtTheTenSecondMark) {
  SearchLog log;
  auto start = std::chrono::steady_clock::now();
  ChildResult r = run_child({ORBIVANE_EXE, "--list"},
                            child_env({{"FAKE_SDRPLAY_UNITS", "RSP2:X"},
                                       {"FAKE_SDRPLAY_PROBE_SEARCH", "hang"},
                                       {"FAKE_SDRPLAY_LOG", log.path}}));
  auto took = std::chrono::steady_clock::now() - start;
  // The listing waits the full limit before it gives up on the hanging child.
  EXPECT_GE(took, 10s);
  EXPECT_TRUE(lines_starting(r.out, "SdrPlay").empty()) << r.out;
  EXPECT_NE(r.err.find(NO_ANSWER + "\n"), std::string::npos) << r.err;
  auto searches = log.entries();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].first, "probe");
  // Signal 0 only tests whether the process exists, and a failure means the killed probe child is
  // gone.
  EXPECT_EQ(kill(static_cast<pid_t>(searches[0].second), 0), -1) << "the probe child still runs";
}

// The first line must name the unit and the frequency, and the second the open with its gain. More
// than three SNR lines must each show over 20 dB near a 500 Hz offset, and the output must end
// with "done".
TEST(SdrplaySelftest, MeasuresTheCarrierOfAnRsp1a) {
  ChildResult r = run_child({ORBIVANE_EXE, "--selftest"},
                            child_env({{"FAKE_SDRPLAY_UNITS", "RSP1A:1A0001"}}));
  EXPECT_EQ(r.code, 0);
  std::istringstream out(r.out);
  std::string line;
  std::getline(out, line);
  EXPECT_EQ(line, "SDRplay RSP1A · SN 1A0001 – 1537.1 MHz");
  std::getline(out, line);
  EXPECT_EQ(line.rfind("open: SDRplay RSP1A · SN 1A0001, gain LNA ", 0), 0u) << r.out;
  int measured = 0;
  for (const std::string& snr : lines_starting(r.out, "SNR")) {
    float db = 0, offset = 0;
    // Each line must yield both numbers, or the line is reported as it stands.
    ASSERT_EQ(std::sscanf(snr.c_str(), "SNR %f dB offset %f Hz", &db, &offset), 2) << snr;
    EXPECT_GT(db, 20) << snr;
    EXPECT_NEAR(offset, 500, 60) << snr;
    ++measured;
  }
  EXPECT_GT(measured, 3) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 5), "done\n");
}

// The gate's memory, in this process (this program answers --sdrplay-probe
// like orbivane does).
TEST(SdrplayGate, ProbesAgainAfterAFailureAndNeverAfterAPass) {
  // Calls the gate in this process with the knobs in its own environment, which each probe child
  // inherits.
  SearchLog log;
  apply_env(child_env({{"FAKE_SDRPLAY_PROBE_SEARCH", "exit:1"}, {"FAKE_SDRPLAY_LOG", log.path}}));
  EXPECT_EQ(sdrplay_checked(), broken(", code 0x1"));
  EXPECT_EQ(sdrplay_checked(), broken(", code 0x1"));
  // The gate keeps no failure: each of the two failing calls started its own child.
  EXPECT_EQ(log.kinds().size(), 2u);
  // Changing this process's environment is enough for the next child to see the new knob.
  setenv("FAKE_SDRPLAY_PROBE_SEARCH", "exit:0", 1);
  EXPECT_EQ(sdrplay_checked(), std::nullopt);
  EXPECT_EQ(log.kinds().size(), 3u);
  setenv("FAKE_SDRPLAY_PROBE_SEARCH", "exit:1", 1);
  // After a pass the gate answers without starting a child, even though the knob would now fail.
  EXPECT_EQ(sdrplay_checked(), std::nullopt);
  EXPECT_EQ(log.kinds().size(), 3u) << "no child after a passed probe";
  apply_env(child_env({}));
}

// The child runs the probe's search and then asks the gate. It must print "0" units, then
// "checked", while the log holds a single search. So the gate inside a probe child started no
// further child.
TEST(SdrplayGate, TheProbeChildStartsNoGrandchild) {
  SearchLog log;
  ChildResult r = run_child({self_exe(), "--probe-then-check"},
                            child_env({{"FAKE_SDRPLAY_LOG", log.path}}));
  EXPECT_EQ(r.out, "0\nchecked\n");
  EXPECT_EQ(log.kinds().size(), 1u) << "only the child's own search";
}

}  // namespace
}  // namespace orbivane

// This test program also stands in for orbivane's child modes. It dispatches those arguments
// before Google Test, which would not know them.
int main(int argc, char** argv) {
  using namespace orbivane;
  std::string first = argc > 1 ? argv[1] : "";
  // The exit status is the probe's own, which run_sdrplay_probe judges as it judges orbivane's.
  if (first == "--sdrplay-probe") return probe_child();
  if (first == "--probe-then-check") {
    probe_child();
    MaybeError error = sdrplay_checked();
    // Prints the gate's verdict, or "checked" when there is none, after probe_child's own output.
    std::printf("%s\n", error ? error->c_str() : "checked");
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
