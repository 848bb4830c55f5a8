/*
 * Cuts a batch just before the first release of a key that was pressed earlier in the same batch.
 */
#include "control/frame_events.h"

#include <algorithm>

namespace orbivane {

size_t events_this_frame(const std::vector<KeyEvent>& batch) {
  std::vector<int> pressed;
  for (size_t i = 0; i < batch.size(); ++i) {
    const KeyEvent& e = batch[i];
    // Example: Down A, Other, Up A gives 2.
    if (e.kind == KeyEvent::Kind::Up && std::find(pressed.begin(), pressed.end(), e.key) != pressed.end()) {
      return i;
    }
    if (e.kind == KeyEvent::Kind::Down) pressed.push_back(e.key);
  }
  return batch.size();
}

}  // namespace orbivane
