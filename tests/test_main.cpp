// Entry point of every test executable.
//
// The SDRplay service probe starts the running executable again with
// --sdrplay-probe as its first argument. Inside a test that executable is the
// test binary itself, so it must answer like the program does; running the
// whole suite again instead would start probes of its own without end.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/sdrplay_probe.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--sdrplay-probe") == 0) return orbivane::probe_child();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
