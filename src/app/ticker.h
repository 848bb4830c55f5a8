// The advert ticker for the sibling product: a strip of moving texts under a
// label box, and the download button below it.
#pragma once

#include <string>
#include <vector>

namespace orbivane {

class Host;

constexpr float TICKER_HEIGHT = 30;
constexpr float TICKER_SPEED = 42;  // units per second, leftwards
// The ticker alone asks for a frame every TICKER_STEP units (about 21 a
// second). Its texts land on whole units, so 2 units a frame is an even
// movement; 30 frames a second would move them 1 or 2 units by turns, which
// looks no smoother for half as many frames again.
constexpr float TICKER_STEP = 2;

// The ticker's time at `t` (seconds): whole units of movement, so that every
// frame moves the texts by whole units.
double ticker_time(double t);
// Seconds from `t` until the ticker's next step is due (0 < wait <= one
// step's time).
double ticker_wait(double t);

// Where the moving items stand at one instant.
struct TickerPlacement {
  size_t item;  // index into the item list
  float x;      // left edge of the item's box (text, or pill for the call to action)
  float end;    // right edge of that box
};

struct TickerLayout {
  float s = 0;      // left end of the moving area, right edge of the label box
  float cycle = 0;  // length after which the sequence repeats
  std::vector<TickerPlacement> items;
};

// Cycle length of items with these text widths; the last item is the call
// to action, whose pill is 20 wider than its text.
float ticker_cycle(const std::vector<float>& widths);

// Places the items for time t (seconds) in a ticker spanning left..right.
// The sequence starts again after a complete pass as long as room is left.
TickerLayout ticker_layout(float left, float right, float label_width,
                           const std::vector<float>& widths, double t);

// The ticker's advert lines and call to action in the current language.
std::vector<std::string> ticker_items();

// Draws the ticker at the cursor (width min(available, 470), height 30) and
// opens the link on a click; asks `host` for the frame of its next step.
void ticker(Host& host, unsigned lang);
// The download button below the ticker.
void download_button(Host& host, unsigned lang);

}  // namespace orbivane
