// The SDRplay API 3.x records as the vendor publishes them, written out
// independently of the driver's own mirror so that a layout slip on either
// side shows up as a failing test rather than as two matching mistakes.
#pragma once

extern "C" {

// API results travel as this plain int; the fake returns chosen values through it, such as the
// error set for sdrplay_api_Open or 4 from sdrplay_api_Update while it is set busy.
typedef int sdrplay_api_ErrT;

// One entry of the device list. SerNo carries the serial named in FAKE_SDRPLAY_UNITS. tuner and
// rspDuoMode hold what the driver asked for, and fake_sdrplay_selection reads them back.
// sdrplay_api_SelectDevice checks rspDuoSampleFreq when rspDuoMode asks for dual-tuner mode.
typedef struct {
  char SerNo[64];
  unsigned char hwVer;
  int tuner;
  int rspDuoMode;
  unsigned char valid;
  double rspDuoSampleFreq;
  void* dev;
} sdrplay_api_DeviceT;

typedef struct {
  double fsHz;
  unsigned char syncUpdate;
  unsigned char reCal;
} sdrplay_api_FsFreqT;
typedef struct {
  unsigned int sampleNum;
  unsigned int period;
} sdrplay_api_SyncUpdateT;
typedef struct {
  unsigned char resetGainUpdate, resetRfUpdate, resetFsUpdate;
} sdrplay_api_ResetFlagsT;
typedef struct {
  unsigned char rfNotchEnable, rfDabNotchEnable;
} sdrplay_api_Rsp1aParamsT;
typedef struct {
  unsigned char extRefOutputEn;
} sdrplay_api_Rsp2ParamsT;
typedef struct {
  int extRefOutputEn;
} sdrplay_api_RspDuoParamsT;
typedef struct {
  unsigned char hdrEnable;
  unsigned char biasTEnable;
  int antennaSel;
  unsigned char rfNotchEnable;
  unsigned char rfDabNotchEnable;
} sdrplay_api_RspDxParamsT;
// Device-wide settings. Each model's sub-record sits here in a fixed order, whatever the unit's
// model, so inserting, removing or resizing any of them moves every field after it and the
// driver's mirror would no longer match.
typedef struct {
  double ppm;
  sdrplay_api_FsFreqT fsFreq;
  sdrplay_api_SyncUpdateT syncUpdate;
  sdrplay_api_ResetFlagsT resetFlags;
  int mode;
  unsigned int samplesPerPkt;
  sdrplay_api_Rsp1aParamsT rsp1aParams;
  sdrplay_api_Rsp2ParamsT rsp2Params;
  sdrplay_api_RspDuoParamsT rspDuoParams;
  sdrplay_api_RspDxParamsT rspDxParams;
} sdrplay_api_DevParamsT;

typedef struct {
  float curr, max, min;
} sdrplay_api_GainValuesT;
typedef struct {
  int gRdB;
  unsigned char LNAstate;
  unsigned char syncUpdate;
  int minGr;
  sdrplay_api_GainValuesT gainVals;
} sdrplay_api_GainT;
typedef struct {
  double rfHz;
  unsigned char syncUpdate;
} sdrplay_api_RfFreqT;
typedef struct {
  unsigned char dcCal;
  unsigned char speedUp;
  int trackTime;
  int refreshRateTime;
} sdrplay_api_DcOffsetTunerT;
typedef struct {
  int bwType;
  int ifType;
  int loMode;
  sdrplay_api_GainT gain;
  sdrplay_api_RfFreqT rfFreq;
  sdrplay_api_DcOffsetTunerT dcOffsetTuner;
} sdrplay_api_TunerParamsT;
typedef struct {
  unsigned char DCenable;
  unsigned char IQenable;
} sdrplay_api_DcOffsetT;
typedef struct {
  unsigned char enable;
  unsigned char decimationFactor;
  unsigned char wideBandSignal;
} sdrplay_api_DecimationT;
// The mix of int and unsigned short members fixes the padding and offsets here, so changing one
// member's type shifts syncUpdate.
typedef struct {
  int enable;
  int setPoint_dBfs;
  unsigned short attack_ms;
  unsigned short decay_ms;
  unsigned short decay_delay_ms;
  unsigned short decay_threshold_dB;
  int syncUpdate;
} sdrplay_api_AgcT;
typedef struct {
  sdrplay_api_DcOffsetT dcOffset;
  sdrplay_api_DecimationT decimation;
  sdrplay_api_AgcT agc;
  int adsbMode;
} sdrplay_api_ControlParamsT;
typedef struct {
  unsigned char biasTEnable;
} sdrplay_api_Rsp1aTunerParamsT;
typedef struct {
  unsigned char biasTEnable;
  int amPortSel;
  int antennaSel;
  unsigned char rfNotchEnable;
} sdrplay_api_Rsp2TunerParamsT;
typedef struct {
  unsigned char resetGainUpdate;
  unsigned char resetRfUpdate;
} sdrplay_api_RspDuo_ResetSlaveFlagsT;
typedef struct {
  unsigned char biasTEnable;
  int tuner1AmPortSel;
  unsigned char tuner1AmNotchEnable;
  unsigned char rfNotchEnable;
  unsigned char rfDabNotchEnable;
  sdrplay_api_RspDuo_ResetSlaveFlagsT resetSlaveFlags;
} sdrplay_api_RspDuoTunerParamsT;
typedef struct {
  int hdrBw;
} sdrplay_api_RspDxTunerParamsT;
// One tuner's record: the shared tuner and control settings come first, then a per-model block for
// every model, all present in each channel.
typedef struct {
  sdrplay_api_TunerParamsT tunerParams;
  sdrplay_api_ControlParamsT ctrlParams;
  sdrplay_api_Rsp1aTunerParamsT rsp1aTunerParams;
  sdrplay_api_Rsp2TunerParamsT rsp2TunerParams;
  sdrplay_api_RspDuoTunerParamsT rspDuoTunerParams;
  sdrplay_api_RspDxTunerParamsT rspDxTunerParams;
} sdrplay_api_RxChannelParamsT;

// Holds only pointers, so a copy still refers to the same records. fake_sdrplay_params hands this
// out, and the pointers are valid only while the unit stays selected.
typedef struct {
  sdrplay_api_DevParamsT* devParams;
  sdrplay_api_RxChannelParamsT* rxChannelA;
  sdrplay_api_RxChannelParamsT* rxChannelB;
} sdrplay_api_DeviceParamsT;

// Fixed-size character arrays, so their lengths are part of the layout just like the scalar
// fields.
typedef struct {
  char file[256];
  char function[256];
  int line;
  char message[1024];
} sdrplay_api_ErrorInfoT;

typedef struct {
  unsigned int firstSampleNum;
  int grChanged;
  int rfChanged;
  int fsChanged;
  unsigned int numSamples;
} sdrplay_api_StreamCbParamsT;

typedef void (*sdrplay_api_StreamCallback_t)(short* xi, short* xq,
                                             sdrplay_api_StreamCbParamsT* params,
                                             unsigned int numSamples, unsigned int reset,
                                             void* cbContext);
typedef void (*sdrplay_api_EventCallback_t)(int eventId, int tuner, void* params, void* cbContext);

typedef struct {
  sdrplay_api_StreamCallback_t StreamACbFn;
  sdrplay_api_StreamCallback_t StreamBCbFn;
  sdrplay_api_EventCallback_t EventCbFn;
} sdrplay_api_CallbackFnsT;

}  // extern "C"
