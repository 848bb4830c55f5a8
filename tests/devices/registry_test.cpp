#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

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

constexpr auto USB = CodeFamily::Libusb;
constexpr auto AIR = CodeFamily::Airspy;

// What follows "name: open failed (code) – ".
std::string hint_of(CodeFamily family, int code) {
  const std::string text = open_error("X", code, family);
  const std::string before = "(" + std::to_string(code) + ") – ";
  const size_t at = text.find(before);
  return at == std::string::npos ? text : text.substr(at + before.size());
}

// Each English hint by a phrase that only it has.
const char* const NOT_FOUND = "not found";
const char* const IN_USE = "close the other program";
const char* const USB_ERROR = "USB error while opening";
const char* const NO_MEMORY = "out of memory";
const char* const NO_ACCESS = "no access to the USB device";
const char* const GONE = "no longer on the USB";
const char* const WRONG_DRIVER = "Windows driver does not fit";
const char* const GENERIC = "plugged in? In use by another program?";
const char* const HINTS[] = {NOT_FOUND, IN_USE, USB_ERROR, NO_MEMORY, NO_ACCESS, GONE, WRONG_DRIVER, GENERIC};

struct HintCase {
  CodeFamily family;
  int code;
  const char* hint;
};

const HintCase HINT_CASES[] = {
    {USB, -5, NOT_FOUND},    {AIR, -5, NOT_FOUND}, {USB, -6, IN_USE},      {AIR, -6, IN_USE},
    {USB, -1, USB_ERROR},    {AIR, -1000, USB_ERROR}, {AIR, -11, NO_MEMORY}, {USB, -3, NO_ACCESS},
    {USB, -4, GONE},         {USB, -12, WRONG_DRIVER},
    // The same numbers mean different things in the two families.
    {AIR, -1, GENERIC},      {USB, -1000, GENERIC}, {USB, -11, GENERIC},    {AIR, -3, GENERIC},
    {AIR, -4, GENERIC},      {AIR, -12, GENERIC},
    // Codes without a hint of their own, and 0, which no table entry means.
    {USB, -7, GENERIC},      {AIR, -7, GENERIC},   {USB, 0, GENERIC},       {AIR, 0, GENERIC},
};

class OpenErrorHint : public testing::TestWithParam<HintCase> {};

TEST_P(OpenErrorHint, IsTheOneForTheFamilysCode) {
  const HintCase& c = GetParam();
  LangGuard lang(LANG_EN);
  const std::string hint = hint_of(c.family, c.code);
  for (const char* phrase : HINTS) {
    EXPECT_EQ(hint.find(phrase) != std::string::npos, phrase == c.hint) << phrase << " in: " << hint;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OpenErrorHint, testing::ValuesIn(HINT_CASES));

// German picks the same hint for every code, in its own words.
TEST(OpenErrorText, GermanChoosesTheSameHints) {
  const auto hints_in = [](uint8_t language) {
    LangGuard lang(language);
    std::vector<std::string> out;
    for (const HintCase& c : HINT_CASES) out.push_back(hint_of(c.family, c.code));
    return out;
  };
  const std::vector<std::string> german = hints_in(LANG_DE), english = hints_in(LANG_EN);
  const size_t n = std::size(HINT_CASES);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << HINT_CASES[i].code << ": " << german[i]);
    EXPECT_NE(german[i], english[i]);
    for (size_t j = 0; j < n; ++j) {
      EXPECT_EQ(german[i] == german[j], HINT_CASES[i].hint == HINT_CASES[j].hint) << HINT_CASES[j].code;
    }
  }
}

TEST(OpenErrorText, ReadsInFullInEachLanguage) {
  const struct {
    uint8_t lang;
    const char* expected;
  } cases[] = {
      {LANG_EN,
       "RTL-SDR #1: open failed (-6) – in use by another program – close the other program (SDR#, "
       "SDR++, SDR Console …)"},
      {LANG_DE,
       "RTL-SDR #1: Öffnen fehlgeschlagen (-6) – wird von einem anderen Programm benutzt – das andere "
       "Programm (SDR#, SDR++, SDR Console …) schließen"},
      // French users get the English texts.
      {LANG_FR,
       "RTL-SDR #1: open failed (-6) – in use by another program – close the other program (SDR#, "
       "SDR++, SDR Console …)"},
  };
  for (const auto& c : cases) {
    LangGuard lang(c.lang);
    EXPECT_EQ(open_error("RTL-SDR #1", -6, USB), c.expected);
  }
  // Both families, and any name and code, share the frame around the hint.
  LangGuard lang(LANG_EN);
  EXPECT_EQ(open_error("Airspy", -1000, AIR), "Airspy: open failed (-1000) – " + hint_of(AIR, -1000));
  EXPECT_EQ(open_error("RTL-SDR #3", -3, USB), "RTL-SDR #3: open failed (-3) – " + hint_of(USB, -3));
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
