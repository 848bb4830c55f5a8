// The command line: the record handed to the window, and the parsing rules
// as pure functions over the argument list (program path at position 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbivane {

struct Location {
  double lat = 0;
  double lon = 0;
  std::string place;
};

struct Options {
  std::optional<size_t> channel;
  std::optional<std::string> screenshot;
  std::optional<Location> loc;
  std::optional<uint8_t> lang;
  bool demo = false;
};

}  // namespace orbivane
