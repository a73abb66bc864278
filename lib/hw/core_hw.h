// FPGA cores: system registers of a core's register space, the words of the
// command queue that a push replays into them, and the waveform gain
// registers of a core window.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::hw {

// System registers (byte addresses within the core's register space).
inline constexpr int32_t kCoreCtl = 0x000;     // control word
inline constexpr int32_t kCoreScid = 0x05C;    // sub-core id of the following accesses
inline constexpr int32_t kCoreTopSize = 0x064; // entries of the top table level
inline constexpr int32_t kCoreTop = 0x100;     // parameter / result word 0 of the top level
inline constexpr int32_t kCoreSig = 0x7E0;     // core signature, then seven parameters
inline constexpr int32_t kCoreDebug = 0x800;   // first debug register
inline constexpr int32_t kCoreEnable = 0xFFC;  // enable byte
inline constexpr int32_t kCoreParams = 8;      // signature and parameters at kCoreSig + 4k
inline constexpr int32_t kCoreCyclo = 0x18;    // phase increment (FFT core: cyclic frequency)
// Multi-core bank registers of a CORE port's bank (MCORE register space).
inline constexpr int32_t kMcoreSigKey = 0x18007E0;

// Control word bits.
inline constexpr uint32_t kCtlRun = 0x1;
inline constexpr uint32_t kCtlLoad = 0x400000;  // load strobe
inline constexpr uint32_t kCtlReset = 0x800000; // reset strobe
inline constexpr int kCtlFmtShift = 8;          // input format code bits 8-11, output 12-15
inline constexpr int kCtlExtShift = 20;         // control extension
inline constexpr int kCtlResetPulses = 4;

// Access forms of a table replay address: bits 0-1.
inline constexpr int32_t kTabRead = 0, kTabPointer = 1, kTabData = 2, kTabBlock = 3;
inline constexpr int kTabLevelShift = 10; // level mask (1 << level) - 1 at bit 10
inline constexpr int kTabLevels = 8;      // levels 0-7
inline constexpr int kTabMaxPos = 255;    // positions of a level

// Command queue words: the tag in the top 12 bits.
inline constexpr uint32_t kQData = 0xA1000000u;  // + n data words follow
inline constexpr uint32_t kQPos = 0xA2000000u;   // + position in the current level
inline constexpr uint32_t kQSub = 0xA3000000u;   // + sub-core select (queued as data)
inline constexpr uint32_t kQBlock = 0xA4000000u; // + kind << 18 + count
inline constexpr uint32_t kQLevel = 0xA5000000u; // + entries of a new level
inline constexpr int kQTagShift = 20;
inline constexpr uint32_t kQBlockKind = 0xC0000u, kQBlockCount = 0x1FFFFu;
inline constexpr uint32_t kQKind16 = 0x40000u, kQKind8 = 0xC0000u;
inline constexpr int kQueueWords = 0x40000;       // queue capacity
inline constexpr uint32_t kBufMark = 0x12345678u; // word -2 of an array given to HW_loadBuf

// Core register forms of a module site's core: module register space.
inline constexpr uint32_t kCoreModuleForm = 0x130000u;

// Waveform output gain of a core window (channel 0 and channel 99).
inline constexpr uint32_t kAwgGain0 = 0x800004u, kAwgGain99 = 0x800008u;

// Longest core description text, with its zero.
inline constexpr size_t kCoreDescMax = 512;

// Platform signature of a tuner core ("TFDD").
inline constexpr uint32_t kSigTfdd = 0x44444654u;

// Multi-core stream registers of a core window (OR-ed with core_addr).
inline constexpr uint32_t kMcStreamOpts = 0x800000u;  // stream options
inline constexpr uint32_t kMcStreamReset = 0x410000u; // stream reset (write 0)
inline constexpr uint32_t kMcRate = 0x80000Cu;        // stream rate
inline constexpr uint32_t kMcUpsTaps = 0x800010u;     // upsampler tap port, one tap a write
inline constexpr uint32_t kMcFlags = 0x80001Cu;       // MCFLG flags
inline constexpr uint32_t kMcSig = 0x8007E0u;         // multi-core signature
inline constexpr uint32_t kMcClock = 0x8007FCu;       // core clock in MHz
// Upsampler of a multi-core stream: taps and their fixed-point scale.
inline constexpr int kUpsTaps = 32;
inline constexpr double kUpsTapScale = 512.0 * 32768.0;
// A multi-core signature holds "MC" (0x434D) in its high or low half.
inline constexpr uint32_t kMcSigHalf = 0x434Du;
// Stream options: one stream without DUC channels, and the
// bits of a stream with DUC channels (their count at bit 16).
inline constexpr uint32_t kStreamSingle = 0x10000u, kStreamFlagged = 0x40u;
inline constexpr uint32_t kStreamBulk = 0x8u, kStreamInTags = 0x100u, kStreamInSelect = 0x400100u,
                          kStreamOutTags = 0x200u, kStreamInput = 0x2000u, kStreamUps = 0x4000u, kStreamMcfb = 0x8000u;
inline constexpr int kStreamDucShift = 16;
// Control word mode bits of a port's core: output direction, no named core,
// FFT bank sub-port 3, half-band FIR.
inline constexpr uint32_t kCoreCtlOutput = 0x2u, kCoreCtlUnnamed = 0x4u, kCoreCtlFftSub3 = 0x8u,
                          kCoreCtlHalfBand = 0x800u;
// Core-mode word of the handle while the peak picker behind an FFT core is
// set up (ORed into its core addresses).
inline constexpr uint32_t kCoreModePeak = 0x10000u;
// Core system registers of a port's core beyond control and phase.
inline constexpr int32_t kCoreDec = 0x04, kCoreGain = 0x08, kCoreRate = 0x0C, kCoreResStep = 0x10, kCoreFrame = 0x14,
                         kCoreFlags = 0x1C, kCoreWindow = 0x20, kCoreOutSize = 0x24, kCoreNmax = 0x28, kCoreOne = 0x2C;

} // namespace qor::hw
