// The pointing tone: a sine whose pitch rises with the measured level, so
// that an antenna can be peaked by ear.
//
// Threads: the user-interface thread creates the Tone, sets its on flag once
// per frame and destroys it; the audio system's own thread runs the render
// callback. They share two atomic cells only, the level cell they are handed and
// the on flag, read with relaxed ordering; the callback neither allocates nor locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "level.h"

namespace orbivane {

// The oscillator state, owned by the audio callback. Frequency, amplitude and
// phase carry over from one buffer to the next.
struct ToneRender {
  std::shared_ptr<const LevelCell> level;   // the level in dB over noise
  std::shared_ptr<std::atomic<bool>> on;    // audible while set
  float frequency = 250.0f;                 // Hz, glides towards the level's pitch
  float amplitude = 0.0f;                   // full scale 1.0, glides towards 0.25 or 0
  float phase = 0.0f;                       // radians, 0..2π
  float sample_rate = 48000.0f;             // Hz

  // Advances by one output frame and returns its sample. Reads the level and
  // the on flag anew, so switching off fades out instead of cutting.
  float next();

  // Fills `frames` frames of `channels` interleaved samples; every channel of
  // a frame carries the same sample.
  void render(float* out, size_t frames, size_t channels);
  void render(int16_t* out, size_t frames, size_t channels);
};

// A sample as signed 16-bit: scaled by 32767, truncated toward zero and
// limited to -32768..32767 (NaN gives 0).
int16_t tone_sample_i16(float sample);

// Short name of an SDL audio format ("I16", "F32", "U8", "I32", ...).
std::string audio_format_name(uint16_t sdl_format);

// Nothing when the tone can play in this SDL audio format (32-bit float or
// signed 16-bit, either byte order), else "audio format {} not supported".
std::optional<std::string> audio_format_error(uint16_t sdl_format);

class Tone {
 public:
  // Opens the default audio output in its default format, rate and channel
  // count and starts playing silence. Never fails: when there is no output,
  // error() says why and nothing is ever heard. Create and destroy it while
  // SDL is initialised (before SDL_Quit).
  explicit Tone(std::shared_ptr<const LevelCell> level);
  ~Tone();
  Tone(const Tone&) = delete;
  Tone& operator=(const Tone&) = delete;

  // Once per frame from the user-interface thread: tone setting on and the
  // engine running. Also notices a lost output device and reports it once on
  // standard error as "audio: {}".
  void set_on(bool on);

  // Why audio output could not be opened; nothing while the stream runs.
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Stream;

  std::shared_ptr<std::atomic<bool>> on_;
  std::optional<std::string> error_;
  std::unique_ptr<Stream> stream_;
  bool audio_initialised_ = false;
  bool loss_reported_ = false;
};

}  // namespace orbivane
