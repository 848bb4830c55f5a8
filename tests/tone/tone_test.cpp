/*
 * Tests the tone generator. ToneRender glides its pitch and amplitude toward targets set by a
 * shared level and on flag, and writes float or 16-bit frames. Other tests cover which SDL sample
 * formats are accepted and Tone's output through SDL. The disk-driver test records real output and
 * measures its pitch with a Goertzel scan. Voice gives each test a private render state whose
 * level and switch it can change between buffers. ToneOutput clears SDL's audio variables before
 * every case.
 */
#include "tone/tone.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "support/wait.h"
#include "util/numbers.h"

namespace orbivane {
namespace {
namespace fs = std::filesystem;

// A render state at a fixed level and on flag, as the audio callback sees it.
struct Voice {
  // The render shares the level cell and on flag with the Voice, so set_level() and set_on() take
  // effect on the next rendered frame.
  explicit Voice(float level_db, bool on, float rate = 48000.0f) {
    render.level = level;
    render.on = std::make_shared<std::atomic<bool>>(on);
    render.sample_rate = rate;
    set_level(level_db);
  }
  void set_level(float db) { level->store(db); }
  void set_on(bool on) { render.on->store(on); }
  std::vector<float> mono(size_t frames) {
    std::vector<float> out(frames);
    render.render(out.data(), frames, 1);
    return out;
  }
  std::shared_ptr<LevelCell> level = std::make_shared<LevelCell>(0.0f);
  ToneRender render;
};

// Largest absolute sample in the range [from, to).
float peak(const std::vector<float>& v, size_t from, size_t to) {
  float p = 0;
  for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(v[i]));
  return p;
}

TEST(ToneRender, PitchFollowsTheLevelAfterTheGlide) {
  struct Case {
    float level_db;
    float hz;
  };
  // The cases pin the pitch at 250 Hz up to 0 dB, doubling every 20/3 dB to 2000 Hz at 20 dB and
  // held there above. For example, 10 dB is 1.5 doublings, so 250·2^1.5 ≈ 707.1 Hz. NaN falls to
  // the bottom pitch, and the amplitude settles at 0.25 whatever the level.
  const Case cases[] = {
      {-3.0f, 250.0f}, {0.0f, 250.0f}, {20.0f / 3.0f, 500.0f}, {10.0f, 707.1068f},
      {20.0f, 2000.0f}, {25.0f, 2000.0f}, {INFINITY, 2000.0f}, {NAN, 250.0f},
  };
  for (const Case& c : cases) {
    Voice v(c.level_db, true);
    v.mono(20000);  // 40 time constants
    EXPECT_NEAR(v.render.frequency, c.hz, c.hz * 1e-4f) << c.level_db;
    EXPECT_NEAR(v.render.amplitude, 0.25f, 1e-5f) << c.level_db;
  }
}

TEST(ToneRender, FirstFrameFollowsTheGlideAndOscillator) {
  Voice v(0.0f, true, 48000.0f);
  // With the target at 250 Hz the pitch is already exact after one frame. The amplitude moves
  // 1/500 of the way from 0 to 0.25, which is 0.0005. The phase advances by 2π·250/48000 before
  // the sample is taken from it.
  const float first = v.mono(1)[0];
  EXPECT_EQ(v.render.frequency, 250.0f);
  EXPECT_FLOAT_EQ(v.render.amplitude, 0.0005f);
  EXPECT_FLOAT_EQ(v.render.phase, 6.2831855f * 250.0f / 48000.0f);
  EXPECT_FLOAT_EQ(first, std::sin(v.render.phase) * 0.0005f);
}

TEST(ToneRender, OffFromTheStartIsExactSilence) {
  for (float level : {0.0f, 12.0f, 40.0f}) {
    Voice v(level, false);
    for (float s : v.mono(48000)) ASSERT_EQ(s, 0.0f);
    // The buffer starts filled with 1, so all zeros afterwards shows that every sample was
    // written.
    std::vector<int16_t> pcm(4800 * 2, 1);
    v.render.render(pcm.data(), 4800, 2);
    for (int16_t s : pcm) ASSERT_EQ(s, 0);
    EXPECT_EQ(v.render.amplitude, 0.0f);
  }
}

TEST(ToneRender, EveryChannelOfAFrameCarriesTheSameSample) {
  for (size_t channels : {1u, 2u, 6u}) {
    // Three voices with the same settings produce the same stream, so each layout can be compared
    // with the mono one frame by frame.
    Voice a(8.0f, true), b(8.0f, true);
    const std::vector<float> mono = a.mono(3000);
    std::vector<float> f32(3000 * channels);
    b.render.render(f32.data(), 3000, channels);
    Voice c(8.0f, true);
    std::vector<int16_t> i16(3000 * channels);
    c.render.render(i16.data(), 3000, channels);
    for (size_t f = 0; f < 3000; ++f) {
      for (size_t ch = 0; ch < channels; ++ch) {
        ASSERT_EQ(f32[f * channels + ch], mono[f]) << "frame " << f << " channel " << ch;
        ASSERT_EQ(i16[f * channels + ch], tone_sample_i16(mono[f])) << "frame " << f;
      }
    }
  }
}

TEST(ToneRender, StateCarriesOverFromBufferToBuffer) {
  Voice whole(15.0f, true), pieces(15.0f, true);
  const std::vector<float> expected = whole.mono(10000);
  std::vector<float> got;
  // 1 + 511 + 4096 + 3392 + 2000 makes 10000 frames, matching the single buffer, so any state lost
  // at a buffer boundary would show.
  for (size_t n : {1u, 511u, 4096u, 3392u, 2000u}) {
    const std::vector<float> part = pieces.mono(n);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, expected);
}

TEST(ToneRender, PhaseWrapsWithinOneTurn) {
  Voice v(20.0f, true, 8000.0f);  // the largest step: 2000 Hz at a low rate
  for (int i = 0; i < 100000; ++i) {
    v.render.next();
    ASSERT_GE(v.render.phase, 0.0f);
    ASSERT_LE(v.render.phase, TWO_PI_F);
  }
}

TEST(ToneRender, SwitchingOffFadesOutAndOnFadesIn) {
  Voice v(5.0f, true);
  v.mono(20000);
  v.set_on(false);
  const std::vector<float> after = v.mono(20000);
  EXPECT_GT(peak(after, 0, 200), 0.2f);          // not cut
  // With a 500-frame time constant, 1000 frames leave 0.25·e^-2 ≈ 0.034, below the 0.0375 bound.
  // After 19800 frames the factor is about e^-40.
  EXPECT_LT(peak(after, 1000, 1200), 0.25f * 0.15f);  // e^-2 after 1000 frames
  EXPECT_LT(peak(after, 19800, 20000), 1e-6f);
  v.set_on(true);
  const std::vector<float> back = v.mono(3000);
  // Fading back in, 10 frames reach about 0.25·(1−e^-0.02) ≈ 0.005. By frame 2800 the amplitude is
  // 0.25·(1−e^-5.6) ≈ 0.249.
  EXPECT_LT(peak(back, 0, 10), 0.01f);
  EXPECT_GT(peak(back, 2800, 3000), 0.24f);
}

TEST(ToneRender, SixteenBitSamplesTruncateAndLimit) {
  struct Case {
    float in;
    int16_t out;
  };
  // The cases pin a scale of 32767 with truncation toward zero and limits at -32768 and 32767. So
  // 0.25 gives 8191.75, kept as 8191, and -1.00003 gives -32767.98, kept as -32767. Only values
  // far below -1 reach -32768, and NaN gives 0.
  const Case cases[] = {
      {0.0f, 0},          {0.25f, 8191},      {-0.25f, -8191},     {0.00003f, 0},
      {-0.00003f, 0},     {1.0f, 32767},      {-1.0f, -32767},     {1.5f, 32767},
      {-1.5f, -32768},    {-1.00003f, -32767}, {INFINITY, 32767},  {-INFINITY, -32768},
      {NAN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tone_sample_i16(c.in), c.out) << c.in;
}

TEST(ToneFormat, OnlyFloatAndSigned16BitStreamsPlay) {
  struct Case {
    uint16_t format;
    const char* error;  // nullptr: supported
  };
  const Case cases[] = {
      {AUDIO_F32LSB, nullptr},
      {AUDIO_F32MSB, nullptr},
      {AUDIO_S16LSB, nullptr},
      {AUDIO_S16MSB, nullptr},
      {AUDIO_U8, "audio format U8 not supported"},
      {AUDIO_S8, "audio format I8 not supported"},
      {AUDIO_U16LSB, "audio format U16 not supported"},
      {AUDIO_U16MSB, "audio format U16 not supported"},
      {AUDIO_S32LSB, "audio format I32 not supported"},
      {AUDIO_S32MSB, "audio format I32 not supported"},
      {0x8018, "audio format I24 not supported"},  // signed 24-bit
      {0x8140, "audio format F64 not supported"},  // 64-bit float
  };
  for (const Case& c : cases) {
    const auto error = audio_format_error(c.format);
    if (c.error == nullptr) {
      // Streaming the optional only runs when the check fails, which is exactly when it holds a
      // message.
      EXPECT_FALSE(error.has_value()) << *error;
    } else {
      EXPECT_EQ(error.value_or("(none)"), c.error);
    }
  }
}

// Each case gets its own environment; SDL reads it when audio starts.
class ToneOutput : public testing::Test {
 protected:
  // setenv() in one case would otherwise carry into the next, and variables from the calling shell
  // could steer SDL too.
  void SetUp() override {
    for (const char* name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_AUDIO_FORMAT",
                             "SDL_AUDIO_FREQUENCY", "SDL_AUDIO_CHANNELS"}) {
      unsetenv(name);
    }
  }
};

TEST_F(ToneOutput, NoAudioSystemMeansNoOutputDevice) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  Tone tone(std::make_shared<LevelCell>(0.0f));
  EXPECT_EQ(tone.error().value_or(""), "no audio output device");
  tone.set_on(true);  // still usable, nothing heard
}

TEST_F(ToneOutput, NoSoundCardIsFoundQuietly) {
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  // SDL is asked directly first. The test only runs where ALSA starts and reports no playback
  // device, so the quiet failure of Tone is what gets measured.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "no ALSA support";
  const int devices = SDL_GetNumAudioDevices(0);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (devices != 0) GTEST_SKIP() << "this machine has a sound card";

  testing::internal::CaptureStderr();
  {
    Tone tone(std::make_shared<LevelCell>(0.0f));
    EXPECT_EQ(tone.error().value_or(""), "no audio output device");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Power of one frequency in a block (Goertzel).
double power_at(const std::vector<double>& x, double hz, double rate) {
  // Goertzel recurrence with coefficient 2·cos(2π·hz/rate). The returned value is the squared
  // magnitude of that one frequency across the whole block.
  const double coeff = 2 * std::cos(2 * std::acos(-1.0) * hz / rate);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Strongest frequency between 100 and 3000 Hz: a 5 Hz scan, then 0.5 Hz
// steps around its best.
double dominant_hz(const std::vector<double>& x, double rate) {
  const auto best_in = [&](double from, double to, double step) {
    double best_hz = from, best_power = -1;
    for (double hz = from; hz <= to; hz += step) {
      const double p = power_at(x, hz, rate);
      if (p > best_power) {
        best_power = p;
        best_hz = hz;
      }
    }
    return best_hz;
  };
  // The coarse pass tries 581 frequencies. The fine pass tries 21 within ±5 Hz of the winner, so
  // the result lands on a 0.5 Hz grid.
  const double coarse = best_in(100, 3000, 5);
  return best_in(coarse - 5, coarse + 5, 0.5);
}

struct DiskCase {
  const char* name;
  const char* format;  // SDL_AUDIO_FORMAT, nullptr: SDL's default (S16)
  const char* rate;
  int channels;
  float level_db;
  double hz;
};

TEST_F(ToneOutput, DiskDriverRecordsTheExpectedPitch) {
  const DiskCase cases[] = {
      {"s16_stereo", nullptr, "22050", 2, 10.0f, 707.1},
      {"f32_mono", "F32", "48000", 1, 20.0f / 3.0f, 500.0},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = fs::path(ORBIVANE_BINARY_DIR) / "test-home" / (std::string("tone-") + c.name + ".raw");
    fs::create_directories(file.parent_path());
    fs::remove(file);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_AUDIO_FREQUENCY", c.rate, 1);
    setenv("SDL_AUDIO_CHANNELS", std::to_string(c.channels).c_str(), 1);
    if (c.format != nullptr) setenv("SDL_AUDIO_FORMAT", c.format, 1);

    const bool f32 = c.format != nullptr;
    // S16 stereo is 4 bytes per frame, so one second at 22050 Hz is 88200 bytes. F32 mono is also
    // 4 bytes, which makes 192000 bytes at 48000 Hz.
    const size_t frame_bytes = c.channels * (f32 ? 4 : 2);
    const double rate = std::atof(c.rate);
    const auto one_second = static_cast<uintmax_t>(rate) * frame_bytes;

    {
      Tone tone(std::make_shared<LevelCell>(c.level_db));
      ASSERT_FALSE(tone.error().has_value()) << *tone.error();
      tone.set_on(true);
      // The disk driver writes in real time; a busy machine may lag behind.
      test::wait_for(
          [&] {
            std::error_code ec;
            return fs::file_size(file, ec) >= one_second && !ec;
          },
          std::chrono::seconds(30));
    }

    // The Tone's scope has ended here, so it has been destroyed before the file is read back.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frames = bytes.size() / frame_bytes;
    ASSERT_GE(bytes.size(), one_second);

    std::vector<double> first;  // channel 0 of the last half second
    double peak_amplitude = 0;
    // Only the last half second is analysed, frames − rate/2 up to the end, which leaves out the
    // fade-in at the start.
    for (size_t f = frames - static_cast<size_t>(rate / 2); f < frames; ++f) {
      // Room for up to eight channels; the cases use one or two.
      double ch[8] = {};
      for (int k = 0; k < c.channels; ++k) {
        const char* p = bytes.data() + f * frame_bytes + k * (f32 ? 4 : 2);
        if (f32) {
          float v;
          std::memcpy(&v, p, 4);
          ch[k] = v;
        } else {
          int16_t v;
          std::memcpy(&v, p, 2);
          // Dividing by 32767 undoes the 16-bit scale, so both formats are compared with the same
          // 0.25 peak.
          ch[k] = v / 32767.0;
        }
        ASSERT_EQ(ch[k], ch[0]) << "frame " << f;
      }
      first.push_back(ch[0]);
      peak_amplitude = std::max(peak_amplitude, std::fabs(ch[0]));
    }
    EXPECT_NEAR(peak_amplitude, 0.25, 0.01);
    EXPECT_NEAR(dominant_hz(first, rate), c.hz, 2.0);
  }
}

}  // namespace
}  // namespace orbivane
