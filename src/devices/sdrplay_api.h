// The SDRplay API 3.x records as the vendor's library lays them out, byte for
// byte (sdrplay_api.h and its sub-headers). Only the fields the driver reads
// or writes carry meaning here; the rest keep the offsets right, and the
// static_asserts hold the offsets the driver depends on. Plain data: no
// threads, no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbivane::sdrplay {

// Mirrors the vendor's API records field for field, so structures the library hands back can be
// read and written in place and tables passed to it line up. Nested structs keep the vendor's
// grouping, and a member's position matters more than whether the driver uses it. The
// static_asserts pin the sizes and offsets the driver touches, so a member change that shifts them
// stops the build instead of misplacing writes into the library's memory. Unnamed enums then give
// the update reasons, error codes and hardware versions as plain constants.
struct DeviceT {
  char SerNo[64];
  uint8_t hwVer;
  int32_t tuner;       // 1 tuner A, 2 tuner B, 3 both
  int32_t rspDuoMode;  // 1 single tuner, 2 dual tuner
  uint8_t valid;
  double rspDuoSampleFreq;
  void* dev;
};

struct FsFreqT {
  double fsHz;
  // Two single bytes after the double pad FsFreqT to 16 bytes, which puts DevParamsT's syncUpdate
  // at offset 24.
  uint8_t syncUpdate;
  uint8_t reCal;
};
struct SyncUpdateT {
  uint32_t sampleNum;
  uint32_t period;
};
struct ResetFlagsT {
  uint8_t resetGainUpdate, resetRfUpdate, resetFsUpdate;
};
// The per-model blocks follow one another in DevParamsT; their order and widths decide where
// rspDxParams lands (offset 52), which the asserts below check.
struct Rsp1aParamsT {
  uint8_t rfNotchEnable, rfDabNotchEnable;
};
struct Rsp2ParamsT {
  uint8_t extRefOutputEn;
};
struct RspDuoParamsT {
  // An int32_t here, unlike the byte in Rsp2ParamsT, so this block is 4-byte aligned at 48 and
  // rspDxParams follows at 52.
  int32_t extRefOutputEn;
};
struct RspDxParamsT {
  uint8_t hdrEnable;
  uint8_t biasTEnable;
  // Two padding bytes after the two flags bring antennaSel to offset 4 of this block, 56 within
  // DevParamsT.
  int32_t antennaSel;  // 0 A, 1 B, 2 C
  uint8_t rfNotchEnable, rfDabNotchEnable;
};
struct DevParamsT {
  double ppm;
  FsFreqT fsFreq;
  SyncUpdateT syncUpdate;
  ResetFlagsT resetFlags;
  int32_t mode;
  uint32_t samplesPerPkt;
  Rsp1aParamsT rsp1aParams;
  Rsp2ParamsT rsp2Params;
  RspDuoParamsT rspDuoParams;
  RspDxParamsT rspDxParams;
};

struct GainValuesT {
  float curr, max, min;
};
struct GainT {
  int32_t gRdB;
  // LNAstate and syncUpdate are single bytes; two padding bytes follow before minGr at offset 20
  // of the tuner block.
  uint8_t LNAstate;
  uint8_t syncUpdate;
  int32_t minGr;
  GainValuesT gainVals;
};
struct RfFreqT {
  double rfHz;
  uint8_t syncUpdate;
};
struct DcOffsetTunerT {
  uint8_t dcCal, speedUp;
  int32_t trackTime, refreshRateTime;
};
struct TunerParamsT {
  int32_t bwType;  // kHz
  int32_t ifType;  // kHz
  int32_t loMode;
  GainT gain;
  RfFreqT rfFreq;
  DcOffsetTunerT dcOffsetTuner;
};
struct DcOffsetT {
  uint8_t DCenable, IQenable;
};
struct DecimationT {
  uint8_t enable, decimationFactor, wideBandSignal;
};
struct AgcT {
  int32_t enable;  // 0 off, 2 loop at 50 Hz
  int32_t setPoint_dBfs;
  uint16_t attack_ms, decay_ms, decay_delay_ms, decay_threshold_dB;
  int32_t syncUpdate;
};
struct ControlParamsT {
  DcOffsetT dcOffset;
  DecimationT decimation;
  AgcT agc;
  int32_t adsbMode;
};
struct Rsp1aTunerParamsT {
  uint8_t biasTEnable;
};
struct Rsp2TunerParamsT {
  uint8_t biasTEnable;
  int32_t amPortSel;   // 1 Hi-Z port
  int32_t antennaSel;  // 5 A, 6 B
  uint8_t rfNotchEnable;
};
struct RspDuoTunerParamsT {
  uint8_t biasTEnable;
  int32_t tuner1AmPortSel;
  uint8_t tuner1AmNotchEnable, rfNotchEnable, rfDabNotchEnable;
  uint8_t resetGainUpdate, resetRfUpdate;
};
struct RspDxTunerParamsT {
  int32_t hdrBw;
};
struct RxChannelParamsT {
  TunerParamsT tunerParams;
  ControlParamsT ctrlParams;
  Rsp1aTunerParamsT rsp1aTunerParams;
  Rsp2TunerParamsT rsp2TunerParams;
  RspDuoTunerParamsT rspDuoTunerParams;
  RspDxTunerParamsT rspDxTunerParams;
};

struct DeviceParamsT {
  DevParamsT* devParams;
  RxChannelParamsT* rxChannelA;
  RxChannelParamsT* rxChannelB;  // null unless the unit has a second tuner
};

struct ErrorInfoT {
  char file[256];
  char function[256];
  int32_t line;
  char message[1024];
};

using StreamCallback = void (*)(int16_t* xi, int16_t* xq, void* params, uint32_t num_samples,
                                uint32_t reset, void* context);
using EventCallback = void (*)(int32_t event_id, int32_t tuner, void* params, void* context);

// Handed to Api::Init as its second argument.
struct CallbackFnsT {
  StreamCallback StreamACbFn;
  StreamCallback StreamBCbFn;
  EventCallback EventCbFn;
};

// DeviceT: 64 serial bytes, hwVer at 64, three padding bytes, the int32 fields at 68 and 72, valid
// at 76, then the double aligned to 80 and dev at 88, which makes 96.
static_assert(sizeof(DeviceT) == 96);
static_assert(offsetof(DeviceT, hwVer) == 64 && offsetof(DeviceT, tuner) == 68 &&
              offsetof(DeviceT, rspDuoMode) == 72 && offsetof(DeviceT, rspDuoSampleFreq) == 80 &&
              offsetof(DeviceT, dev) == 88);
// These offsets hold only with 8-byte pointers, so the header builds for 64-bit targets only.
static_assert(offsetof(DeviceParamsT, devParams) == 0 &&
              offsetof(DeviceParamsT, rxChannelA) == 8 && offsetof(DeviceParamsT, rxChannelB) == 16);
static_assert(offsetof(DevParamsT, ppm) == 0 && offsetof(DevParamsT, fsFreq) == 8 &&
              offsetof(DevParamsT, rspDxParams) + offsetof(RspDxParamsT, biasTEnable) == 53 &&
              offsetof(DevParamsT, rspDxParams) + offsetof(RspDxParamsT, antennaSel) == 56);
static_assert(offsetof(RxChannelParamsT, tunerParams) == 0 && offsetof(TunerParamsT, ifType) == 4 &&
              offsetof(TunerParamsT, loMode) == 8 &&
              offsetof(TunerParamsT, gain) + offsetof(GainT, gRdB) == 12 &&
              offsetof(TunerParamsT, gain) + offsetof(GainT, LNAstate) == 16 &&
              offsetof(TunerParamsT, gain) + offsetof(GainT, minGr) == 20 &&
              offsetof(TunerParamsT, rfFreq) == 40);
static_assert(offsetof(RxChannelParamsT, ctrlParams) == 72 &&
              offsetof(ControlParamsT, dcOffset) + offsetof(DcOffsetT, IQenable) == 1 &&
              offsetof(ControlParamsT, decimation) == 2 &&
              offsetof(ControlParamsT, decimation) + offsetof(DecimationT, decimationFactor) == 3 &&
              offsetof(ControlParamsT, agc) == 8 &&
              offsetof(ControlParamsT, agc) + offsetof(AgcT, setPoint_dBfs) == 12);
static_assert(offsetof(RxChannelParamsT, rsp1aTunerParams) == 104 &&
              offsetof(RxChannelParamsT, rsp2TunerParams) == 108 &&
              offsetof(RxChannelParamsT, rsp2TunerParams) + offsetof(Rsp2TunerParamsT, amPortSel) == 112 &&
              offsetof(RxChannelParamsT, rsp2TunerParams) + offsetof(Rsp2TunerParamsT, antennaSel) == 116 &&
              offsetof(RxChannelParamsT, rspDuoTunerParams) == 124 &&
              offsetof(RxChannelParamsT, rspDuoTunerParams) +
                      offsetof(RspDuoTunerParamsT, tuner1AmPortSel) == 128);
static_assert(offsetof(ErrorInfoT, function) == 256 && offsetof(ErrorInfoT, line) == 512 &&
              offsetof(ErrorInfoT, message) == 516);
// The whole-record sizes catch a member added or dropped past the last offset checked above.
static_assert(sizeof(DevParamsT) == 64 && sizeof(RxChannelParamsT) == 144 &&
              sizeof(ErrorInfoT) == 1540);
static_assert(sizeof(CallbackFnsT) == 24 && offsetof(CallbackFnsT, StreamBCbFn) == 8 &&
              offsetof(CallbackFnsT, EventCbFn) == 16);

// Update reasons and the error codes the driver acts on.
enum : uint32_t {
  UPDATE_RSP1A_BIAS_T = 0x10,
  UPDATE_RSP2_BIAS_PORT_ANTENNA = 0x380,
  UPDATE_GAIN = 0x8000,
  UPDATE_FREQUENCY = 0x20000,
  // UPDATE_GAIN's bit 0x8000 with 0x1000000 added, so a single Update call carries both.
  UPDATE_GAIN_AND_AGC = 0x1008000,
  UPDATE_OVERLOAD_ACK = 0x4000000,
  UPDATE_DUO_BIAS_T = 0x8000000,
  UPDATE_DUO_AM_PORT = 0x10000000,
  UPDATE_EXT_DX_BIAS_ANTENNA = 6,
};
// Compared against the int32_t results of the Api calls.
enum : int32_t { ERR_GAIN_UPDATE = 4, ERR_RF_UPDATE = 5, ERR_FS_UPDATE = 6 };
// Values of DeviceT::hwVer; HW_RSP1A is 255 rather than continuing the small numbers.
enum : uint8_t { HW_RSP1 = 1, HW_RSP2 = 2, HW_RSPDUO = 3, HW_RSPDX = 4, HW_RSP1B = 6,
                 HW_RSPDX_R2 = 7, HW_RSP1A = 255 };

}  // namespace orbivane::sdrplay
