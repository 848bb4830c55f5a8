// Test-side control of the simulated SDRplay API (libsdrplay_api.so.3).
//
// The simulation starts from these environment variables, read once when a
// process first calls into it:
//   FAKE_SDRPLAY_UNITS          "RSP1A:SN1,RSPduo:SN2"; models RSP1 RSP1A RSP1B
//                               RSP2 RSPduo RSPdx RSPdxR2 or a decimal hwVer
//   FAKE_SDRPLAY_VERSION        the API version reported (default 3.15)
//   FAKE_SDRPLAY_OPEN_ERROR     error code sdrplay_api_Open answers (default 0)
//   FAKE_SDRPLAY_INIT_FAILURES  how many sdrplay_api_Init calls fail first
//   FAKE_SDRPLAY_UPDATE_BUSY    how many sdrplay_api_Update calls answer 4 first
//   FAKE_SDRPLAY_CARRIER_HZ     absolute frequency of the carrier on the air
//                               (default 1537.1005 MHz)
//   FAKE_SDRPLAY_PROBE_SEARCH   how the device search behaves in a process
//                               started with --sdrplay-probe: "hang", "crash"
//                               (killed by a signal) or "exit:N"
//   FAKE_SDRPLAY_LOG            file that gets one line per device search:
//                               "search <pid> probe" or "search <pid> main"
// A test linked against the library can change the same settings and look
// at what the driver did through the functions below.
//
// As the vendor's API does, sdrplay_api_SelectDevice refuses dual-tuner mode
// (rspDuoMode 2) unless rspDuoSampleFreq is 6 or 8 MHz. The device list,
// selection and release are meant to be bracketed by LockDeviceApi and
// UnlockDeviceApi; the counts below tell when they were not.
#pragma once

#include "sdrplay/sdrplay_api_types.h"

extern "C" {

struct FakeSdrplayCounts {
  int selects;
  int releases;
  int inits;
  int uninits;
  int updates;
  int streaming;  // units with a running stream
  int locks;      // sdrplay_api_LockDeviceApi calls
  int unlocks;    // sdrplay_api_UnlockDeviceApi calls
  // Device list, selection or release outside LockDeviceApi/UnlockDeviceApi,
  // an unlock without a lock, or a lock while this process holds it.
  int unbracketed;
};

struct FakeSdrplayUpdate {
  int tuner;
  unsigned int reason;
  unsigned int reason_ext;
};

// Replaces the connected units (only while none is selected) and clears
// every counter and setting back to the environment's values.
void fake_sdrplay_reset(const char* units);
void fake_sdrplay_set_init_failures(int n);
void fake_sdrplay_set_update_busy(int n);
void fake_sdrplay_set_carrier(double hz);
FakeSdrplayCounts fake_sdrplay_counts(void);
// Copies up to max recorded updates (oldest first) and returns how many there were.
int fake_sdrplay_updates(FakeSdrplayUpdate* out, int max);
// The selection of a unit: returns 0 when it is not selected, else fills
// the tuner and RSPduo mode the driver asked for.
int fake_sdrplay_selection(const char* serial, int* tuner, int* mode);
// The parameter record the unit hands out (valid while selected).
sdrplay_api_DeviceParamsT* fake_sdrplay_params(const char* serial);
// Makes every running stream raise one power-overload event.
void fake_sdrplay_overload(void);

}  // extern "C"
