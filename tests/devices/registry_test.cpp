#include <gtest/gtest.h>

#include <string>

#include "devices/loader.h"
#include "devices/registry.h"
#include "text/lang.h"

namespace orbivane {
namespace {

class LangGuard {
 public:
  explicit LangGuard(uint8_t lang) : saved_(current_lang()) { set_current_lang(lang); }
  ~LangGuard() { set_current_lang(saved_); }

 private:
  uint8_t saved_;
};

struct OpenErrorCase {
  uint8_t lang;
  const char* name;
  int code;
  CodeFamily family;
  const char* expected;
};

class OpenErrorText : public testing::TestWithParam<OpenErrorCase> {};

TEST_P(OpenErrorText, NamesTheCodeAndTheHint) {
  const OpenErrorCase& c = GetParam();
  LangGuard lang(c.lang);
  EXPECT_EQ(open_error(c.name, c.code, c.family), c.expected);
}

constexpr auto USB = CodeFamily::Libusb;
constexpr auto AIR = CodeFamily::Airspy;
const char* const GENERIC_EN =
    "plugged in? In use by another program? On Windows: the WinUSB driver with Zadig";

INSTANTIATE_TEST_SUITE_P(
    Table, OpenErrorText,
    testing::Values(
        OpenErrorCase{LANG_EN, "RTL-SDR #1", -6, USB,
                      "RTL-SDR #1: open failed (-6) – in use by another program – close the other "
                      "program (SDR#, SDR++, SDR Console …)"},
        OpenErrorCase{LANG_DE, "RTL-SDR #1", -6, USB,
                      "RTL-SDR #1: Öffnen fehlgeschlagen (-6) – wird von einem anderen Programm "
                      "benutzt – das andere Programm (SDR#, SDR++, SDR Console …) schließen"},
        // French users get the English texts.
        OpenErrorCase{LANG_FR, "RTL-SDR #2", -5, USB,
                      "RTL-SDR #2: open failed (-5) – not found – is it plugged in? Check the "
                      "cable and the USB port"},
        OpenErrorCase{LANG_EN, "RTL-SDR #1", -1, USB,
                      "RTL-SDR #1: open failed (-1) – USB error while opening – unplug and plug it "
                      "in again (another port, a short cable, no hub without power supply)"},
        OpenErrorCase{LANG_EN, "Airspy", -1000, AIR,
                      "Airspy: open failed (-1000) – USB error while opening – unplug and plug it "
                      "in again (another port, a short cable, no hub without power supply)"},
        // The same numbers mean different things in the two families.
        OpenErrorCase{LANG_EN, "Airspy", -1, AIR, "Airspy: open failed (-1) – plugged in? In use by "
                                                  "another program? On Windows: the WinUSB driver "
                                                  "with Zadig"},
        OpenErrorCase{LANG_EN, "RTL-SDR #1", -1000, USB,
                      "RTL-SDR #1: open failed (-1000) – plugged in? In use by another program? On "
                      "Windows: the WinUSB driver with Zadig"},
        OpenErrorCase{LANG_DE, "Airspy", -11, AIR, "Airspy: Öffnen fehlgeschlagen (-11) – zu wenig Speicher"},
        OpenErrorCase{LANG_EN, "RTL-SDR #1", -11, USB,
                      "RTL-SDR #1: open failed (-11) – plugged in? In use by another program? On "
                      "Windows: the WinUSB driver with Zadig"},
        OpenErrorCase{LANG_EN, "RTL-SDR #3", -3, USB,
                      "RTL-SDR #3: open failed (-3) – no access to the USB device – Linux: udev "
                      "rule / group plugdev; or another program uses it"},
        OpenErrorCase{LANG_EN, "Airspy", -3, AIR,
                      "Airspy: open failed (-3) – plugged in? In use by another program? On "
                      "Windows: the WinUSB driver with Zadig"},
        OpenErrorCase{LANG_DE, "RTL-SDR #1", -4, USB,
                      "RTL-SDR #1: Öffnen fehlgeschlagen (-4) – nicht mehr am USB – aus- und wieder "
                      "einstecken (Kabel, Port, Strom)"},
        OpenErrorCase{LANG_EN, "RTL-SDR #1", -12, USB,
                      "RTL-SDR #1: open failed (-12) – the Windows driver does not fit – install "
                      "the WinUSB driver with Zadig"},
        OpenErrorCase{LANG_DE, "RTL-SDR #1", -7, USB,
                      "RTL-SDR #1: Öffnen fehlgeschlagen (-7) – angeschlossen? Von einem anderen "
                      "Programm benutzt? Unter Windows: WinUSB-Treiber mit Zadig"},
        OpenErrorCase{LANG_EN, "RTL-SDR #1", 0, USB,
                      "RTL-SDR #1: open failed (0) – plugged in? In use by another program? On "
                      "Windows: the WinUSB driver with Zadig"}));

TEST(OpenErrorText, GenericHintIsTheSameForBothFamilies) {
  LangGuard lang(LANG_EN);
  EXPECT_EQ(open_error("X", -7, USB), std::string("X: open failed (-7) – ") + GENERIC_EN);
  EXPECT_EQ(open_error("X", -7, AIR), std::string("X: open failed (-7) – ") + GENERIC_EN);
}

TEST(LoadLib, MissingLibraryNamesItAndTheLoadersLastMessage) {
  LoadResult r = load_lib("orbivane-absent");
  EXPECT_FALSE(r.library);
  const std::string prefix = "driver library 'orbivane-absent' not found (";
  ASSERT_EQ(r.error.rfind(prefix, 0), 0u) << r.error;
  // The last attempt is the bare second file name, left to the system loader.
  EXPECT_NE(r.error.find("liborbivane-absent.so"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.back(), ')');
}

TEST(LoadLib, FindsTheSimulatedLibraryInTheDriversFolder) {
  LoadResult r = load_lib("rtlsdr");
  ASSERT_TRUE(r.library) << r.error;
  EXPECT_TRUE(r.error.empty());
  EXPECT_NE(r.library->raw_symbol("rtlsdr_get_device_count"), nullptr);
  // The simulated library, not the distribution's: only it has this.
  EXPECT_NE(r.library->raw_symbol("fake_rtlsdr_reads_in_flight"), nullptr);
}

}  // namespace
}  // namespace orbivane
