// Tuners: the tuner kinds, the identity registers of an FPGA tuner core, the
// Tuner cfg words in card memory and their fields, the tuner option bits the
// configuration touches, and the clocks it defaults to.
#pragma once

#include <cstdint>

namespace qor::hw {

// Tuner kinds (handle field tkind).
enum TunerKind : int32_t {
  kTunerChipsByCard = 0, // chip tuners chosen by the card type (types 2 and 3)
  kTunerChips4014 = 1,   // four-channel chips of card type 12
  kTunerChips4016 = 2,   // four-channel chips of card types 4 and 10, and the oldest PMs
  kTunerCores = 4,       // FPGA tuner cores found by their signature
};

// Four-character signatures (first character in the low byte).
inline constexpr uint32_t kSigTfdd = 0x44444654u; // "TFDD"

// Identity registers of a tuner core, ORed into its window (PM bus).
inline constexpr uint32_t kTcoreSig = 0x7E0;  // signature
inline constexpr uint32_t kTcoreO = 0x7E4;    // output mode
inline constexpr uint32_t kTcoreMdw = 0x7E8;  // decimation width
inline constexpr uint32_t kTcoreNres = 0x7EC; // resamplers
inline constexpr uint32_t kTcoreNps = 0x7F0;
inline constexpr uint32_t kTcoreCfxo = 0x7F4;
inline constexpr uint32_t kTcoreClock = 0x7FC;      // tuner clock, MHz
inline constexpr uint32_t kTcoreMcSig = 0x8007E0;   // multi-core signature
inline constexpr uint32_t kTcoreMcChans = 0x8007E4; // channels per core of a multi-core FPGA

// Core windows the configuration looks at on the card's main FPGA (node 0).
inline constexpr uint32_t kTunerWindow1 = 0x10000000u, kTunerWindow2 = 0x20000000u, kTunerWindow3 = 0x40000000u,
                          kTunerWindow4 = 0x80000000u;

// Tuner cfg words: pair i at (card memory base 1 | kTunerCfg) + 2i (kTunerCfg
// is in memory.h): the signature, then the parameter word. Six pairs fit
// before the oversampling word.
inline constexpr int kTunerCfgPairs = 6;
inline constexpr int kTcfgCpcShift = 0, kTcfgClockShift = 6, kTcfgOShift = 16, kTcfgMdwShift = 19, kTcfgNresShift = 24,
                     kTcfgNpsShift = 28, kTcfgCfxoShift = 30;
inline constexpr uint32_t kTcfgCpcMask = 0x3F, kTcfgClockMask = 0x3FF, kTcfgOMask = 0x7, kTcfgMdwMask = 0x1F,
                          kTcfgNresMask = 0xF, kTcfgNpsMask = 0x3, kTcfgCfxoMask = 0x3;
inline constexpr int32_t kTcfgMHz = 1000000;

// Tuner option bits (handle field topts) the configuration reads or changes.
inline constexpr uint32_t kToptItdec = 0x40;
inline constexpr uint32_t kToptTalt1 = 0x200;

// Default tuner clocks of the four-channel chips: with an SDDS network
// module of the newer kind, and otherwise.
inline constexpr int32_t kTclkSddsxd = 104000000, kTclkChips = 101000000;

// Chip counts and channels per chip by card type.
inline constexpr int kChipsPmOld = 8, kCpcChips = 4;

// The remaining tuner option bits.
inline constexpr uint32_t kToptUfilt = 0x1, kToptUcfir = 0x2, kToptNcfir = 0x4, kToptPfir4 = 0x8, kToptAovsr = 0x10,
                          kToptPovsr = 0x20, kToptResamp = 0x80, kToptDsync = 0x100, kToptBank = 0x1000,
                          kToptUrfir = 0x2000, kToptPresamp = 0x4000, kToptPredly = 0x8000, kToptItcpc = 0x10000,
                          kToptItfmt = 0x20000, kToptFironly = 0x100000;

// Tuner change flags (the last argument of the tuner entry).
inline constexpr int kTuneFreq = 0x1000000, kTuneDec = 0x2000000, kTuneGain = 0x4000000, kTuneLight = 0x8000000,
                     kTuneRate = 0x10000000, kTuneQuiet = 0x200;
inline constexpr uint32_t kTuneInner = 0x80000000u;

// GC4016 quad down-converter: global registers, page registers and pages.
inline constexpr uint32_t kGcGr = 0x0, kGcPage = 0x2, kGcChk = 0x3, kGcGs = 0x4, kGcSync = 0x5, kGcCb0 = 0x6,
                          kGcCb1 = 0x7;
inline constexpr uint32_t kGcCr = 0x10, kGcFs = 0x11, kGcNs = 0x12, kGcZp = 0x13, kGcDs = 0x14, kGcDb0 = 0x15,
                          kGcCsc = 0x17, kGcIq = 0x18, kGcCfir = 0x19, kGcPfir = 0x1A, kGcInp = 0x1B, kGcFgb0 = 0x1E;
inline constexpr uint32_t kGcPha = 0x10, kGcFreq = 0x12;  // NCO page
inline constexpr uint32_t kGcNmult = 0x11, kGcFsr = 0x13; // resampler control page
inline constexpr uint32_t kGcTag = 0x17;                  // output page
inline constexpr uint32_t kGcTaps = 0x10;                 // first tap register of a filter page
inline constexpr int kGcCtlPage = 14, kGcNcoPage = 12, kGcCfirPage = 0, kGcPfirPage = 4; // + 16 x channel
inline constexpr int kGcResCtlPage = 0x80, kGcRatioPage = 0x82, kGcResTapPage = 0x40, kGcResTapLast = 0x7E,
                     kGcOutPage = 0xC4;
inline constexpr int kGcChannels = 4;
// The card's output register of a GC4016 chip: chip address | this.
inline constexpr uint32_t kGcOutRegType4 = 0x30, kGcOutReg = 0x80;
// The PM memory word of a chip's output width (series 5): base | ((address >> 6) & 0xC).
inline constexpr uint32_t kGcPmWidthWord = 0x80000030u;
// Select bits of the eight GC4016 chips of a processor module, chips 1-8 of
// its register-address table in order; an address with several of them set
// reaches several chips at once.
inline constexpr uint32_t kGcPmChipSelects[8] = {0x100, 0x200, 0x1000, 0x2000, 0x400, 0x800, 0x4000, 0x8000};

// Where the oversampling of sides A and B goes besides the card word: PM
// memory words (series 5 with GC4016 chips) or IOC registers (older cards).
inline constexpr uint32_t kPmOvsrA = 0x80000010u, kPmOvsrB = 0x80000020u;
inline constexpr int kIocOvsrA = 0x43, kIocOvsrB = 0x83;
// HSP50016 tap count after a full programming.
inline constexpr int kHspTaps = 121;

// AD6620: RCF taps staged two a word at base 1 | kAd6620Taps1 (channel 1)
// or | kAd6620Taps2 (channel 2), 128 words each, so that a channel's taps
// never reach the queues at base 1 | 0x7F00; the loaded tap counts (low
// half channel 1, high half channel 2); chip registers of card command 16.
inline constexpr int kAd6620MaxTaps = 256;
inline constexpr uint32_t kAd6620Taps1 = 0x7E00, kAd6620Taps2 = 0x7E80, kAd6620Count = 0x7FFB;
inline constexpr uint32_t kAd6620Mode = 0x3FF, kAd6620Ntaps = 0x30C;

// GC4014 registers (channel registers on the page register kG4Pm selects).
inline constexpr uint32_t kG4Sm = 0x0, kG4Dm = 0x1, kG4Db0 = 0x2, kG4Sc = 0x4, kG4Cg = 0x5, kG4Of = 0x6, kG4Om = 0x7,
                          kG4Bc = 0x8, kG4Cfc = 0x9, kG4Cb0 = 0xA, kG4Tm = 0xC, kG4Pm = 0xD, kG4Stat = 0xE,
                          kG4Chk = 0xF, kG4Freq = 0x10, kG4Pha = 0x14, kG4Gain = 0x16, kG4Cc = 0x17, kG4Cs = 0x18;

// FPGA tuner cores: registers ORed into a core address (window | channel
// select << 16), the channel selects, the multi-channel option word, the
// control word's bits, and the signatures a tuner core may carry.
inline constexpr uint32_t kGfSys = 0x00, kGfDec = 0x04, kGfGain = 0x08, kGfRmon = 0x0C, kGfRatio = 0x10, kGfOvsr = 0x14,
                          kGfFreq = 0x18, kGfPoff = 0x1C, kGfCfir = 0x28, kGfPfir = 0x30, kGfResCtl = 0x38,
                          kGfResTaps = 0x3C;
// The side's pre-tuner core counts the samples it has taken in this
// register (read only; window of qub5tadrtbl[side] on the card's own bus).
inline constexpr uint32_t kGfSampleCount = 0x40;
inline constexpr uint32_t kGfChanShift = 16, kGfAllChans = 0x410000u, kGfStage1 = 0x420000u, kGfStage2 = 0x440000u,
                          kGfOptWord = 0x800000u, kGfWindowMask = 0xFF000000u;
inline constexpr uint32_t kGfEnable = 0x1, kGfModeN4t = 0x4, kGfModeStage2 = 0x08, kGfModeFir = 0x10,
                          kGfModeResamp = 0x40, kGfModeLut = 0x80;
inline constexpr int kGfInFmtShift = 8, kGfOutFmtShift = 12;
// Channel selects of one channel stay below this (0x40 up broadcast).
inline constexpr uint32_t kGfChanLimit = 0x40u;
// The option word of a tuner-bank port: register address bits.
inline constexpr uint32_t kGfBankOpt = 0x480000u;
// Bits of the multi-channel option word: second output pair (SWAP2), bank
// channels, bank first stage of a sub-port of its own, up-converter channels
// present; the stage's channel count from bit 16.
inline constexpr uint32_t kGfOptSwap2 = 0x20, kGfOptBank = 0x8, kGfOptBankSplit = 0xC, kGfOptDuc = 0x200;
inline constexpr int kGfOptChanShift = 16;
// Filter gain of the first stages of a GC4016 tuner bank.
inline constexpr double kGcBankStageGain = 1.095790183488;
inline constexpr uint32_t kSigQtfd = 0x44465451u, kSigNoop = 0x504F4F4Eu;
// Core windows of the card's own tuner cores by tuner port (entry 0: both).
inline constexpr uint32_t kCardCoreBoth = 0x30000000u, kCardCoreOdd = 0x40000000u, kCardCoreEven = 0x80000000u;
// Tuner option bit that swaps a core's input and output sample widths.
inline constexpr uint32_t kToptSwapBits = 0x200000;
// Characters of the card's FPGA design signature: 'Q' marks a QT tuner on
// a side, 'N' (fourth character) cores that decimate by 1 without the
// extended filters.
inline constexpr char kDsigQt = 'Q', kDsigNoSplit = 'N';

// Start and stop of tuner chips by the sequencer: the values of the GC4016
// global register (sync pulse, then run), the channel register (kGcDs) of a
// running, parked or stopped channel, the channel register kGcNs of a
// stopped channel (with DSYNC and without), the parked value of kGcNs with
// DSYNC, and the sync mask words; the GC4014 sync line register and values.
inline constexpr uint32_t kGcSyncPulse = 0x58, kGcSyncRun = 0x08;
inline constexpr uint32_t kGcChanRun = 0x22, kGcChanPark = 0x00, kGcChanOff = 0x77;
inline constexpr uint32_t kGcNsOffDsync = 0x72, kGcNsOff = 0x22, kGcNsParkDsync = 0x70, kGcNsPark = 0x00;
inline constexpr uint32_t kGcMaskAll = 0x1F, kGcMaskSync = 0x90, kGcMaskOne = 0x80;
inline constexpr uint32_t kG4SyncLine = 0x9;
inline constexpr uint32_t kG4SmOff = 3, kG4SyncOff = 0xFF, kG4SmOn = 1, kG4SyncOn = 0x55, kG4CsOn = 0x5F,
                          kG4CsOther = 0xF, kG4PageMask = 0xF0, kG4ChanPage = 4;
inline constexpr int kGcCtlPageStride = 16;

// Card type 12: the side word bit that starts its tuners with an odd chip
// channel, and the bits of the side word kept with it.
inline constexpr int32_t kCfgTunerStart12 = 0x10000, kCfgKeep12 = 0x0FFEFFFF;

// A two-channel tuner core behind one link port: the link channel's enable
// words lose bit 4 and get bit 6, and this card word (base 1) gets the value.
inline constexpr int32_t kLinkEnbOwn = 0x10, kLinkEnbPair = 0x40;
inline constexpr uint32_t kTunerPairWord = 0x7FED;
inline constexpr int32_t kTunerPairValue = 512;

// The port type of a core port, and the core register key a filter load of
// a core port clears.
inline constexpr int kCorePortType = 7;
inline constexpr int32_t kCoreFirKey = 4;

} // namespace qor::hw
