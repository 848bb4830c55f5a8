// Entry point of every test executable.
//
// The SDRplay service probe starts the running executable again with
// --sdrplay-probe as its first argument. Inside a test that executable is the
// test binary itself, so it must answer like the program does; running the
// whole suite again instead would start probes of its own without end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "devices/sdrplay_probe.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--sdrplay-probe") == 0) return orbivane::probe_child();
  // A test run directly from a shell must not reach the public tile and
  // geocoding services either: without an address of its own it gets a
  // loopback port where nothing listens.
  setenv("ORBIVANE_TILE_URL", "http://127.0.0.1:9", 0);
  setenv("ORBIVANE_GEOCODER_URL", "http://127.0.0.1:9", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
