// Test fixture around the simulated libairspy: a clean scenario per test
// (every FAKE_AIRSPY_ variable cleared and the library's own state reset),
// its call log to read back, and the library's own counters.
#pragma once

#include <dlfcn.h>

#include <string>

#include "support/fake_library_fixture.h"

namespace orbivane::testing_support {

class FakeAirspy : public test::FakeLibraryFixture {
 protected:
  FakeAirspy() : FakeLibraryFixture("FAKE_AIRSPY_", "orbivane-fake-airspy") {}

  void SetUp() override {
    FakeLibraryFixture::SetUp();
    if (auto* reset = fake_helper<void()>("fake_airspy_reset")) reset();
  }

  // Units the simulated library holds open (-1 before it was first loaded).
  static int open_units() {
    auto* units = fake_helper<int()>("fake_airspy_open_units");
    return units != nullptr ? units() : -1;
  }

 private:
  // A helper of the simulated library, if the driver has loaded it already.
  template <class F>
  static F* fake_helper(const char* name) {
    const std::string path = std::string(ORBIVANE_DRIVERS_DIR) + "/libairspy.so.0";
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto* fn = reinterpret_cast<F*>(dlsym(handle, name));
    dlclose(handle);  // the driver's own reference keeps it loaded
    return fn;
  }
};

}  // namespace orbivane::testing_support
