// Module framework hardware words: the soft-processor memory window of a
// module (state block, command block exchange words), the command-block
// opcodes, the part window, the module register paths and the words the
// detection of the newer modules reads.
#pragma once

#include <cstdint>

namespace qor::hw {

// Soft-processor memory window (module addresses).
inline constexpr uint32_t kIomState = 0xFD000000u;     // state block, word i at + 4 i
inline constexpr uint32_t kIomCtl = 0xFD000400u;       // control word: tag, status
inline constexpr uint32_t kIomCheck = 0xFD000404u;     // check word
inline constexpr uint32_t kIomResult = 0xFD000408u;    // result word of a read or CRC
inline constexpr uint32_t kIomCmdArea = 0xFD000410u;   // queued command words
inline constexpr uint32_t kIomHeartbeat = 0xFD00FFFCu; // module processor heartbeat
inline constexpr uint32_t kIomWindowTop = 0xFD;        // top byte of a window address

// The control word: tag in bits 20-31, signed status in bits 0-15.
inline constexpr uint32_t kIomTag = 0x5A700000u;
inline constexpr uint32_t kIomTagMask = 0xFFF00000u;

// Command block: 250 words; the flush thresholds of the queueing calls.
inline constexpr int kIomCmdWords = 250;
inline constexpr int kIomCmdBytes = kIomCmdWords * 4;
inline constexpr int kIomFlushWrite = 246; // iom_wr and queued part commands
inline constexpr int kIomFlushDelay = 248; // iom_dly and the raw part stream
inline constexpr int kIomSends = 4;        // sends of one block
inline constexpr int kIomPolls = 1000;     // 1 ms polls of one block
inline constexpr int kIomPollUs = 1000;

// Command-block opcodes (bits 0-3 of a command word).
enum IomOp : uint32_t {
  kOpRead = 1,
  kOpWrite = 2,
  kOpByteWrite = 3,
  kOpRepeat = 4,
  kOpDelay = 5,
  kOpWaitValue = 6,
  kOpMessage = 7,
  kOpCrc = 8,
  kOpPart = 0xB,
};
inline constexpr uint32_t kOpByteWriteLimit = 0x10000u; // opcode 3 addresses below this
inline constexpr uint32_t kRepeatMax = 15;              // count field of a repeated write

// State block: at most 255 words; the length byte of word 0.
inline constexpr int kStateMaxWords = 255;
inline constexpr int kStateMaxBytes = kStateMaxWords * 4;
inline constexpr int kStateTruncWarn = 1016; // sizes above print the truncation message
inline constexpr uint32_t kStateFresh = 0xFFFFFF00u;
// Bridge registers keeping the state block's checksum word per port: + 4 port.
inline constexpr int32_t kRegStateSumBase = 0x1EC;

// Part window: part p at p * 256 (data word) and + 4 (control word).
inline constexpr uint32_t kPartStride = 256;
inline constexpr uint32_t kPartCtl = 4;
inline constexpr uint32_t kPartBusy = 0x8000u;
inline constexpr uint32_t kPartLoadMask = 0x2FFFu; // operation 2, argument 0xFFF: load the mask
inline constexpr int kPartWaitReads = 5000;

// pavik clock status byte and its locked range.
inline constexpr uint32_t kPavikClkStat = 0x2000u;
inline constexpr int kPavikClkLo = 86, kPavikClkHi = 111;

// Module registers of older cards: a bit stream through an I/O controller register.
inline constexpr uint32_t kIocModStream1 = 0x46, kIocModStream2 = 0x86;
inline constexpr uint32_t kModBitStart = 1, kModBitClock = 9, kModBitOne = 0x10, kModBitLatch = 0x19, kModBitEnd = 0x10;

// Detection of the newer modules: JTAG instructions and answers.
inline constexpr int kIrDr2dProbe = 0x3FC59;
inline constexpr int kIrModIdcode = 0x3FC9;
inline constexpr int kIrModUsercode = 0x3FC07;
inline constexpr int kIrModSample = 0x3FC05;
inline constexpr uint32_t kDr2dAnswer = 0x010020DDu;
inline constexpr uint32_t kUserMarker = 0x4756u;                                  // upper half of a marked USERCODE
inline constexpr uint32_t kModWordSite1 = 0x1000000u, kModWordSite2 = 0x2000000u; // card command 2

} // namespace qor::hw

namespace qor::hw {

// pavik state block: the bytes the key reads take, and the clock status key.
inline constexpr int kPavikGainByte = 26, kPavikOptsByte = 29;
inline constexpr int kPavikClkKey = 163;

} // namespace qor::hw

namespace qor::hw {

// The register the key reads of TGSXD modules after revision 1 all take.
inline constexpr int32_t kTgsStatusReg = 0x40000;

} // namespace qor::hw

namespace qor::hw {

// Class codes that the detection of the newer modules gives, beside those of modclass.h.
enum DetectedClass : int {
  kDr2d = -8,
  kD2a = 3,
  kD2pse = 9,
  kEs2d = -25,
  kD2es = 25,
  kUflzxd = -28,
  kFlzrxd = -19,
};
// qub_wfifo: wait until the card has taken every word.
inline constexpr int kFifoWaitTaken = 0x2000000;

} // namespace qor::hw

namespace qor::hw {

// Module enables and the status word of the health record.
inline constexpr uint32_t kHandleNoModules = 0x80u; // handle flags: leave the modules alone
inline constexpr int32_t kCardStatusWord = 0x7FFC;  // card status word of a site: base | this, + site
inline constexpr int32_t kIocStatusFlags = 1024;    // IOC register of the controller's status bits
inline constexpr int kStatusSiteShift = 8;          // first site's field; 4 bits per site
inline constexpr int kStatusNoSession = 254;        // D2RF: no command-module session
inline constexpr int kStatusNoLock = 255;           // D2RF: module lock failed; corvil: no state block
// Command-module parts the D2RF status reads: the query part and the command core.
inline constexpr int kD2rfStatusPart = 1;
inline constexpr int kCmdCorePart = 28;
// Parts of the newer modules that the enables drive.
inline constexpr int kPartMain = 0;                                                  // part 0: the data path control
inline constexpr int kBelmirPins = 2;                                                // DAC pin word
inline constexpr int kBelmirLink = 15;                                               // output link
inline constexpr int kBelmirSys = 18;                                                // system register
inline constexpr int kBelmirSysWord = 1, kBelmirOptsWord = 10, kBelmirQdrxByte = 52; // state block
inline constexpr uint32_t kBelmirMutePin = 2;
inline constexpr uint32_t kBelmirOptMute = 0x200u;
inline constexpr int32_t kCorvilOn = 4;
inline constexpr int32_t kSelvikOn = 3, kSelvikOff = 1;
// SDDS module control writes to module register 0.
inline constexpr int32_t kSddsCtlReg = 0;
inline constexpr int32_t kSddsReset = 0x1000, kSddsRun = 0xC000, kSddsInputSync = 0x44AF, kSddsSyncArg = 32;
inline constexpr int kSddsSyncWaitUs = 10000;
// Class magnitudes the enables act on, beside those of modclass.h.
inline constexpr int kMagD2pse = 9, kMagUdp = 12, kMagNf = 16, kMagCdr = 17, kMagFlzr = 19, kMagEs = 25, kMagUflz = 28,
                     kMagQsfp = 33;

} // namespace qor::hw

namespace qor::hw {

// The I/O controller's packing sequence of a module port: register blocks,
// registers relative to a block, and the words they take.
inline constexpr int kSeqBase1 = 0x40, kSeqBase2 = 0x80, kSeqBoth = 0xC0;
inline constexpr int kSeqIncr = 0x13;                            // rate units, packet block, minimum increment
inline constexpr int kSeqWordsReg = 0x14;                        // the 16 sequence words, last first
inline constexpr int kSeqSwap = 0x15;                            // swap code
inline constexpr int kSeqEmt = 0x16;                             // EMT word
inline constexpr int kSeqSwapBoth1 = 0x55, kSeqSwapBoth2 = 0x95; // swap codes of a two-port block
inline constexpr uint32_t kSeqSwapBothCode = 15;
inline constexpr int kSeqWords = 16;
inline constexpr int kSeqRateUnit = 390625; // Hz per rate unit
inline constexpr int kSeqEmtDefault = 0x4400;
inline constexpr int kSeqNoBoth = 0x40000;   // set-up flags: mcfg bit 21 does not select both ports
inline constexpr int kTcSdn = 3, kTcDtl = 5; // time-code modes of the serial packings

} // namespace qor::hw

namespace qor::hw {

// Module identification: the JTAG words of the older module FPGAs, the
// probe of card type 9 and the status word of card type 6.
inline constexpr uint32_t kIdPreset = 0x5A71Du;      // word preset before the IDCODE shift; also the tag user code
inline constexpr uint32_t kIdCodeMask = 0x0FFFFFFFu; // the IDCODE without its version nibble
inline constexpr int kIrSp6User = 0x3FC8;            // user code of the older module FPGAs
inline constexpr uint32_t kIdRfxd = 0x1C22093u, kIdPavik = 0x4008093u, kIdQuenta = 0x4011093u, kIdSp6 = 0x401D093u,
                          kIdGps = 0x4000093u, kIdDiode = 0x5044093u;
inline constexpr int32_t kModDesignWord = 0x7F00;    // module word whose top byte is the design id
inline constexpr uint32_t kBscanSigMask = 0xFFFFFFu; // signature bits of boundary-scan word 0
inline constexpr uint32_t kBscanSelMask = 0x104900u;
inline constexpr uint32_t kBscanSigD2rf = 0x7DB7DBu, kBscanSelD2rf = 0x100100u;
inline constexpr uint32_t kBscanSigCorvil = 0x6FFFDBu, kBscanSelCorvil = 0x4900u;
// Design ids of the older module FPGAs.
inline constexpr int kDsgBelmir1 = 139, kDsgBelmir2 = 155, kDsgBelmir3 = 171, kDsgCorvil1 = 167, kDsgCorvil2 = 173,
                     kDsgD2rf = 174, kDsgQuenta = 175;
// Card type 9: the module behind the part bridge (part 0).
inline constexpr int32_t kQ9Probe = 0x830000, kQ9ModuleId = 0x10001;
inline constexpr uint32_t kQ9ProbeAnswer = 0x12345678u;
inline constexpr int32_t kQ9ProbeReset = 0x8040;
inline constexpr uint32_t kQ9IdMask = 0xFFFFFFu;
inline constexpr uint32_t kQ9IdAxd = 0x5A7001u, kQ9IdQsfp = 0x5A7002u;
inline constexpr int kPartOpReset = 0; // part bridge operation of the probe reset
// Card type 6: the controller's module status word on node 0.
inline constexpr int32_t kT6StatusAddr = 0x200000, kT6RiosAddr = 0x200004;
inline constexpr uint32_t kT6StatusAsk = 0x22FFu;
inline constexpr int kT6StatusWaitUs = 10000;
inline constexpr int kMsgNodeRead = 1, kMsgNodeWrite = 2;

// Class codes identification gives, beside those of modclass.h.
enum IdentClass : int {
  kMsasxd = -21,
  kDxmsas = 21,
  kDsfpxd = -22,
  kDxdsfp = 22,
  kSfpxd = -23,
  kSfppxd = -24,
  kDxsfpp = 24,
  kDiode = 30,
  kQsfpxd = -33,
  kUkebxd = -34,
};

} // namespace qor::hw

namespace qor::hw {

// Module firmware reload: the words the reload writes and reads.
inline constexpr uint32_t kSddsRev6Id = 0x28120DDu;   // IDCODE of SDDS modules built as revision 6
inline constexpr int32_t kTgPhyReady = 0x20000;       // 10 GbE SDDS, site 2: PHY-ready register
inline constexpr uint32_t kTgPhyLoaded = 0xFFFFFFFFu; // ... after a good PHY load
inline constexpr int32_t kTgVitaClear = 0x10040, kTgVitaClearEnd = 0x1007F; // 10 GbE VITA-49, site 1
// Card controller's module control word of series-5 cards.
inline constexpr uint32_t kCtlDiode = 0x77EE4411u, kCtlRev15 = 0x66FF0000u, kCtlOther = 0xFDED0000u;
inline constexpr int kCtlRev15Card = 15; // card revision of kCtlRev15
inline constexpr int kTrxPolShift = 16;  // TRXPOL's place in the control word
inline constexpr int32_t kRiosDefault = 0x3311;
// Type-6 module control bits of site 1 by class; site 2's are these shifted by a nibble.
inline constexpr uint32_t kT6BitsMsas = 0x0900020Fu, kT6BitsDsfp = 0x03030503u, kT6BitsSfp = 0x01010401u,
                          kT6BitsSfpp = 0x0F0F060Fu;
inline constexpr int kT6Site2Shift = 4;
// Link tests of the module sites after the reload (node = site + 2): the
// optical link's test_memory mode, then the module link (iom_link_test).
inline constexpr int kLinkTestOut = 13, kSiteNodeBase = 2;
// D2RF reset pulse: command-module type, part 0 register 0 value, pulse width.
inline constexpr int kD2rfModuleType = 2, kD2rfPulseOn = 5, kD2rfPulseUs = 500;
inline constexpr int32_t kD2rfPulseMask = 0xFF;
inline constexpr int kCmdOpRegWrite = 2;                        // command-module part operation: register write
inline constexpr int kCmdOpValueWrite = 0, kCmdOpValueRead = 1; // and the part's value
// D2RF RF keys in a command-module session: the transmit part (21), read
// first and raised around the driver call; sub-unit 1 of part 10, raised and
// then given the transmit part's value; RFOPTS's option part (23) and its
// values with and without option bit 0x200.
inline constexpr int kD2rfTxPart = 21, kD2rfRunPart = 10, kD2rfRunSub = 1, kD2rfOptsPart = 23;
inline constexpr int32_t kD2rfOptsBit = 0x200, kD2rfOptsWith = 2, kD2rfOptsWithout = 6;

// Module port set-up: I/O controller registers of a site (site 2 at + 64),
// and the fields of the module configuration word (Mcfg).
inline constexpr int kIocClkDelay = 56; // clock edge and delay code, older cards
inline constexpr int kIocSkew = 70;     // clock skew steps (site 2: 134)
inline constexpr int kIocPretrig = 81;  // pre-trigger / pre-delay (site 2: 145)
inline constexpr int kIocDcm = 82;      // DCM or clock delay (site 2: 146)
inline constexpr int kIocSiteStep = 64;
inline constexpr int32_t kSkewUp = 6, kSkewDown = 2;
inline constexpr int32_t kDelayQuery = 0x40, kDelaySite1 = 0x10, kDelaySite2 = 0x20, kDelayFlag = 8;

inline constexpr uint32_t kMcfgEnable = 1u << 0;
inline constexpr uint32_t kMcfgSeq = 1u << 1;     // sequencer mode: DMA
inline constexpr uint32_t kMcfgSeqOnly = 1u << 2; // sequencer only, port below 9
inline constexpr uint32_t kMcfgSeqOld = 1u << 3;  // sequencer only, older cards
inline constexpr uint32_t kMcfgOut = 0x30, kMcfgA2d = 0xE0, kMcfgA2dMod = 0x60, kMcfgT2d = 0xC0, kMcfgIoc = 0x20;
inline constexpr uint32_t kMcfg8 = 0x100, kMcfg1 = 0x200, kMcfg4 = 0x300;
inline constexpr uint32_t kMcfgLinkBoth = 0x400, kMcfgLinkA = 0xC00, kMcfgLinkB = 0x800;
inline constexpr uint32_t kMcfgUp12 = 0x800;
inline constexpr uint32_t kMcfgPack = 1u << 12;
inline constexpr uint32_t kMcfgUopt = 1u << 13;
inline constexpr uint32_t kMcfgClkInv = 1u << 14;
inline constexpr uint32_t kMcfgA2dRev1 = 1u << 15;
inline constexpr int kMcfgFlagCopyShift = 16;      // bits 16-19 from flag bits 20-23
inline constexpr uint32_t kMcfgComplex = 1u << 20; // complex samples or dual link
inline constexpr uint32_t kMcfgBoth = 1u << 21;    // both-sites mode (with bit 29)
inline constexpr uint32_t kMcfg48 = 1u << 22;      // 48-bit link transfers
inline constexpr uint32_t kMcfgCross = 1u << 23;
inline constexpr uint32_t kMcfgOneBitS5 = 1u << 26;
inline constexpr uint32_t kMcfgClkMod = 1u << 27;
inline constexpr uint32_t kMcfgSite2Too = 1u << 28;
inline constexpr uint32_t kMcfgSite2 = 1u << 29;
inline constexpr uint32_t kMcfgBmux = 1u << 31;
inline constexpr uint32_t kMcfgSeqType2 = 0x8000000, kMcfgSeqType3 = 0x4000000;
inline constexpr int kMcfgSiteShift = 28;
// Card status word bits of a site: set up, and the two bits that stop card command 7.
inline constexpr int32_t kStatusSetUp = 1, kStatusStarted = 0xC;
inline constexpr int32_t kReleaseIn = 0xC; // Mcfg bits a released input keeps

} // namespace qor::hw
