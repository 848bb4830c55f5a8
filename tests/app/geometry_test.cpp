// The widgets' geometry as plain numbers: gauge, spectrum, ticker, badge,
// arrangement, texts.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fonts.h"
#include "app/main_window.h"
#include "app/meter_column.h"
#include "app/pointing.h"
#include "app/theme.h"
#include "app/ticker.h"
#include "app/window.h"
#include "sat/sat.h"
#include "text/lang.h"

namespace orbivane {
namespace {

// Fed to each function below to check that it lands on a defined value.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float PI = 3.14159265358979f;

// Screen y grows downward, so atan2 gives clockwise angles, with straight up at −90°. Adding 360
// below 90° keeps the gauge's span continuous, so straight up reads 270°.
float angle_of(ImVec2 from, ImVec2 to) {
  float deg = std::atan2(to.y - from.y, to.x - from.x) * 180 / PI;
  return deg < 90 ? deg + 360 : deg;  // the gauge runs from 150° to 390°
}

float dist(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Sets the current language for a scope and puts English back afterwards, as all tests share the
// language.
class LangGuard {
 public:
  explicit LangGuard(uint8_t lang) { set_current_lang(lang); }
  ~LangGuard() { set_current_lang(LANG_EN); }
};

// The gauge spans 0 to 20 dB over 240°, 12° per dB from 150°, so 5 dB gives 150 + 60 = 210°.
// Levels outside the span stop at the nearest end, and NaN stops at the low end.
TEST(Gauge, AngleRunsClockwiseOverTheTopAndStopsAtBothEnds) {
  const struct {
    float db, deg;
  } cases[] = {{-3, 150}, {0, 150}, {5, 210}, {10, 270}, {20, 390}, {25, 390}, {NaN, 150}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(gauge_angle(c.db), c.deg) << c.db;
}

TEST(Gauge, CentreRadiusAndNeedleFollowTheArea) {
  // 470 × 230: centre at 0.64 of the height, radius limited by the height.
  GaugeShapes g = gauge_shapes({0, 0}, {470, 230}, 10, 0, IM_COL32_WHITE);
  // 470 / 2 = 235 across and 0.64 × 230 = 147.2 down.
  EXPECT_FLOAT_EQ(g.centre.x, 235);
  EXPECT_FLOAT_EQ(g.centre.y, 147.2f);
  EXPECT_FLOAT_EQ(g.radius, 130);
  // 10 dB points straight up.
  EXPECT_NEAR(g.needle.b.x, 235, 1e-3);
  EXPECT_LT(g.needle.b.y, g.centre.y);
  // A narrow area limits the radius by its width.
  EXPECT_FLOAT_EQ(gauge_shapes({0, 0}, {200, 230}, 0, 0, 0).radius, 92);

  const struct {
    float level, deg;
  } needles[] = {{-3, 150}, {25, 390}, {NaN, 150}, {4, 198}};
  // Levels of −3, 25 and NaN stop at the ends; 4 dB turns to 150 + 4 × 12 = 198°. The needle has
  // the same length at every level.
  for (const auto& n : needles) {
    GaugeShapes s = gauge_shapes({0, 0}, {470, 230}, n.level, 0, 0);
    EXPECT_NEAR(angle_of(s.needle.a, s.needle.b), n.deg, 1e-3) << n.level;
    EXPECT_NEAR(dist(s.needle.a, s.needle.b), dist(g.needle.a, g.needle.b), 1e-3) << n.level;
  }
}

// Where the parts lie is checked as a reader needs it, not pixel by pixel:
// the coloured bands form one arc, the ticks and numbers sit inside it
// without touching it, the needle's tip reaches among the ticks, and the
// maximum hold marker crosses the arc.
TEST(Gauge, TicksAndNumbersInsideTheBandsAndTheNeedleAmongTheTicks) {
  // A hold of 12 dB, above the marker's threshold, so the marker is drawn.
  GaugeShapes g = gauge_shapes({0, 0}, {470, 230}, 0, 12, IM_COL32_WHITE);
  // The three colour bands in dB. Each is one arc of 41 points at the radius, from its start angle
  // to its end angle, and all three share one stroke width.
  const struct {
    float from, to;
  } bands[] = {{0, 3}, {3, 8}, {8, 20}};
  ASSERT_EQ(g.bands.size(), 3u);
  const float band_width = g.bands[0].width;
  for (size_t i = 0; i < 3; ++i) {
    const Polyline& p = g.bands[i];
    ASSERT_EQ(p.points.size(), 41u);
    EXPECT_FLOAT_EQ(p.width, band_width);
    EXPECT_NEAR(angle_of(g.centre, p.points.front()), gauge_angle(bands[i].from), 1e-3);
    EXPECT_NEAR(angle_of(g.centre, p.points.back()), gauge_angle(bands[i].to), 1e-3);
    for (const ImVec2& q : p.points) EXPECT_NEAR(dist(g.centre, q), g.radius, 1e-3);
  }
  const float band_inside = g.radius - band_width / 2;
  const float band_outside = g.radius + band_width / 2;

  // One tick per whole dB from 0 to 20; ticks 0 and 1 stand for the long and the short kind. Each
  // tick's end a lies inside the bands' inner edge, and both ends lie on the tick's angle.
  ASSERT_EQ(g.ticks.size(), 21u);
  const Segment& major = g.ticks[0];
  const Segment& minor = g.ticks[1];
  for (int v = 0; v <= 20; ++v) {
    const Segment& t = g.ticks[v];
    const Segment& like = v % 5 == 0 ? major : minor;
    EXPECT_FLOAT_EQ(t.width, like.width) << v;
    EXPECT_NEAR(dist(g.centre, t.a), dist(g.centre, like.a), 1e-3) << v;
    EXPECT_NEAR(dist(g.centre, t.b), dist(g.centre, like.b), 1e-3) << v;
    EXPECT_LT(dist(g.centre, t.a), band_inside) << v;
    EXPECT_NEAR(angle_of(g.centre, t.a), gauge_angle(float(v)), 1e-3);
    EXPECT_NEAR(angle_of(g.centre, t.b), gauge_angle(float(v)), 1e-3);
  }
  // Every fifth tick is longer and bolder; all start at the same radius.
  EXPECT_GT(major.width, minor.width);
  EXPECT_NEAR(dist(g.centre, major.a), dist(g.centre, minor.a), 1e-3);
  EXPECT_LT(dist(g.centre, major.b), dist(g.centre, minor.b));

  // Five numbers at the long ticks, inside them, and the caption.
  ASSERT_EQ(g.labels.size(), 6u);
  // Label i reads 5 × i and sits at that level's angle, nearer the centre than the long ticks'
  // inner ends.
  for (int i = 0; i < 5; ++i) {
    const Label& l = g.labels[size_t(i)];
    EXPECT_EQ(l.text, std::to_string(5 * i));
    EXPECT_NEAR(angle_of(g.centre, l.pos), gauge_angle(float(5 * i)), 1e-3);
    EXPECT_LT(dist(g.centre, l.pos), dist(g.centre, major.b)) << l.text;
  }
  EXPECT_GT(g.labels[5].pos.y, g.centre.y);  // the caption, below the hub

  // The needle's length reaches past the short ticks' inner ends but stays inside the bands.
  const float tip = dist(g.needle.a, g.needle.b);
  EXPECT_GT(tip, dist(g.centre, minor.b));
  EXPECT_LT(tip, band_inside);

  // The marker starts inside the bands and ends beyond their outer edge, so it crosses the arc.
  ASSERT_TRUE(g.max_hold.has_value());
  EXPECT_LT(dist(g.centre, g.max_hold->a), band_inside);
  EXPECT_GT(dist(g.centre, g.max_hold->b), band_outside);
}

TEST(Gauge, EveryPartStaysInsideItsArea) {
  // Areas of several shapes, one of them offset from the origin, each checked at the levels where
  // the arc reaches its extremes.
  const struct {
    ImVec2 min, max;
  } areas[] = {{{0, 0}, {470, 230}}, {{10, 40}, {210, 270}}, {{5, 5}, {475, 165}}, {{0, 0}, {300, 300}}};
  for (const auto& area : areas) {
    // The arc is furthest left at 2.5 dB, highest at 10 dB, furthest right
    // at 17.5 dB and lowest at its ends.
    for (float db : {0.0f, 2.5f, 10.0f, 17.5f, 20.0f}) {
      SCOPED_TRACE(testing::Message() << area.max.x - area.min.x << "x" << area.max.y - area.min.y << " at "
                                      << db << " dB");
      GaugeShapes g = gauge_shapes(area.min, area.max, db, db, IM_COL32_WHITE);
      const auto inside = [&](ImVec2 p, float margin) {
        EXPECT_GE(p.x - margin, area.min.x - 1e-3f);
        EXPECT_LE(p.x + margin, area.max.x + 1e-3f);
        EXPECT_GE(p.y - margin, area.min.y - 1e-3f);
        EXPECT_LE(p.y + margin, area.max.y + 1e-3f);
      };
      for (const Polyline& band : g.bands) {
        for (const ImVec2& q : band.points) {
          // The stroke's outer edge, away from the centre.
          const float k = (g.radius + band.width / 2) / g.radius;
          inside(ImVec2(g.centre.x + (q.x - g.centre.x) * k, g.centre.y + (q.y - g.centre.y) * k), 0);
        }
      }
      for (const Segment& t : g.ticks) {
        inside(t.a, 0);
        inside(t.b, 0);
      }
      for (const Label& l : g.labels) inside(l.pos, 0);
      inside(g.needle.b, 0);
      // The hub is a circle around the centre, so its radius serves as the margin.
      inside(g.centre, g.hub_radius);
      if (g.max_hold) inside(g.max_hold->b, 0);
    }
  }
}

TEST(Gauge, MaxHoldMarkerOnlyAboveHalfADecibel) {
  // The marker shows only above 0.5 dB: 0.5 is hidden and 0.6 shown. A hold of 30 dB shows at the
  // top end, where gauge_angle stops it; NaN is hidden.
  const struct {
    float hold;
    bool shown;
  } cases[] = {{0, false}, {0.5f, false}, {0.6f, true}, {12, true}, {30, true}, {NaN, false}};
  for (const auto& c : cases) {
    GaugeShapes g = gauge_shapes({0, 0}, {470, 230}, 0, c.hold, 0);
    ASSERT_EQ(g.max_hold.has_value(), c.shown) << c.hold;
    if (!c.shown) continue;
    EXPECT_NEAR(angle_of(g.centre, g.max_hold->a), gauge_angle(c.hold), 1e-3);
    EXPECT_NEAR(angle_of(g.centre, g.max_hold->b), gauge_angle(c.hold), 1e-3);
  }
}

TEST(Spectrum, ValuesMapOntoTheStripAndAreLimited) {
  // A strip 86 high, from y 100 to 186. 9.5 lands halfway, at 143; values past the top or the
  // bottom, and NaN, stay at the edge.
  ImVec2 min(10, 100), max(460, 186);
  const struct {
    float value, y;
  } cases[] = {{30, 100}, {22, 100}, {-3, 186}, {-10, 186}, {NaN, 186}, {9.5f, 143}};
  for (const auto& c : cases) {
    std::vector<ImVec2> p = spectrum_points(min, max, {c.value, c.value});
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NEAR(p[0].y, c.y, 1e-3) << c.value;
  }
  // 201 values spread evenly over the 450-wide strip, 2.25 apart, so value 100 sits at 10 + 225 =
  // 235.
  std::vector<ImVec2> p = spectrum_points(min, max, std::vector<float>(201, 0));
  ASSERT_EQ(p.size(), 201u);
  EXPECT_FLOAT_EQ(p.front().x, 10);
  EXPECT_FLOAT_EQ(p[100].x, 235);
  EXPECT_FLOAT_EQ(p.back().x, 460);
  // Fewer than two values draw no trace.
  EXPECT_TRUE(spectrum_points(min, max, {}).empty());
  EXPECT_TRUE(spectrum_points(min, max, {5}).empty());
  EXPECT_FALSE(spectrum_shapes(min, max, {5}).trace.has_value());
}

TEST(Spectrum, SearchBandAndCentreLine) {
  // Over 500 width, the narrow spectrum's ±25 kHz make the ±8 kHz band 500 × 16 / 50 = 160 wide,
  // from 250 − 80 = 170. The centre line at 250 is drawn as dashes of at most 3, from top to
  // bottom.
  SpectrumShapes s = spectrum_shapes({0, 0}, {500, 86}, {});
  EXPECT_FLOAT_EQ(s.band_max.x - s.band_min.x, 160);  // ±8 kHz of ±25 kHz
  EXPECT_FLOAT_EQ(s.band_min.x, 170);
  ASSERT_FALSE(s.centre.empty());
  for (const Segment& d : s.centre) {
    EXPECT_FLOAT_EQ(d.a.x, 250);
    EXPECT_LE(d.b.y - d.a.y, 3.0f + 1e-4f);
  }
  EXPECT_FLOAT_EQ(s.centre.front().a.y, 0);
  EXPECT_FLOAT_EQ(s.centre.back().b.y, 86);
}

TEST(Spectrum, WideViewShadesTheSearchAndMapsClicksToOffsets) {
  // 801 values mean ±100 kHz, so the band is 500 × 16 / 200 = 40 wide, from 230. The span label
  // follows the value count.
  SpectrumShapes s = spectrum_shapes({0, 0}, {500, 86}, std::vector<float>(801, 0), true);
  EXPECT_FLOAT_EQ(s.band_max.x - s.band_min.x, 40);  // ±8 kHz of ±100 kHz
  EXPECT_FLOAT_EQ(s.band_min.x, 230);
  EXPECT_EQ(s.span.text, "±100 kHz");
  EXPECT_EQ(spectrum_shapes({0, 0}, {500, 86}, {}).span.text, "±25 kHz");

  // The half span is (count − 1) / 2 steps of the spacing: 400 × 250 = 100000 and 100 × 250 =
  // 25000. A single value, or a NaN spacing, gives 0.
  EXPECT_FLOAT_EQ(spectrum_half_hz(801, 250), 100000);
  EXPECT_FLOAT_EQ(spectrum_half_hz(201, 250), 25000);
  EXPECT_EQ(spectrum_half_hz(1, 250), 0);
  EXPECT_EQ(spectrum_half_hz(801, NaN), 0);
  const ImVec2 min(10, 0), max(510, 86);
  // The strip runs from x 10 to 510, centre 260. x 410 lies 150 of the 250 half-width to the
  // right, so it maps to 0.6 × 100000 = 60000, or 15000 at ±25 kHz. Positions outside the strip
  // stop at ±half, a NaN x gives the left end, and a zero or NaN half span gives 0.
  const struct {
    float x, half_hz, hz;
  } cases[] = {
      {260, 100000, 0},       {410, 100000, 60000}, {10, 100000, -100000}, {-50, 100000, -100000},
      {900, 100000, 100000},  {NaN, 100000, -100000}, {310, 0, 0},         {310, NaN, 0},
      {410, 25000, 15000},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(spectrum_offset_at(c.x, min, max, c.half_hz), c.hz) << c.x << " " << c.half_hz;
  }
  // A strip with no width gives 0.
  EXPECT_EQ(spectrum_offset_at(20, min, min, 100000), 0);
}

TEST(Dashes, CoverTheLineWithGaps) {
  std::vector<Segment> d = dashed({0, 0}, {0, 10}, 3, 3, 0, 1);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_FLOAT_EQ(d[1].a.y, 6);
  EXPECT_FLOAT_EQ(d[1].b.y, 9);
  EXPECT_TRUE(dashed({1, 1}, {1, 1}, 3, 3, 0, 1).empty());
  EXPECT_TRUE(dashed({0, 0}, {NaN, 5}, 3, 3, 0, 1).empty());
}

// Ticker items: four advert lines and the call to action last.
const std::vector<float> WIDTHS = {200, 150, 300, 120, 180};

TEST(Ticker, CycleIsEveryItemPlusItsGapAndThePill) {
  // 200 + 150 + 300 + 120 + 180 = 950, plus a 30 gap after each of the 5 items and 20 for the
  // pill: 1120.
  EXPECT_FLOAT_EQ(ticker_cycle(WIDTHS), 950 + 5 * 30 + 20);
  EXPECT_FLOAT_EQ(ticker_cycle({}), 0);
}

TEST(Ticker, ItemsStartBesideTheLabelAndFollowEachOther) {
  // At time 0 the first item starts 14 right of s; the next follows after its 200 width and a 30
  // gap, at 342 + 30 = 372.
  TickerLayout l = ticker_layout(0, 470, 90, WIDTHS, 0);
  EXPECT_FLOAT_EQ(l.s, 128);
  ASSERT_GE(l.items.size(), 5u);
  EXPECT_FLOAT_EQ(l.items[0].x, 142);
  EXPECT_FLOAT_EQ(l.items[0].end, 342);
  EXPECT_FLOAT_EQ(l.items[1].x, 372);
  // Only a complete pass is ever placed; the call to action's pill is 20 wider.
  EXPECT_EQ(l.items.size() % 5, 0u);
  EXPECT_FLOAT_EQ(l.items[4].end - l.items[4].x, 200);
}

TEST(Ticker, MovesLeftAtFortyTwoUnitsPerSecond) {
  // Each second moves the items 42 to the left: 142 − 42 = 100 at 1 s, and 121 at 0.5 s. A
  // negative time is taken within a cycle, so −1 s gives the place 1120 earlier, not 42 further
  // right.
  const struct {
    double t;
    float first_x;
  } cases[] = {{0, 142}, {1, 100}, {0.5, 121}, {-1, 142 - 1120 + 42}};
  for (const auto& c : cases) {
    TickerLayout l = ticker_layout(0, 470, 90, WIDTHS, c.t);
    ASSERT_FALSE(l.items.empty());
    EXPECT_NEAR(l.items[0].x, c.first_x, 1e-3) << c.t;
  }
}

// Alone, the ticker draws every second unit of its way, and each of those
// frames shows it on a whole unit.
TEST(Ticker, AsksForTheFrameOfItsNextStep) {
  // A step is two units at 42 per second, 2/42 ≈ 0.048 s. ticker_wait gives the time to the next
  // step, and ticker_time gives the whole unit shown. Just before the first step, one unit (1/42
  // s) shows. 1000 s is 42000 units, a step boundary, so half a unit later still shows 1000. NaN
  // counts as 0.
  const double step = 2.0 / 42;
  const struct {
    double t;
    double wait;
    double shown;
  } cases[] = {{0, step, 0},
               {0.01, step - 0.01, 0},
               {step - 1e-9, 1e-9, 1.0 / 42},
               {step, step, step},
               {1000 + 0.5 / 42, step - 0.5 / 42, 1000},
               {NaN, step, 0}};
  for (const auto& c : cases) {
    EXPECT_NEAR(ticker_wait(c.t), c.wait, 1e-6) << c.t;
    EXPECT_NEAR(ticker_time(c.t), c.shown, 1e-6) << c.t;
  }
}

// The items that can be seen (right of the label box) and where they stand.
std::vector<std::pair<size_t, float>> visible(const TickerLayout& l, float right) {
  // Pairs of item index and start x, for items whose end plus a margin passes s and whose start
  // lies left of right.
  std::vector<std::pair<size_t, float>> out;
  for (const TickerPlacement& p : l.items)
    if (p.end + 15 + 3.5f > l.s && p.x < right) out.push_back({p.item, p.x});
  return out;
}

TEST(Ticker, WrapsSeamlessly) {
  // After one cycle's worth of time, c / 42 seconds, the same items stand at the same places,
  // within 0.01.
  float c = ticker_cycle(WIDTHS);
  for (double base : {0.0, 3.3, 17.0}) {
    auto a = visible(ticker_layout(0, 470, 90, WIDTHS, base), 470);
    auto b = visible(ticker_layout(0, 470, 90, WIDTHS, base + c / 42.0), 470);
    ASSERT_EQ(a.size(), b.size()) << base;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].first, b[i].first);
      EXPECT_NEAR(a[i].second, b[i].second, 1e-2);
    }
  }
}

TEST(Ticker, NothingWhenTheStartLiesBeyondTheRightEdge) {
  // In a strip 100 wide the items' start lies past the right edge; with no items there is nothing
  // to place either.
  EXPECT_TRUE(ticker_layout(0, 100, 90, WIDTHS, 0).items.empty());
  EXPECT_TRUE(ticker_layout(0, 470, 90, {}, 0).items.empty());
  // An absurd time still places items.
  EXPECT_FALSE(ticker_layout(0, 470, 90, WIDTHS, std::numeric_limits<double>::infinity()).items.empty());
}

TEST(Ticker, ItemsInEveryLanguageEndWithTheCallToAction) {
  // Indexed by the language value itself.
  const char* calls[] = {"⬇ Download now for free", "⬇ Jetzt kostenlos herunterladen",
                         "⬇ Téléchargez-le gratuitement"};
  for (uint8_t lang : {LANG_EN, LANG_DE, LANG_FR}) {
    LangGuard guard(lang);
    std::vector<std::string> items = ticker_items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items.back(), calls[lang]);
    for (const std::string& s : items) EXPECT_FALSE(s.empty());
  }
}

TEST(Links, SuffixByLanguageLimitedToTwo) {
  const struct {
    unsigned lang;
    const char* suffix;
  } cases[] = {{0, ""}, {1, "de/"}, {2, "fr/"}, {7, "fr/"}, {255, "fr/"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(link_suffix(c.lang), c.suffix);
    EXPECT_EQ(sibling_link(c.lang, "free/"), std::string(sibling_base()) + c.suffix + "free/");
  }
  std::string base = sibling_base();
  EXPECT_EQ(base.back(), '/');
}

TEST(Arrangement, WideFrom860AndNarrowMapHeight) {
  EXPECT_TRUE(wide_arrangement(860));
  EXPECT_FALSE(wide_arrangement(859.9f));
  const struct {
    float width, height;
  } cases[] = {{200, 260}, {400, 360}, {600, 460}, {0, 260}, {NaN, 260}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(narrow_map_height(c.width), c.height) << c.width;
  // Red is 8 and alpha 180 of 255, so the cleared window is partly transparent.
  ImVec4 c = clear_color();
  EXPECT_FLOAT_EQ(c.x, 8 / 255.0f);
  EXPECT_FLOAT_EQ(c.w, 180 / 255.0f);
}

TEST(Readouts, NumbersWithAPointAndAlwaysASignedOffset) {
  // The offset is shown in kHz with two decimals, a sign even for zero, and a point in every
  // language: −250 Hz gives −0.25.
  const struct {
    uint8_t lang;
    float hz;
    const char* text;
  } cases[] = {{LANG_EN, -250, "Carrier offset -0.25 kHz"},
               {LANG_EN, 0, "Carrier offset +0.00 kHz"},
               {LANG_DE, 850, "Träger-Ablage +0.85 kHz"},
               {LANG_FR, 1234, "Décalage porteuse +1.23 kHz"}};
  for (const auto& c : cases) {
    LangGuard guard(c.lang);
    EXPECT_EQ(offset_text(c.hz), c.text);
  }
  // Levels round to one decimal: 12.345 gives 12.3, and 7.06 gives 7.1.
  EXPECT_EQ(level_text(0), "0.0 dB");
  EXPECT_EQ(level_text(12.345f), "12.3 dB");
  EXPECT_EQ(max_hold_text(7.06f), "Maximum 7.1 dB");
  // C/N₀ rounds to whole dB-Hz, 51.5 to 52; with no value an en dash is shown.
  EXPECT_EQ(cn0_text(51.5f), "C/N\u2080 52 dB-Hz");
  EXPECT_EQ(cn0_text(std::nullopt), "C/N\u2080 \u2013");
}

TEST(Readouts, InputWarningsInEachLanguageAndNoneWhenFine) {
  const struct {
    uint8_t lang;
    InputVerdict verdict;
    const char* text;
  } cases[] = {
      {LANG_EN, InputVerdict::Overloaded, "Receiver overloaded – lower the gain"},
      {LANG_DE, InputVerdict::Overloaded, "Empfänger übersteuert – Verstärkung verringern"},
      {LANG_FR, InputVerdict::Overloaded, "Récepteur saturé – réduire le gain"},
      {LANG_EN, InputVerdict::Weak, "Input very weak – raise the gain"},
      {LANG_DE, InputVerdict::Weak, "Eingang sehr schwach – Verstärkung erhöhen"},
      {LANG_FR, InputVerdict::Weak, "Entrée très faible – augmenter le gain"},
  };
  for (const auto& c : cases) {
    LangGuard guard(c.lang);
    ASSERT_NE(input_warning(c.verdict), nullptr);
    EXPECT_STREQ(input_warning(c.verdict), c.text);
    // Fine and Unknown give null, meaning no warning.
    EXPECT_EQ(input_warning(InputVerdict::Fine), nullptr);
    EXPECT_EQ(input_warning(InputVerdict::Unknown), nullptr);
  }
}

TEST(Badge, VisibleSatelliteDrawsTheAnglePicture) {
  // Channel 0's first satellite at 30° elevation, in a 600 × 600 area from (100, 50). The badge
  // sits 8 in from the area's left and bottom edges: x 108 to 232, 136 high, up to y 642.
  Aim aim{&CHANNELS[0].sats[0], 165, 30};
  BadgeShapes b = badge_shapes({100, 50}, {700, 650}, aim, 0);
  ASSERT_TRUE(b.visible);
  EXPECT_FLOAT_EQ(b.min.x, 108);
  EXPECT_FLOAT_EQ(b.max.x, 232);
  EXPECT_FLOAT_EQ(b.max.y, 642);
  EXPECT_FLOAT_EQ(b.min.y, 642 - 136);
  ImVec2 o(122, 506 + 100);
  EXPECT_FLOAT_EQ(b.horizon.a.x, o.x);
  EXPECT_FLOAT_EQ(b.horizon.b.x, o.x + 92);
  EXPECT_FLOAT_EQ(b.zenith.back().b.y, o.y - 69);
  ASSERT_EQ(b.arc.points.size(), 25u);
  // The arc of 25 points begins on the horizon, 41.4 from the origin.
  EXPECT_NEAR(b.arc.points.front().x, o.x + 41.4f, 1e-3);
  EXPECT_NEAR(b.arc.points.front().y, o.y, 1e-3);
  // Up is negative y: 30° elevation rises to the right.
  EXPECT_NEAR(b.beam.b.x, o.x + 92 * std::cos(PI / 6), 1e-3);
  EXPECT_NEAR(b.beam.b.y, o.y - 92 * std::sin(PI / 6), 1e-3);
  // Each arrow-head stroke is 9 long. The value sits 6 above the bottom: 506 + 136 − 6 = 636.
  for (const Segment& h : b.head) EXPECT_NEAR(dist(h.a, h.b), 9, 1e-3);
  EXPECT_EQ(b.beam.col, channel_colour(0));
  EXPECT_EQ(b.value.text, "30.0°");
  EXPECT_FLOAT_EQ(b.value.pos.y, 506 + 136 - 6);
  EXPECT_EQ(b.title.text, "Elevation · IOR");
}

TEST(Badge, ZeroOrNegativeElevationIsNotVisible) {
  // Zero elevation counts as not visible, as negative does. The badge shrinks to 46 high, with its
  // text 24 below the top.
  for (double e : {0.0, -12.5}) {
    Aim aim{&CHANNELS[2].sats[0], 300, e};
    BadgeShapes b = badge_shapes({0, 0}, {600, 400}, aim, 2);
    EXPECT_FALSE(b.visible);
    EXPECT_FLOAT_EQ(b.max.y - b.min.y, 46);
    EXPECT_EQ(b.not_visible.text, "not visible");
    EXPECT_FLOAT_EQ(b.not_visible.pos.y, b.min.y + 24);
  }
}

TEST(PlaceLine, NameOrCoordinatesWithFourDecimals) {
  // A named place shows its name; without one, latitude and longitude show with four decimals and
  // degree signs, minus signs kept.
  EXPECT_EQ(place_line("Hamburg", 53.55, 9.99), "📍 Hamburg");
  EXPECT_EQ(place_line("", 53.55, 9.99), "📍 53.5500°, 9.9900°");
  EXPECT_EQ(place_line("", -33.8688, -151.2093), "📍 -33.8688°, -151.2093°");
}

TEST(Channels, ColoursShared) {
  EXPECT_EQ(channel_colour(0), IM_COL32(40, 130, 255, 255));
  EXPECT_EQ(channel_colour(1), IM_COL32(255, 150, 30, 255));
  EXPECT_EQ(channel_colour(2), IM_COL32(175, 90, 230, 255));
  // faded scales alpha only: 255 × 0.75 = 191.25, kept as 191.
  EXPECT_EQ(faded(channel_colour(0), 0.75f), IM_COL32(40, 130, 255, 191));
}

TEST(Fonts, EmojiBecomePrivateUseCharacters) {
  // The pin and the refresh symbol become private-use characters. Other text and other emoji stay,
  // and so does a cut-short sequence. The "b" is a separate literal so that the hex escape before
  // it does not take it as a digit.
  const struct {
    std::string in, out;
  } cases[] = {
      {"📍 Location …", "\xEE\x80\x80 Location …"},
      {"a🔄b", "a\xEE\x80\x81" "b"},
      {"plain ° – ⬇ text", "plain ° – ⬇ text"},
      {"other emoji 😀 stays", "other emoji 😀 stays"},
      {"\xF0\x9F\x93", "\xF0\x9F\x93"},  // cut short: left alone
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.in), c.out) << c.in;
}

TEST(WindowSize, LimitedToTheMinimumAndTheScreenUnlessNotFitted) {
  const float inf = std::numeric_limits<float>::infinity();
  // A fitted size lies between the 360 × 480 minimum and the screen, and the minimum wins on a 300
  // × 300 screen. NaN and negative sizes take the minimum, infinite ones the screen. Unfitted, the
  // request stands above the minimum, and infinite sides stop at MAX_SIDE.
  const struct {
    float w, h;
    int sw, sh;
    bool fit;
    int ew, eh;
  } cases[] = {
      {940, 710, 1280, 1024, true, 940, 710},      {400, 700, 1280, 1024, true, 400, 700},
      {100, 100, 1280, 1024, true, 360, 480},      {-5, -1, 1280, 1024, true, 360, 480},
      {NaN, NaN, 1280, 1024, true, 360, 480},      {inf, inf, 1280, 1024, true, 1280, 1024},
      {1e30f, 5e9f, 1280, 1024, true, 1280, 1024}, {940, 710, 300, 300, true, 360, 480},
      {1600, 1200, 1280, 1024, true, 1280, 1024},
      // A screenshot run gets what it asked for, the minimum still holding.
      {1600, 1200, 1280, 1024, false, 1600, 1200}, {940, 710, 300, 300, false, 940, 710},
      {100, 100, 1280, 1024, false, 360, 480},     {NaN, -1, 1280, 1024, false, 360, 480},
      {inf, 1e30f, 1280, 1024, false, MAX_SIDE, MAX_SIDE},
  };
  for (const auto& c : cases) {
    PixelSize s = window_size(c.w, c.h, c.sw, c.sh, c.fit);
    EXPECT_EQ(s.width, c.ew) << c.w << " " << c.fit;
    EXPECT_EQ(s.height, c.eh) << c.h << " " << c.fit;
  }
}

TEST(WindowSize, FallbackDriversMeanNoDisplayUnlessAskedFor) {
  const struct {
    // The offscreen and dummy drivers, or no driver, mean no display unless the requested list
    // names that driver. Case is ignored and names match whole within a comma list, so "x11,DUMMY"
    // matches dummy but "offscreenx" does not match offscreen. x11 and wayland give a display
    // whatever was asked.
    const char* driver;
    const char* requested;
    bool none;
  } cases[] = {
      {"x11", nullptr, false},           {"wayland", nullptr, false},
      {"offscreen", nullptr, true},      {"dummy", nullptr, true},
      {"offscreen", "", true},           {"offscreen", "x11", true},
      {"offscreen", "offscreen", false}, {"dummy", "x11,DUMMY", false},
      {"offscreen", "offscreenx", true}, {"x11", "offscreen", false},
      {nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_display(c.driver, c.requested), c.none)
        << (c.driver ? c.driver : "(none)") << " / " << (c.requested ? c.requested : "(unset)");
  }
}

}  // namespace
}  // namespace orbivane
