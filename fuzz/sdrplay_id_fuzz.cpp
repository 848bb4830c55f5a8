// SDRplay receiver ids come back from the settings file and the vendor
// library hands over fixed-size text fields that need not be terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/sdrplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbivane::sdrplay;
  const std::string id(reinterpret_cast<const char*>(data), size);
  const IdChoice choice = split_id(id);
  if (choice.tuner < 1 || choice.tuner > 2 || (choice.dual && choice.tuner != choice.side + 1)) {
    abort();
  }
  if (id.compare(0, choice.serial.size(), choice.serial) != 0) abort();

  // A serial number field filled to the last byte, without a terminator.
  DeviceT device;
  std::memset(&device, 0, sizeof device);
  std::memcpy(device.SerNo, data, std::min(size, sizeof device.SerNo));
  const std::string serial_text = serial(device);
  if (serial_text.size() > 3 * sizeof device.SerNo) abort();

  // The same text in a buffer of exactly its size (the vendor's fields are
  // arrays, never null).
  trimmed_text(id.data(), id.size());
  return 0;
}
