// The key-hold rule: which events of a batch reach the widgets this frame.
#include <gtest/gtest.h>

#include "control/frame_events.h"

namespace orbivane {
namespace {

// Batch builders; other() is a default-built event that the cases treat as no key event.
constexpr KeyEvent down(int key) { return {KeyEvent::Kind::Down, key}; }
constexpr KeyEvent up(int key) { return {KeyEvent::Kind::Up, key}; }
constexpr KeyEvent other() { return {}; }

TEST(FrameEvents, AReleaseOfAKeyPressedInTheSameBatchWaits) {
  const struct {
    const char* what;
    std::vector<KeyEvent> batch;
    size_t now;
  } cases[] = {
      {"nothing", {}, 0},
      {"no keys", {other(), other()}, 2},
      {"a press alone", {other(), down(40)}, 2},
      {"a release whose press came in an earlier frame", {up(40), other()}, 2},
      {"a quick tap: the release and all after it wait", {other(), down(40), other(), up(40), down(41)}, 3},
      {"another key's release does not wait", {down(40), up(41), other()}, 3},
      {"the first waiting release cuts the batch", {down(40), down(41), up(41), up(40)}, 2},
      {"a held key repeating, then released", {down(40), down(40), up(40)}, 2},
      {"a release first, then a tap of the same key", {up(40), down(40), up(40)}, 2},
  };
  // events_this_frame counts the leading events that go through now, stopping before the first
  // release of a key pressed earlier in the same batch. For example, {other, down 40, other, up
  // 40, down 41} gives 3. In {up 40, down 40, up 40}, the first release passes and the last one
  // waits, giving 2.
  for (const auto& c : cases) EXPECT_EQ(events_this_frame(c.batch), c.now) << c.what;
}

}  // namespace
}  // namespace orbivane
