// HTTP GET on libcurl, shared by the geocoding lookups and the tile download.
// Blocking: call it from a worker thread only. Safe to call from several
// threads at once; each call uses a client of its own. Any thread may cancel
// all of them (cancel_transfers).
#pragma once

#include <cstddef>
#include <string>

namespace orbivane {

struct HttpRequest {
  std::string url;
  long timeout_ms = 15000;       // for the whole request
  size_t max_bytes = 1000000;    // body limit, enforced while reading
};

struct HttpResponse {
  bool ok = false;         // a 2xx/3xx answer whose body fits the limit
  long status = 0;         // HTTP status, 0 when none was received
  std::string body;
  std::string error;       // text for the user when !ok
};

// Only http and https are spoken, also after a redirect (three at most);
// certificates are verified; a status of 400 or above is a failure.
HttpResponse http_get(const HttpRequest& request);

// Ends every running request at once and fails every later one without
// reaching the network: for the end of the program, so that closing never
// waits for a server that does not answer. Safe from any thread.
void cancel_transfers();

// "Orbivane/{version} (+{product web address})", the version from CMakeLists.txt.
const char* user_agent();

// Base address of a web service ("https://host[:port]", no trailing slash):
// the environment variable `env_var` when it is set and not empty, else
// `fallback`. Trailing slashes are dropped so that paths can be appended.
std::string service_base(const char* env_var, const char* fallback);

}  // namespace orbivane
