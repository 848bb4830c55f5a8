#include "engine/engine.h"

#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "engine/demo.h"
#include "engine/run_loop.h"
#include "platform/platform.h"
#include "text/lang.h"

namespace orbivane {

float Shared::level() const { return level_cell.load(std::memory_order_relaxed); }

void Shared::set_level(float db) { level_cell.store(db, std::memory_order_relaxed); }

std::shared_ptr<const LevelCell> shared_level(const std::shared_ptr<Shared>& shared) {
  return std::shared_ptr<const LevelCell>(shared, &shared->level_cell);
}

State Shared::read_state() {
  std::lock_guard<std::mutex> lock(state_mutex);
  return state;
}

void Shared::set_state(State s) {
  std::lock_guard<std::mutex> lock(state_mutex);
  state = std::move(s);
}

std::optional<Measurement> Shared::take_latest() {
  std::lock_guard<std::mutex> lock(latest_mutex);
  std::optional<Measurement> m = std::move(latest);
  latest.reset();
  return m;
}

std::optional<Measurement> Shared::peek_latest() {
  std::lock_guard<std::mutex> lock(latest_mutex);
  return latest;
}

void publish(Shared& shared, Measurement m, const Repaint& repaint) {
  shared.set_level(m.snr_db);
  {
    // Swap under the lock so the older measurement is freed outside it.
    std::optional<Measurement> incoming(std::move(m));
    std::lock_guard<std::mutex> lock(shared.latest_mutex);
    shared.latest.swap(incoming);
  }
  if (repaint) repaint();
}

namespace {

// The last thing an engine run does, whichever way it ended: the tone falls
// silent, the status leaves Starting/Running for good and the window hears
// about it once.
void finish(Shared& shared, std::optional<std::string> message, const Repaint& repaint) {
  shared.set_level(0.0f);
  shared.set_state(message ? State::error(std::move(*message)) : State::idle());
  if (repaint) repaint();
}

std::string aborted_text(const char* detail) {
  const char* text = tr("Messung abgebrochen", "Measurement aborted", "Mesure interrompue");
  return *detail ? fmt::format("{} ({})", text, detail) : std::string(text);
}

struct ThreadArgs {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<CmdQueue> commands;
  std::optional<DeviceChoice> device;
  std::optional<int32_t> gain;
  double freq_hz;
  bool bias;
  Repaint repaint;
};

void engine_thread(ThreadArgs args) {
  platform::set_thread_name("meter");
  std::optional<std::string> message;
  // An exception must not escape the thread (that would end the program);
  // running out of memory for buffers counts as a failed run.
  try {
    if (args.device) {
      const DeviceRun run{args.device->kind, args.device->id, args.gain, args.freq_hz, args.bias,
                          args.device->ppm};
      message = run_device(run, args.shared, args.commands, args.repaint);
    } else {
      message = run_demo(args.shared, args.commands, args.repaint);
    }
  } catch (const std::exception& e) {
    message = aborted_text(e.what());
  } catch (...) {
    message = aborted_text("");
  }
  finish(*args.shared, std::move(message), args.repaint);
}

}  // namespace

Engine::Engine() : shared_(std::make_shared<Shared>()) {}

void Engine::start(std::optional<DeviceChoice> device, std::optional<int32_t> gain,
                   double freq_hz, bool bias, Repaint repaint) {
  State::Kind kind = shared_->read_state().kind;
  if (kind == State::Kind::Starting || kind == State::Kind::Running) return;

  tx_ = std::make_shared<CmdQueue>();
  shared_->set_state(State::starting());
  shared_->take_latest();

  ThreadArgs args{shared_, tx_, std::move(device), gain, freq_hz, bias, repaint};
  try {
    std::thread(engine_thread, std::move(args)).detach();
  } catch (const std::system_error&) {
    // No thread will ever read this queue or leave Starting: end the run here.
    tx_.reset();
    finish(*shared_, tr("Messung konnte nicht starten (kein Thread)",
                        "Could not start measuring (no thread)",
                        "Impossible de lancer la mesure (pas de thread)"),
           repaint);
  }
}

void Engine::stop() {
  if (!tx_) return;
  tx_->send(cmd::Stop{});
  tx_.reset();
}

State Engine::state() const { return shared_->read_state(); }

void Engine::send(Cmd c) {
  if (tx_) tx_->send(std::move(c));
}

}  // namespace orbivane
