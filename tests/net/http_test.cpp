/*
 * Exercises the blocking HTTP fetch against a local fixture server. It covers status handling,
 * body size limits for both announced-length and chunked bodies, redirects, the user-agent header,
 * timeouts, process-wide cancellation, refused URL schemes, and how a service base address is read
 * from the environment. Most tests share the fixture's server through the ServiceTest base and
 * build a fresh HttpRequest for each case. The cancellation test builds its own FixtureServer
 * inside a separate process.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "net/geocode.h"
#include "support/fixture_server.h"
#include "support/scoped_env.h"
#include "support/wait.h"

namespace orbivane {
namespace {

using HttpTest = test::ServiceTest;

// One row of the table. ok and status are checked for every row, while the meaning of body flips
// with ok, so an error row only has to name a fragment such as the status number or the size
// limit.
struct GetCase {
  const char* what;
  std::string path;  // behind the fixture's base address
  size_t max_bytes;
  bool ok;
  long status;
  std::string body;  // ok: the whole body; else a part of the error text
};

// The 1000 and 1001 byte rows make the limit inclusive: a body of exactly max_bytes passes and one
// more byte fails. Failed rows still report the status the server sent, such as 404, or 302 for a
// stopped redirect. The over-limit rows fail with status 200 because the limit, not the server,
// ends them. The 399 row is ok, so its expected body is the fixture's literal reply.
TEST_F(HttpTest, AnswersAndFailures) {
  const GetCase cases[] = {
      {"plain answer", "/ok", 1000, true, 200, "hello"},
      {"not found is an error", "/status/404", 1000, false, 404, "404"},
      {"server error", "/status/500", 1000, false, 500, "500"},
      {"400 is the first error status", "/status/400", 1000, false, 400, "400"},
      {"399 is not", "/status/399", 1000, true, 399, "status"},
      {"body exactly at the limit", "/sized/1000", 1000, true, 200, std::string(1000, 'x')},
      {"announced body over the limit", "/sized/1001", 1000, false, 200, "1000 bytes"},
      {"chunked body at the limit", "/chunked/10000", 10000, true, 200, std::string(10000, 'x')},
      {"chunked body over the limit", "/chunked/10001", 10000, false, 200, "10000 bytes"},
      {"redirect followed", "/redirect?to=/ok", 1000, true, 200, "hello"},
      {"redirect loop stopped", "/loop", 1000, false, 302, ""},
      {"redirect to a file refused", "/redirect?to=file:///etc/hostname", 1000, false, 302, ""},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest req;
    req.url = server->base() + c.path;
    req.max_bytes = c.max_bytes;
    // A 5 s cap keeps one hanging case from stalling the whole loop.
    req.timeout_ms = 5000;
    HttpResponse res = http_get(req);
    EXPECT_EQ(res.ok, c.ok) << res.error;
    EXPECT_EQ(res.status, c.status);
    if (c.ok) {
      EXPECT_EQ(res.body, c.body);
      EXPECT_EQ(res.error, "");
    } else {
      // A failed response carries no partial body, even when bytes had already arrived, as in the
      // over-limit rows.
      EXPECT_EQ(res.body, "");
      EXPECT_NE(res.error, "");
      // The error must contain the row's fragment; the empty fragment of the redirect rows matches
      // any non-empty error.
      EXPECT_NE(res.error.find(c.body), std::string::npos) << res.error;
    }
  }
}

TEST_F(HttpTest, SendsTheProductAsUserAgent) {
  HttpRequest req;
  req.url = server->base() + "/ok";
  ASSERT_TRUE(http_get(req).ok);
  std::string agent = user_agent();
  // rfind at position 0 is a prefix test: the agent must start with the product, its version and
  // an opening parenthesis, and the next check requires the closing one at the end.
  EXPECT_EQ(agent.rfind("Orbivane/1.0.1 (+", 0), 0u) << agent;
  EXPECT_EQ(agent.back(), ')');
  ASSERT_FALSE(server->requests().empty());
  // The fixture records each request as its request line and the user agent joined by a tab, so
  // this checks that the header actually sent equals user_agent().
  EXPECT_EQ(server->requests().back(), "GET /ok HTTP/1.1\t" + agent);
}

// A 300 ms timeout against 10 s of silence that comes after the headers must still end in well
// under 5 s, so the limit bounds the whole transfer and not only the wait for headers.
TEST_F(HttpTest, TimeOutCoversTheBody) {
  // The fixture sends the headers and one byte, then pauses for 10 s.
  HttpRequest req;
  req.url = server->base() + "/slow";
  req.timeout_ms = 300;
  auto start = std::chrono::steady_clock::now();
  HttpResponse res = http_get(req);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(res.ok);
  EXPECT_NE(res.error, "");
  EXPECT_LT(took, std::chrono::seconds(5));
}

// The end of the program: a request waiting for a silent server and a place
// lookup waiting the same way both end at once, and a later request never
// reaches the network. Cancelling holds for the rest of the process, so the
// test runs in a process of its own.
TEST(HttpCancel, EndsRunningRequestsAtOnceAndFailsLaterOnes) {
  // The threadsafe style re-executes the test binary for the child, which matters because the
  // child starts threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both the slow get and the lookup must have reached the server before cancelling, so both are
  // in flight. Afterwards both must end within 5 s, the get failing with "cancelled" and the slot
  // holding a result. A later get must also fail with "cancelled" while the server still counts 2
  // requests, showing it never touched the network. Exit codes 10 to 15 name the step that failed;
  // only 0 passes.
  EXPECT_EXIT(
      {
        test::FixtureServer server;
        if (server.base().empty()) _exit(10);
        HttpResponse waited;
        std::atomic<bool> returned{false};
        std::thread get([&] {
          HttpRequest req;
          req.url = server.base() + "/slow";  // one byte, then 10 s of silence
          // waited is read by the main thread only after get.join().
          waited = http_get(req);
          returned = true;
        });
        auto slot = std::make_shared<PlaceSlot>();
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        reverse(5.0, 0.0, "en", slot, [delivered] { *delivered = true; }, Geocoder{server.base()});
        if (!test::wait_for([&] { return server.requests().size() >= 2; })) _exit(11);
        cancel_transfers();
        // Well before the server's silence ends.
        if (!test::wait_for([&] { return returned && *delivered; }, std::chrono::seconds(5))) _exit(12);
        get.join();
        if (waited.ok || waited.error != "cancelled") _exit(13);
        if (!slot->take() || server.requests().size() != 2) _exit(14);
        HttpRequest later;
        later.url = server.base() + "/ok";
        const HttpResponse res = http_get(later);
        _exit(!res.ok && res.error == "cancelled" && server.requests().size() == 2 ? 0 : 15);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Http, NothingListening) {
  HttpRequest req;
  // The test relies on nothing listening on loopback port 9; with no response at all, status stays
  // 0.
  req.url = "http://127.0.0.1:9/ok";
  HttpResponse res = http_get(req);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.status, 0);
  EXPECT_NE(res.error, "");
}

TEST(Http, OnlyWebProtocols) {
  // Each non-web scheme fails with an empty body, including file, which names a readable local
  // path.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1:9/x", "gopher://127.0.0.1:9/"}) {
    SCOPED_TRACE(url);
    HttpRequest req;
    req.url = url;
    HttpResponse res = http_get(req);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.body, "");
  }
}

TEST(Http, ServiceBase) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* base;
  } cases[] = {
      {nullptr, "https://service.example"},
      {"", "https://service.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
  };
  // An unset or empty variable falls back to the default, and trailing slashes are stripped, so
  // appending a path that begins with '/' never produces '//'.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // nullopt stands for an unset variable, matching the Case's nullptr.
    test::ScopedEnv env("ORBIVANE_TEST_SERVICE",
                        c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(service_base("ORBIVANE_TEST_SERVICE", "https://service.example"), c.base);
  }
}

}  // namespace
}  // namespace orbivane
