// Airspy receiver ids come back from the settings file, where anyone may
// have edited them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "devices/airspy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbivane;
  const std::string id(reinterpret_cast<const char*>(data), size);
  const uint64_t serial = airspy_serial_of(id);
  // The id the registry gives that unit must ask for it again, or the
  // stored choice would not find its receiver at the next start.
  if (serial != 0 && airspy_serial_of(airspy_infos_for({serial}).at(0).id) != serial) abort();
  return 0;
}
