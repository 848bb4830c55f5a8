#include "net/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include "product/product.h"

namespace orbivane {
namespace {

// A few hops are enough for a service that moved; more suggests a loop.
constexpr long MAX_REDIRECTS = 3;

// curl_global_init is not thread-safe and must run before the first handle:
// the first request, on whichever worker thread, does it exactly once.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct BodyReader {
  std::string body;
  size_t max_bytes = 0;
  bool too_big = false;
};

// Stops the transfer as soon as the body would pass the limit: a chunked
// answer announces no length, so the limit has to hold while reading.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* reader = static_cast<BodyReader*>(user);
  size_t len = size * count;  // curl always passes size 1
  if (len > reader->max_bytes - reader->body.size()) {
    reader->too_big = true;
    return 0;
  }
  reader->body.append(data, len);
  return len;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The requests running now, each by its multi handle, so that
// cancel_transfers can wake them from their wait for the network.
struct Running {
  std::mutex mutex;
  std::set<CURLM*> handles;
  std::atomic<bool> cancelled{false};
};

// Never destroyed: a lookup thread may still leave its request while the
// process ends.
Running& running() {
  static Running* r = new Running;
  return *r;
}

// Asked by libcurl during the transfer and after every wake-up: a non-zero
// answer ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return running().cancelled.load() ? 1 : 0;
}

// Runs the transfer on a multi handle of its own. curl_easy_perform would
// look at the stop flag only about once a second while the server is silent;
// here cancel_transfers wakes the wait at once.
CURLcode perform(CURL* c) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  Running& r = running();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.handles.insert(multi);
  }
  CURLcode rc = CURLE_OK;
  if (r.cancelled.load()) {
    rc = CURLE_ABORTED_BY_CALLBACK;
  } else if (curl_multi_add_handle(multi, c) != CURLM_OK) {
    rc = CURLE_OUT_OF_MEMORY;
  } else {
    // A failure of the wait itself counts as a failed receive.
    for (int still = 1; still > 0;) {
      if (curl_multi_perform(multi, &still) != CURLM_OK ||
          (still > 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK)) {
        rc = CURLE_RECV_ERROR;
        break;
      }
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result;
    }
    curl_multi_remove_handle(multi, c);
  }
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.handles.erase(multi);
  }
  curl_multi_cleanup(multi);
  return rc;
}

}  // namespace

void cancel_transfers() {
  Running& r = running();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.cancelled.store(true);
  for (CURLM* multi : r.handles) curl_multi_wakeup(multi);
}

const char* user_agent() {
  static const std::string agent = fmt::format("{} (+{})", PRODUCT_TOKEN, PRODUCT_URL);
  return agent.c_str();
}

std::string service_base(const char* env_var, const char* fallback) {
  const char* value = std::getenv(env_var);
  std::string base = value != nullptr && *value != '\0' ? value : fallback;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

HttpResponse http_get(const HttpRequest& request) {
  HttpResponse response;
  if (!curl_ready()) {
    response.error = "HTTP client could not be initialised";
    return response;
  }
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) {
    response.error = "HTTP client could not be initialised";
    return response;
  }
  CURL* c = curl.get();
  BodyReader reader;
  reader.max_bytes = request.max_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_off_t limit = request.max_bytes > static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max())
                         ? std::numeric_limits<curl_off_t>::max()
                         : static_cast<curl_off_t>(request.max_bytes);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  // Worker threads must not get signals from a resolver time-out.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, limit);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reader);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);

  CURLcode rc = perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;

  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    response.error = "cancelled";
  } else if (reader.too_big || rc == CURLE_FILESIZE_EXCEEDED) {
    response.error = fmt::format("answer larger than {} bytes", request.max_bytes);
  } else if (status >= 400) {
    response.error = fmt::format("HTTP status {}", status);
  } else if (rc != CURLE_OK) {
    response.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
  } else if (status < 200 || status >= 400) {
    response.error = fmt::format("unexpected HTTP status {}", status);
  } else {
    response.ok = true;
    response.body = std::move(reader.body);
  }
  return response;
}

}  // namespace orbivane
