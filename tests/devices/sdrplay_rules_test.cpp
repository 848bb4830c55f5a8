// The SDRplay driver's pure rules: model table, receiver id splitting, rate
// and bandwidth limits and the serial text decoding.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "devices/sdrplay.h"

namespace orbivane::sdrplay {
namespace {

// Hardware versions 1–4, 6, 7 and 255 have their own text and gain step count. Any other version,
// such as 0, 5 or 254, falls back to "RSP" with 10 steps.
TEST(SdrplayModel, TextAndGainStepsByHardwareVersion) {
  struct Case {
    int hw;
    const char* text;
    int steps;
  };
  const Case cases[] = {{1, "RSP1", 4},      {2, "RSP2", 9},      {3, "RSPduo", 10},
                        {4, "RSPdx", 27},    {6, "RSP1B", 10},    {7, "RSPdx-R2", 27},
                        {255, "RSP1A", 10},  {0, "RSP", 10},      {5, "RSP", 10},
                        {254, "RSP", 10}};
  for (const Case& c : cases) {
    Model m = model(static_cast<uint8_t>(c.hw));
    EXPECT_STREQ(m.text, c.text) << c.hw;
    EXPECT_EQ(m.gain_steps, c.steps) << c.hw;
  }
}

// Only an exact ":T2", ":D1" or ":D2" after the last colon is split off. Any other suffix, such as
// ":T1", ":T22" or lowercase ":t2", stays in the serial. The fourth field is 1 only for ":D2".
TEST(SdrplayId, SplitsSerialAndTunerChoice) {
  struct Case {
    const char* id;
    IdChoice want;
  };
  const Case cases[] = {
      {"2305AB01", {"2305AB01", 1, false, 0}},
      {"2305AB01:T2", {"2305AB01", 2, false, 0}},
      {"2305AB01:D1", {"2305AB01", 1, true, 0}},
      {"2305AB01:D2", {"2305AB01", 2, true, 1}},
      {"2305AB01:X9", {"2305AB01:X9", 1, false, 0}},  // unknown suffix stays part of the serial
      {"2305AB01:T1", {"2305AB01:T1", 1, false, 0}},
      {"2305AB01:T22", {"2305AB01:T22", 1, false, 0}},
      {"2305AB01:t2", {"2305AB01:t2", 1, false, 0}},
      {"A:B:T2", {"A:B", 2, false, 0}},  // the last colon counts
      {":D2", {"", 2, true, 1}},
      {"", {"", 1, false, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_id(c.id), c.want) << c.id;
}

// Rates are clamped to between 2e6 and 10.66e6, and NaN or negative requests become 2e6. The
// bandwidth then steps with the rate: 8.5e6 gives 8000 kHz but 8.4e6 gives 7000, and 6e6 gives
// 5000. 5.4e6 already drops to 1536.
TEST(SdrplayRate, LimitsAndBandwidth) {
  struct Case {
    double asked;
    double rate;
    int bandwidth;
  };
  const Case cases[] = {
      {20e6, 10.66e6, 8000}, {10.66e6, 10.66e6, 8000}, {8.5e6, 8.5e6, 8000},
      {8.4e6, 8.4e6, 7000},  {7.5e6, 7.5e6, 7000},     {6.5e6, 6.5e6, 6000},
      {6e6, 6e6, 5000},      {5.5e6, 5.5e6, 5000},     {5.4e6, 5.4e6, 1536},
      {2e6, 2e6, 1536},      {1e6, 2e6, 1536},         {-5, 2e6, 1536},
      {std::nan(""), 2e6, 1536},
  };
  for (const Case& c : cases) {
    double rate = limit_rate(c.asked);
    EXPECT_EQ(rate, c.rate) << c.asked;
    EXPECT_EQ(bandwidth_khz(rate), c.bandwidth) << c.asked;
  }
  // Called outside limit_rate's range: below 2e6 the bandwidth drops to 600 kHz.
  EXPECT_EQ(bandwidth_khz(1.9e6), 600);
}

// Surrounding whitespace is trimmed. Each byte that is not valid UTF-8 becomes EF BF BD, so the
// three bytes of the surrogate give three replacements. A serial that fills all 64 bytes has no
// terminator and must still stop there.
TEST(SdrplaySerial, DecodedTrimmedAndBounded) {
  struct Case {
    std::string bytes;  // written into SerNo, at most 64 bytes
    const char* want;
  };
  const Case cases[] = {
      {"1234ABCD", "1234ABCD"},
      {"  1234ABCD\t\r\n", "1234ABCD"},
      {"12\xFF" "34", "12\xEF\xBF\xBD" "34"},          // invalid byte replaced
      {"SN\xC3\xA9", "SN\xC3\xA9"},                    // valid UTF-8 kept
      {"SN\xE2\x82", "SN\xEF\xBF\xBD"},                // cut-off sequence
      {"SN\xED\xA0\x80", "SN\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"   ", ""},
      {std::string(64, 'A'), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
  };
  for (const Case& c : cases) {
    DeviceT d;
    // The zeroed bytes end every serial shorter than 64 bytes.
    std::memset(&d, 0, sizeof d);
    std::memcpy(d.SerNo, c.bytes.data(), c.bytes.size());
    d.hwVer = 0x7F;  // right behind SerNo: must not become part of the text
    EXPECT_EQ(serial(d), c.want) << c.bytes;
  }
}

}  // namespace
}  // namespace orbivane::sdrplay
