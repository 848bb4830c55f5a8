// The newest signal level in dB over noise, as one lock-free cell.
//
// Threads: the engine thread stores each measurement's level; the tone's
// audio callback loads it. Relaxed ordering suffices: the level is one value
// that nothing else depends on, and the audio thread must never lock.
#pragma once

#include <atomic>

namespace orbivane {

using LevelCell = std::atomic<float>;
static_assert(LevelCell::is_always_lock_free, "the audio callback reads the level without a lock");

}  // namespace orbivane
