// The rtl_tcp driver: addresses and listing, gain tables, and the protocol
// against a scripted server (greetings, commands, pieces, stalls, closes).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devices/rtlsdr.h"
#include "devices/rtltcp.h"
#include "engine/device_run_fixture.h"
#include "devices/rtltcp_fixture.h"

namespace orbivane {
namespace {

using testing_support::rtltcp_greeting;
using testing_support::ScriptedRtlTcp;
using Script = ScriptedRtlTcp::Script;

// One row per address string: text is handed to parse_rtltcp_server and id is the normalised id it
// must report, with nullptr marking text that must be rejected.
struct ServerCase {
  const char* text;
  const char* id;  // nullptr: rejected
};

class ServerAddress : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerAddress, ParsesToItsId) {
  const auto server = parse_rtltcp_server(GetParam().text);
  if (GetParam().id == nullptr) {
    // gtest evaluates the streamed message only when the expectation fails, so server->id() is
    // read only when the parser returned an address it should have refused.
    EXPECT_FALSE(server) << server->id();
  } else {
    ASSERT_TRUE(server);
    EXPECT_EQ(server->id(), GetParam().id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerAddress,
    ::testing::Values(ServerCase{"192.168.1.20:1234", "192.168.1.20:1234"},
                      ServerCase{"192.168.1.20", "192.168.1.20:1234"},
                      ServerCase{"roof-pi.local:7373", "roof-pi.local:7373"},
                      ServerCase{"[::1]:5000", "[::1]:5000"}, ServerCase{"[fe80::1]", "[fe80::1]:1234"},
                      ServerCase{"host:65535", "host:65535"}, ServerCase{"host:1", "host:1"},
                      ServerCase{"", nullptr}, ServerCase{":1234", nullptr},
                      ServerCase{"host:", nullptr}, ServerCase{"host:0", nullptr},
                      ServerCase{"host:65536", nullptr}, ServerCase{"host:99999999999", nullptr},
                      ServerCase{"host:12a", nullptr}, ServerCase{"host:+12", nullptr},
                      ServerCase{"::1", nullptr}, ServerCase{"[::1", nullptr},
                      ServerCase{"[::1]5000", nullptr}, ServerCase{"[]:5000", nullptr},
                      ServerCase{"[::1]:", nullptr}, ServerCase{"my host:1234", nullptr},
                      ServerCase{"host\n:1234", nullptr}, ServerCase{"a/b:1234", nullptr}));

TEST(RtlTcpListing, OneEntryPerServerInOrderWithoutDuplicates) {
  const auto infos = rtltcp_infos({"10.0.0.2", "not an address", "[::1]:99", "10.0.0.2:1234"});
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0], (DeviceInfo{"10.0.0.2:1234", "rtl_tcp · 10.0.0.2:1234", DeviceKind::RtlTcp}));
  EXPECT_EQ(infos[1], (DeviceInfo{"[::1]:99", "rtl_tcp · [::1]:99", DeviceKind::RtlTcp}));
}

// tuner is the tuner code from the greeting and count the number of gain steps the server reports.
struct GainCase {
  uint32_t tuner;
  uint32_t count;
  std::vector<std::string> first_and_last;  // empty: no steps
};

class GainLabels : public ::testing::TestWithParam<GainCase> {};

TEST_P(GainLabels, FollowTheTunerWhenTheCountMatches) {
  const auto labels = rtltcp_gain_labels(GetParam().tuner, GetParam().count);
  if (GetParam().first_and_last.empty()) {
    EXPECT_TRUE(labels.empty());
    return;
  }
  // Labels stop at 256 whatever the count, so a count of 4000000000 yields "step 1" to "step 256".
  ASSERT_EQ(labels.size(), std::min<uint32_t>(GetParam().count, 256));
  EXPECT_EQ(labels.front(), GetParam().first_and_last[0]);
  EXPECT_EQ(labels.back(), GetParam().first_and_last[1]);
}

// Named dB labels appear only when the tuner code is known and the count equals that tuner's table
// size; otherwise the labels are numbered steps, and a count of 0 gives none.
INSTANTIATE_TEST_SUITE_P(
    Table, GainLabels,
    ::testing::Values(GainCase{5, 29, {"0.0 dB", "49.6 dB"}},   // R820T
                      GainCase{6, 29, {"0.0 dB", "49.6 dB"}},   // R828D
                      GainCase{1, 14, {"-1.0 dB", "42.0 dB"}},  // E4000
                      GainCase{2, 5, {"-9.9 dB", "19.2 dB"}},   // FC0012
                      GainCase{3, 23, {"-9.9 dB", "19.7 dB"}},  // FC0013
                      GainCase{4, 1, {"0.0 dB", "0.0 dB"}},     // FC2580
                      GainCase{5, 20, {"step 1", "step 20"}},   // count does not match
                      GainCase{0, 3, {"step 1", "step 3"}},     // unknown tuner
                      GainCase{77, 4, {"step 1", "step 4"}},
                      GainCase{0, 4000000000u, {"step 1", "step 256"}},
                      GainCase{5, 0, {}}));

TEST(RtlTcpCommand, IsTheByteThenTheValueBigEndian) {
  // 1537356000 is 0x5BA230E0, so the value bytes follow the command byte most significant first.
  EXPECT_EQ(rtltcp_command(0x01, 1537356000), (std::array<uint8_t, 5>{0x01, 0x5B, 0xA2, 0x30, 0xE0}));
  // -3 wraps to 0xFFFFFFFD as a uint32_t, so the value goes out as raw 32 bits with no separate
  // sign.
  EXPECT_EQ(rtltcp_command(0x05, static_cast<uint32_t>(-3)),
            (std::array<uint8_t, 5>{0x05, 0xFF, 0xFF, 0xFF, 0xFD}));
}

TEST(RtlTcpOpen, RefusedConnectionNamesTheAddressAndTheReason) {
  // The port comes from free_loopback_port, and the test relies on nothing accepting connections
  // there, so the connect is refused.
  const std::string address =
      "127.0.0.1:" + std::to_string(testing_support::free_loopback_port());
  const OpenResult r = open_rtltcp(address);
  EXPECT_FALSE(r.device);
  // The error names the address as given and puts the system's reason text in parentheses.
  EXPECT_EQ(r.error, "rtl_tcp " + address + ": connection failed (Connection refused)");
}

TEST(RtlTcpOpen, AnUnparseableIdIsNamed) {
  // "::1" fails parsing because it lacks brackets, so open_rtltcp reports the id instead of trying
  // to connect.
  EXPECT_EQ(open_rtltcp("::1").error, "rtl_tcp: '::1' is not an address (HOST:PORT)");
}

// name becomes the test's suffix, greeting is the exact bytes the scripted server sends, and then
// says what the server does afterwards.
struct GreetingCase {
  const char* name;
  std::string greeting;
  ScriptedRtlTcp::Then then;
};

class WrongGreeting : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(WrongGreeting, IsNotAnRtlTcpServer) {
  Script script;
  script.greeting = GetParam().greeting;
  script.then = GetParam().then;
  ScriptedRtlTcp server(script);
  const OpenResult r = open_rtltcp(server.address());
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.error, server.address() + " is not an rtl_tcp server");
}

// Rows: a reply that is not rtl_tcp at all; a greeting whose magic is lowercase, so the magic
// check is case-sensitive; and six bytes followed by a close, shorter than the twelve-byte
// greeting.
INSTANTIATE_TEST_SUITE_P(
    Table, WrongGreeting,
    ::testing::Values(GreetingCase{"http", "HTTP/1.0 200 OK\r\n\r\n", ScriptedRtlTcp::Then::Stall},
                      GreetingCase{"lower_case", rtltcp_greeting("rtl0", 5, 29),
                                   ScriptedRtlTcp::Then::Stall},
                      GreetingCase{"short_then_closed", std::string("RTL0\0\0", 6),
                                   ScriptedRtlTcp::Then::Close}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtlTcpOpen, SilenceEndsAfterThreeSecondsAskingForAnotherClient) {
  Script script;
  // With an empty greeting the server sends nothing, so this test waits out the full three
  // seconds.
  script.greeting = "";
  ScriptedRtlTcp server(script);
  const OpenResult r = open_rtltcp(server.address());
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.error, "rtl_tcp " + server.address() +
                         ": no greeting within 3 s – is another program already connected to "
                         "the server?");
}

TEST(RtlTcpOpen, GreetingInPiecesIsReadWhole) {
  Script script;
  script.greeting = rtltcp_greeting("RTL0", 1, 14);
  // One byte per piece with a 5 ms gap spreads the twelve-byte greeting over many reads, and the
  // driver must keep reading until all of it is in.
  script.greeting_piece = 1;
  script.gap = std::chrono::milliseconds(5);
  ScriptedRtlTcp server(script);
  const OpenResult r = open_rtltcp(server.address());
  ASSERT_TRUE(r.device) << r.error;
  // Tuner code 1 with 14 steps is recognised as an E4000, which the device name ends with.
  EXPECT_EQ(r.device->name(), "rtl_tcp · " + server.address() + " · E4000");
  EXPECT_EQ(r.device->gain_steps().size(), 14u);
}

// Concatenates five-byte commands in order, so a whole expected command sequence can be compared
// with the bytes the server received.
std::vector<uint8_t> bytes(std::initializer_list<std::array<uint8_t, 5>> commands) {
  std::vector<uint8_t> out;
  for (const auto& c : commands) out.insert(out.end(), c.begin(), c.end());
  return out;
}

TEST(RtlTcpCommands, GainInTenthsOfADbAndBiasTeeBigEndian) {
  ScriptedRtlTcp server(Script{});
  OpenResult r = open_rtltcp(server.address());
  ASSERT_TRUE(r.device) << r.error;
  DeviceSettings s;
  s.gain = 22;  // 40.2 dB on an R820T
  s.bias_tee = true;
  r.device->apply(s);
  ASSERT_TRUE(r.device->tune(1537356000));
  // apply sends its four commands before tune's frequency command. Step 22 is 40.2 dB, sent as 402
  // tenths = 0x0192, and the bias tee flag goes out as 1.
  const std::vector<uint8_t> expected = bytes({{0x03, 0, 0, 0, 1},
                                               {0x08, 0, 0, 0, 0},
                                               {0x04, 0, 0, 0x01, 0x92},
                                               {0x0e, 0, 0, 0, 1},
                                               {0x01, 0x5B, 0xA2, 0x30, 0xE0}});
  // received(n) returns the first n bytes the server got, so an extra or reordered command shows
  // up as a mismatch.
  EXPECT_EQ(server.received(expected.size()), expected);
}

TEST(RtlTcpCommands, UnknownTunerSetsTheGainByStepNumber) {
  Script script;
  // Tuner code 0 is unknown, so the driver has no table to turn steps into tenths of a dB.
  script.greeting = rtltcp_greeting("RTL0", 0, 10);
  ScriptedRtlTcp server(script);
  OpenResult r = open_rtltcp(server.address());
  ASSERT_TRUE(r.device) << r.error;
  DeviceSettings s;
  s.gain = 99;  // beyond the last step
  r.device->apply(s);
  // Step 99 is clamped to 9, the last of ten steps, and sent by index under 0x0d instead of as a
  // dB value under 0x04. Bias tee defaults off, so 0x0e carries 0.
  const std::vector<uint8_t> expected =
      bytes({{0x03, 0, 0, 0, 1}, {0x08, 0, 0, 0, 0}, {0x0d, 0, 0, 0, 9}, {0x0e, 0, 0, 0, 0}});
  EXPECT_EQ(server.received(expected.size()), expected);
}

// Collects what the driver hands its sink.
struct Collected {
  // mutex guards samples against the driver's streaming thread, while count is atomic so
  // wait_until can poll it without taking the lock.
  std::mutex mutex;
  std::vector<Sample> samples;
  std::atomic<size_t> count{0};
  Sink sink() {
    // The sink captures this, so the Collected must stay alive for as long as the device may call
    // it.
    return [this](const Sample* s, size_t n) {
      std::lock_guard<std::mutex> lock(mutex);
      samples.insert(samples.end(), s, s + n);
      count += n;
    };
  }
};

// Polls done every 2 ms and returns false once 10 s have passed without it becoming true.
bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(RtlTcpStream, PairsSplitBetweenPiecesStayPairs) {
  Script script;
  script.then = ScriptedRtlTcp::Then::Stream;
  // Odd piece sizes split I/Q byte pairs across reads; 20000 bytes make exactly 10000 pairs.
  script.pieces = {1, 3, 5, 7, 2, 4097};
  script.stream_bytes = 20000;
  ScriptedRtlTcp server(script);
  OpenResult r = open_rtltcp(server.address());
  ASSERT_TRUE(r.device) << r.error;
  Collected got;
  // start returns an error on failure, so a false result means streaming began.
  ASSERT_FALSE(r.device->start(got.sink()));
  ASSERT_TRUE(wait_until([&] { return got.count.load() >= 10000; }));
  r.device->stop();
  const U8Table table = u8_table();
  // Every streamed byte pair is the same, so every sample must equal this pair mapped through the
  // u8 table; a pair put together from the wrong halves would differ.
  const Sample pair(table[ScriptedRtlTcp::I_BYTE], table[ScriptedRtlTcp::Q_BYTE]);
  std::lock_guard<std::mutex> lock(got.mutex);
  // Exactly 10000 samples means no half pair was emitted or repeated at a piece boundary.
  EXPECT_EQ(got.samples.size(), 10000u);
  for (size_t k = 0; k < got.samples.size(); ++k) ASSERT_EQ(got.samples[k], pair) << k;
}

TEST(RtlTcpStream, ServerClosingEndsTheStream) {
  Script script;
  script.then = ScriptedRtlTcp::Then::Stream;
  script.stream_bytes = 4096;
  ScriptedRtlTcp server(script);
  OpenResult r = open_rtltcp(server.address());
  ASSERT_TRUE(r.device) << r.error;
  Collected got;
  ASSERT_FALSE(r.device->start(got.sink()));
  EXPECT_TRUE(wait_until([&] { return !r.device->stream_alive(); }));
  // 4096 bytes are 2048 pairs, all delivered before the close ended the stream.
  EXPECT_EQ(got.count.load(), 2048u);
}

struct LossCase {
  const char* name;
  Script script;
};

// Builds a script that streams the given number of bytes in pieces of the given sizes, waiting gap
// between pieces.
Script streaming(uint64_t bytes, std::vector<size_t> pieces, std::chrono::milliseconds gap) {
  Script s;
  s.then = ScriptedRtlTcp::Then::Stream;
  s.stream_bytes = bytes;
  s.pieces = std::move(pieces);
  s.gap = gap;
  return s;
}

class RtlTcpLoss : public testing_support::DeviceRunFixture<::testing::TestWithParam<LossCase>> {};

TEST_P(RtlTcpLoss, EndsTheRunWithConnectionLost) {
  ScriptedRtlTcp server(GetParam().script);
  // start_run and finish come from DeviceRunFixture, and the run is tuned to 1537.1 MHz.
  start_run(DeviceKind::RtlTcp, server.address(), std::nullopt, 1537.1e6, false);
  EXPECT_EQ(finish(), "Connection to the receiver lost.");
}

// A default Script{} stalls after its greeting, while "closed_after_a_second" sends 2048000 bytes
// as 125 pieces of 16384 bytes, 8 ms apart, before closing, which takes about one second.
INSTANTIATE_TEST_SUITE_P(
    Table, RtlTcpLoss,
    ::testing::Values(LossCase{"stall_after_greeting", Script{}},
                      LossCase{"closed_after_a_second",
                               streaming(2048000, {16384}, std::chrono::milliseconds(8))},
                      // A few bytes now and then never fill a measurement.
                      LossCase{"trickle", streaming(UINT64_MAX, {3}, std::chrono::milliseconds(50))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbivane
