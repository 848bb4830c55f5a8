// rtl_tcp server addresses come from the command line and the settings file;
// the greeting's tuner type and gain count come from the network.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "devices/rtltcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbivane;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto server = parse_rtltcp_server(text)) {
    // The id is what is stored and listed: it must name the same server.
    const auto again = parse_rtltcp_server(server->id());
    if (!again || again->id() != server->id() || again->port != server->port) abort();
  }
  if (size >= 8) {
    const auto be32 = [&](size_t at) {
      return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 |
             uint32_t{data[at + 2]} << 8 | uint32_t{data[at + 3]};
    };
    if (rtltcp_gain_labels(be32(0), be32(4)).size() > 256) abort();
  }
  return 0;
}
