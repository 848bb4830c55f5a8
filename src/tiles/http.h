// HTTP GET on libcurl, shared by the geocoding lookups and the tile download.
// Blocking: call it from a worker thread only.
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

HttpResponse http_get(const HttpRequest& request);

// "Orbivane/1.0.1 (+{product web address})".
const char* user_agent();

}  // namespace orbivane
