// Test fixture around the simulated librtlsdr: a clean scenario per test
// (every FAKE_RTLSDR_ variable cleared) and its call log to read back.
#pragma once

#include "support/fake_library_fixture.h"

namespace orbivane::testing_support {

class FakeRtlSdr : public test::FakeLibraryFixture {
 protected:
  FakeRtlSdr() : FakeLibraryFixture("FAKE_RTLSDR_", "orbivane-fake-rtlsdr") {}
};

}  // namespace orbivane::testing_support
