// run_device on a thread of its own, as the engine runs it, on top of the
// fixture of a simulated vendor library.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/run_loop.h"
#include "support/wait.h"

namespace orbivane::testing_support {

template <class Fake>
class DeviceRunFixture : public Fake {
 protected:
  void TearDown() override {
    if (thread_.joinable()) {
      commands_->send(cmd::Stop{});
      thread_.join();
    }
    Fake::TearDown();
  }

  void start_run(DeviceKind kind, std::string id, std::optional<int32_t> gain, double freq_hz,
                 bool bias, double ppm = 0.0) {
    shared_->set_state(State::starting());
    thread_ = std::thread([this, kind, id = std::move(id), gain, freq_hz, bias, ppm] {
      result_ = run_device(DeviceRun{kind, id, gain, freq_hz, bias, ppm}, shared_, commands_,
                           [this] { ++repaints_; });
      done_ = true;
    });
  }

  // Waits until the run returns; its result.
  std::optional<std::string> finish() {
    thread_.join();
    return result_;
  }

  // Takes the measurements as they are published until `count` have come:
  // the last of them, or nothing when the run ended or 30 s passed first.
  std::optional<Measurement> wait_measurements(int count) {
    std::optional<Measurement> last;
    int taken = 0;
    test::wait_for(
        [&] {
          if (std::optional<Measurement> m = shared_->take_latest()) {
            last = std::move(m);
            ++taken;
          }
          return taken >= count || done_;
        },
        std::chrono::seconds(30));
    if (taken < count) return std::nullopt;
    return last;
  }

  bool wait_running() {
    return test::wait_for([&] { return done_ || shared_->read_state().kind == State::Kind::Running; },
                          std::chrono::seconds(10)) &&
           !done_;
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<CmdQueue> commands_ = std::make_shared<CmdQueue>();
  std::thread thread_;
  std::optional<std::string> result_;
  std::atomic<bool> done_{false};
  std::atomic<int> repaints_{0};
};

}  // namespace orbivane::testing_support
