#include "tone/tone.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <SDL.h>
#include <fmt/format.h>

#include "util/numbers.h"

namespace orbivane {

float ToneRender::next() {
  float level = this->level->load(std::memory_order_relaxed);
  // A NaN level (from a receiver feeding NaN samples) would turn the glide
  // into NaN for the rest of the run; it counts as no signal instead.
  if (!(level >= 0.0f)) level = 0.0f;
  if (level > 20.0f) level = 20.0f;

  // Three octaves over 20 dB: 250 Hz at 0 dB, 2000 Hz at 20 dB.
  const float target_frequency = 250.0f * std::pow(2.0f, 3.0f * level / 20.0f);
  const float target_amplitude = on->load(std::memory_order_relaxed) ? 0.25f : 0.0f;

  // One-pole glide with a time constant of 500 frames (about 10 ms at 48 kHz).
  frequency += (target_frequency - frequency) * 0.002f;
  amplitude += (target_amplitude - amplitude) * 0.002f;

  phase += TWO_PI_F * frequency / sample_rate;
  if (phase > TWO_PI_F) phase -= TWO_PI_F;
  return std::sin(phase) * amplitude;
}

void ToneRender::render(float* out, size_t frames, size_t channels) {
  for (size_t f = 0; f < frames; ++f) {
    const float sample = next();
    for (size_t c = 0; c < channels; ++c) *out++ = sample;
  }
}

void ToneRender::render(int16_t* out, size_t frames, size_t channels) {
  for (size_t f = 0; f < frames; ++f) {
    const int16_t sample = tone_sample_i16(next());
    for (size_t c = 0; c < channels; ++c) *out++ = sample;
  }
}

int16_t tone_sample_i16(float sample) {
  const float scaled = sample * 32767.0f;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(scaled);  // truncates toward zero
}

std::string audio_format_name(uint16_t format) {
  const char kind = SDL_AUDIO_ISFLOAT(format) ? 'F' : SDL_AUDIO_ISSIGNED(format) ? 'I' : 'U';
  return fmt::format("{}{}", kind, SDL_AUDIO_BITSIZE(format));
}

namespace {

// The stream kinds the renderer writes; byte order is left to SDL.
bool is_f32(uint16_t format) { return SDL_AUDIO_ISFLOAT(format) && SDL_AUDIO_BITSIZE(format) == 32; }
bool is_i16(uint16_t format) {
  return !SDL_AUDIO_ISFLOAT(format) && SDL_AUDIO_ISSIGNED(format) && SDL_AUDIO_BITSIZE(format) == 16;
}

}  // namespace

std::optional<std::string> audio_format_error(uint16_t format) {
  if (is_f32(format) || is_i16(format)) return std::nullopt;
  return fmt::format("audio format {} not supported", audio_format_name(format));
}

// What the audio callback reads: the render state and the stream's layout.
// Its address is handed to SDL, so it never moves while the device is open.
struct Tone::Stream {
  ToneRender render;
  SDL_AudioDeviceID device = 0;
  size_t channels = 1;
  bool f32 = true;

  static void callback(void* user, Uint8* bytes, int len) {
    auto* s = static_cast<Stream*>(user);
    const size_t size = len > 0 ? static_cast<size_t>(len) : 0;
    const size_t frame_bytes = s->channels * (s->f32 ? sizeof(float) : sizeof(int16_t));
    const size_t frames = size / frame_bytes;
    if (s->f32) {
      s->render.render(reinterpret_cast<float*>(bytes), frames, s->channels);
    } else {
      s->render.render(reinterpret_cast<int16_t*>(bytes), frames, s->channels);
    }
    std::memset(bytes + frames * frame_bytes, 0, size - frames * frame_bytes);
  }
};

Tone::Tone(std::shared_ptr<const LevelCell> level) : on_(std::make_shared<std::atomic<bool>>(false)) {
  // No audio system at all counts as no output device.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error_ = "no audio output device";
    return;
  }
  audio_initialised_ = true;

  // Known before opening, so that a machine without sound hardware is not
  // met by the audio library's complaints on standard error. A negative
  // count means the system cannot list its devices: try the default anyway.
  if (SDL_GetNumAudioDevices(0) == 0) {
    error_ = "no audio output device";
    return;
  }

  // The default device's own format where the audio system can tell it;
  // otherwise (some drivers cannot) SDL's defaults, which it converts to
  // whatever the device takes.
  SDL_AudioSpec desired{};
  char* name = nullptr;
  if (SDL_GetDefaultAudioInfo(&name, &desired, 0) == 0) {
    SDL_free(name);
    if (auto bad = audio_format_error(desired.format)) {
      error_ = std::move(bad);
      return;
    }
    desired.format = is_f32(desired.format) ? AUDIO_F32SYS : AUDIO_S16SYS;
  } else {
    desired = SDL_AudioSpec{};  // zeros: SDL's defaults, adjustable by its environment variables
  }
  desired.samples = 0;  // the device's default buffer size

  auto stream = std::make_unique<Stream>();
  stream->render.level = std::move(level);
  stream->render.on = on_;
  desired.callback = &Stream::callback;
  desired.userdata = stream.get();

  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(
      nullptr, 0, &desired, &obtained,
      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) {
    error_ = SDL_GetError();
    if (error_->empty()) error_ = "audio output could not be opened";
    return;
  }
  if (auto bad = audio_format_error(obtained.format)) {
    SDL_CloseAudioDevice(device);
    error_ = std::move(bad);
    return;
  }
  // The device starts paused; the lock orders these writes before the
  // first callback. SDL never opens without a rate or channels, but the
  // callback divides by both.
  SDL_LockAudioDevice(device);
  stream->device = device;
  stream->f32 = is_f32(obtained.format);
  stream->channels = obtained.channels > 0 ? obtained.channels : 1;
  stream->render.sample_rate = obtained.freq > 0 ? static_cast<float>(obtained.freq) : 48000.0f;
  SDL_UnlockAudioDevice(device);
  stream_ = std::move(stream);
  SDL_PauseAudioDevice(device, 0);
}

Tone::~Tone() {
  // Closing waits for the audio thread, so the render state outlives its use.
  if (stream_) SDL_CloseAudioDevice(stream_->device);
  stream_.reset();
  if (audio_initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Tone::set_on(bool on) {
  on_->store(on, std::memory_order_relaxed);
  if (stream_ && !loss_reported_ && SDL_GetAudioDeviceStatus(stream_->device) == SDL_AUDIO_STOPPED) {
    loss_reported_ = true;
    fmt::print(stderr, "audio: {}\n", "output device lost");
  }
}

}  // namespace orbivane
