// The headless modes: the receiver list, the self-test and the pointing
// table. Each writes to the stream it is given and returns.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli.h"
#include "devices/device.h"
#include "engine/engine.h"

namespace orbivane {

// "{family}  {name}  [{id}]" per receiver, in the order given.
std::string list_text(const std::vector<DeviceInfo>& devices);

// What the self-test needs from the receivers, the engine and the clock.
// The real one drives an Engine; tests script one.
class SelftestPort {
 public:
  virtual ~SelftestPort() = default;
  virtual std::vector<DeviceInfo> list() = 0;
  // ppm: the frequency correction to run with.
  virtual void start(const DeviceInfo& device, double freq_hz, double ppm) = 0;
  // The correction stored for the receiver, 0 when none.
  virtual double stored_ppm(const std::string& id) = 0;
  virtual State state() = 0;
  // The newest measurement, left in place for the next poll.
  virtual std::optional<Measurement> peek() = 0;
  virtual void stop() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Opens the first receiver at `mhz` with the correction `ppm` (absent: the
// one stored for it), reports what the engine publishes every 250 ms for
// four seconds, then the verdict on the input when it is overloaded or weak
// and the C/N0 when the level gives one (both from the last measurement),
// stops it and prints "done", after a hint when the last measurement saw a
// stronger carrier outside the search. Ends at once on an engine error.
void run_selftest(double mhz, std::optional<double> ppm, SelftestPort& port, std::ostream& out);

// run_selftest with the receiver registry (the rtl_tcp servers last), the
// stored settings (only read), a real Engine and the system clock.
void selftest(double mhz, std::optional<double> ppm, const std::vector<std::string>& servers,
              std::ostream& out);

// --pointing: each channel's best satellite with azimuth, elevation and
// compass bearing ("mag"), the declination, then the best channel, in the
// current language; `year` is the date as a decimal year (UTC). Where the
// magnetic model gives no bearing (a date outside it, or its blackout zone)
// the lines have no "mag" and the declination reads "unavailable".
// Missing or malformed location: the usage text on `err` and exit status 2.
int pointing_mode(const Args& args, double year, std::ostream& out, std::ostream& err);

}  // namespace orbivane
