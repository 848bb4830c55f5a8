// The engine handle, its commands and the state it publishes.
//
// Threads: the user-interface thread owns the Engine and sends commands; one
// detached engine thread ("meter") at a time runs a receiver or the demo and
// publishes into Shared; the tone's audio callback reads Shared::level_cell.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "devices/device.h"
#include "level.h"
#include "repaint.h"

namespace orbivane {

namespace cmd {
struct Tune { double hz; };
struct Gain { int32_t index; };
struct Bias { bool on; };
// A new frequency correction in ppm: retunes at once.
struct Ppm { double ppm; };
struct Stop {};
}  // namespace cmd

using Cmd = std::variant<cmd::Tune, cmd::Gain, cmd::Bias, cmd::Ppm, cmd::Stop>;

// Unbounded multi-producer command queue with one reader, the engine thread.
// Sending never blocks. A queue whose senders are gone simply stays empty.
class CmdQueue {
 public:
  void send(Cmd c) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(c));
    }
    cv_.notify_one();
  }
  // The oldest pending command, without waiting.
  std::optional<Cmd> try_recv() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Cmd c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }
  // The oldest pending command, waiting until the deadline at most.
  template <class Clock, class Dur>
  std::optional<Cmd> recv_until(const std::chrono::time_point<Clock, Dur>& deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return std::nullopt;
    Cmd c = std::move(queue_.front());
    queue_.pop_front();
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Cmd> queue_;
};

// Engine status. Copied whole whenever it is read.
struct State {
  enum class Kind { Idle, Starting, Running, Error };
  Kind kind = Kind::Idle;
  std::string name;                 // Running: receiver name ("Demo" for the demo)
  std::vector<std::string> gains;   // Running: the receiver's gain labels
  int32_t gain = 0;                 // Running: index of the active label
  std::string message;              // Error: the text for the user

  static State idle() { return {}; }
  static State starting() { State s; s.kind = Kind::Starting; return s; }
  static State running(std::string name, std::vector<std::string> gains, int32_t gain) {
    State s;
    s.kind = Kind::Running;
    s.name = std::move(name);
    s.gains = std::move(gains);
    s.gain = gain;
    return s;
  }
  static State error(std::string message) {
    State s;
    s.kind = Kind::Error;
    s.message = std::move(message);
    return s;
  }
};

// One analysis result.
struct Measurement {
  std::vector<float> spectrum;  // dB over noise, 2 * view_half + 1 points
  float snr_db = 0;
  float offset_hz = 0;
  // The whole noise band (+-100 kHz), smoothed as the spectrum is; the
  // spectrum is its middle. Its strongest carrier-wide window: level (dB over
  // noise, smoothed as snr_db) and offset from the nominal position.
  std::vector<float> wide = {};
  float wide_snr_db = 0;
  float wide_offset_hz = 0;
  float bin_hz = 0;  // spacing of the points of both spectra
  // Carrier to noise density from the smoothed level; nothing while the
  // level is too close to the noise floor to give a number.
  std::optional<float> cn0_dbhz = std::nullopt;
  // The receiver's input over the last second; Unknown when it counts none.
  InputHealth input = InputHealth();
};

// Published by the engine thread; owned jointly by the Engine, every engine
// thread it started and the tone. The two mutexes are never held together.
struct Shared {
  std::mutex state_mutex;
  State state;
  std::mutex latest_mutex;
  std::optional<Measurement> latest;
  LevelCell level_cell{0.0f};  // snr_db of the newest measurement

  float level() const;
  void set_level(float db);
  State read_state();
  void set_state(State s);
  // Moves the newest measurement out (the user interface, once per frame).
  std::optional<Measurement> take_latest();
  // Copies the newest measurement, leaving it in place (the self-test).
  std::optional<Measurement> peek_latest();
};

// The level cell alone, keeping `shared` alive: what the tone is handed.
std::shared_ptr<const LevelCell> shared_level(const std::shared_ptr<Shared>& shared);

// Stores the level, replaces the latest measurement and asks for a repaint.
void publish(Shared& shared, Measurement m, const Repaint& repaint);

// The receiver an engine thread is to run: family, registry id and the
// frequency correction of its clock in ppm (see engine/correction.h).
struct DeviceChoice {
  DeviceKind kind;
  std::string id;
  double ppm = 0.0;
};

class Engine {
 public:
  Engine();
  // Starts an engine thread unless one is starting or running. No device
  // means the demo source.
  void start(std::optional<DeviceChoice> device, std::optional<int32_t> gain, double freq_hz,
             bool bias, Repaint repaint);
  // Sends Stop and forgets the sender. Does not wait or change the state.
  void stop();
  State state() const;
  // Sends a command when a sender exists; lost when the thread has ended.
  void send(Cmd c);
  bool has_sender() const { return tx_ != nullptr; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  std::shared_ptr<CmdQueue> tx_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orbivane
