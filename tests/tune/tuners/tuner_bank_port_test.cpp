// TBANK ports end to end on a series-5 card: the port dispatcher sets up a
// tuner bank of PM 1, whose two FPGA tuner cores (windows 0x40000000 and
// 0x80000000, eight channels each) hold the stages; the bank record is read
// back from the PM's memory and the cores' channels from the simulated
// cores; then the channel is mapped, reset, started and stopped.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "os/clock.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/qtsim.h"
#include "platform/sim/pm/tunersim.h"
#include "tune/tuners/tuner_fixture.h"
#include "support/capture.h"

using qor::test::Capture;
using namespace qor::datapath;

namespace {

constexpr uint32_t kW3 = 0x40000000, kW4 = 0x80000000;
constexpr int kChans = 8;

class BankPort : public tunertest::TunerCard {
protected:
  // Card devno in bank mode fttm; the library counts four channels a core
  // (NBANK=4), the simulated cores have eight. Writes to the PM are logged.
  void open(int devno, int fttm) {
    qor::sim::TunerCoreDesc core;
    core.clock_mhz = 200;
    core.o = 1;
    core.mdw = 12;
    open_pm_cores(core, {kW3, kW4}, ",NBANK=4,FTTM=" + std::to_string(fttm), devno, kChans);
    if (HasFatalFailure()) return;
    log = qor::sim::log_pm_writes(*bus, chain);
  }
  // A host ring of `bytes` registered with the platform.
  MAPSTRUCT ring(size_t bytes) {
    mem.assign(bytes + 64, 0xEE);
    const auto addr = reinterpret_cast<uintptr_t>(mem.data());
    const size_t skew = (64 - addr % 64) % 64;
    MAPSTRUCT map{};
    map.bytes = bytes;
    map.vaddr = mem.data() + skew;
    map.paddr = sim.register_memory(std::span<uint8_t>(mem.data() + skew, bytes));
    return map;
  }
  void close() {
    Capture quiet;
    qub_close(h.get());
    h = fresh();
  }
  std::vector<int32_t> record(uint32_t at = 1152) { return qor::sim::pm_words(bus->space(chain), at, 90); }
  const uint32_t chain = qor::sim::pm_chain_code(6, 0);
  std::shared_ptr<qor::sim::CoreRegLog> log;
  std::vector<uint8_t> mem;
};

// A register of a tuner core channel, and its value.
struct Reg {
  uint32_t window;
  int chan;
  uint32_t reg, value;
};

// One TBANK port per bank mode, sub-port 1 of PM 1 (port 11), 16 bits at
// 100 MHz, centre 0.25, gain 0; the tuner clock is 100 MHz. Values worked
// out by hand:
// - NCO words: -(2 + f) x 2^31, low 32 bits; 0.25 gives 0xE0000000 and
//   each 2^-8 above it 0x800000 less.
// - Decimation words: 64 gives 64 << 16 | 31 (CIC 32); 16 gives 16 << 16 | 7.
// - Control words: 16-bit formats, FIR mode 0x10, run bit 1 on bank ports,
//   0x08 on the second stage.
// - Speed: (100 MHz / D1) x N1 x 1.2 (x 2.5 with stages) over 6.25 MHz units.
struct Mode {
  int fttm;
  double spacing;
  int dec;
  std::vector<std::pair<int, int32_t>> words;     // bank record words
  std::vector<Reg> regs;                          // tuner core channels
  std::vector<std::pair<uint32_t, uint32_t>> fft; // last words of the FFT core
};

const Mode kModes[] = {
    // FTTM 0: the FFT channeliser of port 13 (window 0x40000000), 8
    // channels (2 cores x 4): D1 16, speed 100 / 16 x 8 x 1.2 = 60 MHz: 10;
    // pipe 2^20 (0x10000000 / (8 / 8) allows it); the last stage carries
    // 8 frames. FFT: N1 halved less 1 = 3, size word 15 | 4 << 16,
    // frequency (-0.25 - 1/16) x 2^31 then -0.25 x 2^31, gain 0.5 x 2^31,
    // run bit.
    {0,
     1.0 / 256,
     16,
     {{0, -1}, {6, 16}, {7, 10}, {24, 1}, {25, 1}, {26, 16}, {28, 8 * 16384}, {35, 0x100000}},
     {},
     {{kW3 | 0x04, 3}, {kW3 | 0x14, 0x4000F}, {kW3 | 0x18, 0xE0000000}, {kW3 | 0x10, 0x40000000}, {kW3, 1}}},
    // FTTM 1: one stage of N1 = min(2 x 4, 8) = 8 channels, D1 = 64, speed
    // 15 MHz: 3. The full programming reaches every channel of the first
    // core; the frequency walk tunes channels 0-3 (8 / 2 for sub-port 1)
    // to 0.25 + k / 256; option word 8 | (8 / 2) << 16.
    {1,
     1.0 / 256,
     64,
     {{0, 1}, {6, 16}, {7, 3}, {24, 8}, {25, 8}, {26, 64}, {28, 16384}, {29, 16384}},
     {{kW3, 0, 0x18, 0xE0000000},
      {kW3, 1, 0x18, 0xDF800000},
      {kW3, 2, 0x18, 0xDF000000},
      {kW3, 3, 0x18, 0xDE800000},
      {kW3, 4, 0x18, 0xE0000000},
      {kW3, 0, 0x00, 0x11},
      {kW3, 7, 0x00, 0x11},
      {kW3, 0, 0x04, 0x0040001F},
      {kW3, 7, 0x04, 0x0040001F},
      {kW3, 0, 0x08, 0x1E8000},
      {kW3, 0x80, 0, 4u << 16 | 8},
      {kW4, 0, 0x00, 0}},
     {}},
    // FTTM 2, dec 1024, 16 channels, spacing 2^-8: D2 16, D1 64; N2 =
    // int((0.9 / 64 - 1 / 1024) x 256 + 1) = 4, N1 = 15 / 4 + 1 = 4; bank
    // offset 1.5 / 256; stage-1 phinc (1 - 3 x 64 / 256) x 2^30 = 0x10000000,
    // dphinc 64 / 256 x 2^31 = 0x20000000. Stage 0: Xfer 0x4000 x 2 x 16 +
    // (16 + 16) << 10, Cons 0x80000, Prod 0x8000, pipe 2^21 (log 9);
    // stage 1: N 16, pipe 2^18 at 4 x 2^21, Xfer and Cons the frame.
    // First stage: the even channels (select 0x42); the walk tunes
    // channels 0 and 2 (N1 / 2) to 0.25 + 1.5 / 256 and 0.25 + 5.5 / 256,
    // 0x20C00000 and 0x22C00000 negated. Option word 12 | 4 << 16.
    // Second stage (second core): every channel at D2 16, tuned to 0,
    // option word 8 | N2 << 16.
    {2,
     1.0 / 256,
     1024,
     {{0, 2},        {7, 3},       {24, 4}, {25, 4},        {26, 64},      {27, 4},          {28, 0x88000},
      {29, 0x80000}, {30, 0x8000}, {33, 9}, {35, 0x200000}, {44, 4},       {45, 16},         {46, 16},
      {48, 16384},   {49, 16384},  {53, 6}, {54, 0x800000}, {55, 0x40000}, {58, 0x10000000}, {59, 0x20000000}},
     {{kW3, 0, 0x18, 0xDF400000},
      {kW3, 2, 0x18, 0xDD400000},
      {kW3, 4, 0x18, 0xE0000000},
      {kW3, 1, 0x18, 0},
      {kW3, 0, 0x00, 0x11},
      {kW3, 1, 0x00, 0},
      {kW3, 1, 0x04, 0x0040001F},
      {kW3, 0, 0x08, 0x1E8000},
      {kW3, 0x80, 0, 4u << 16 | 12},
      {kW4, 0, 0x00, 0x19},
      {kW4, 7, 0x00, 0x19},
      {kW4, 3, 0x04, 0x00100007},
      {kW4, 3, 0x08, 0x148000},
      {kW4, 3, 0x18, 0},
      {kW4, 0x80, 0, 4u << 16 | 8}},
     {}},
    // FTTM 3, dec 16384, 64 channels, spacing 2^-10: D2 = D3 = 16, D1 64;
    // N2 = N3 = 4, N1 = 63 / 16 + 1 = 4; bank offset 1.5 x 4 / 1024 +
    // 1.5 / 1024 = 7.5 / 1024; stage-1 phinc (1 - 3 x 64 x 4 / 1024) x 2^30
    // = 0x10000000, dphinc 64 x 4 / 1024 x 2^31 = 0x20000000; stage 1's N
    // becomes N1 x N2 = 16; stage 2: M 4, N 64, Dec 16, pipe 2^16.
    // The walk tunes channels 0 and 2 to 0.25 + 7.5 / 1024 and + 23.5 /
    // 1024 (0x20F00000 and 0x22F00000 negated).
    {3,
     1.0 / 1024,
     16384,
     {{0, 3},
      {7, 3},
      {24, 4},
      {25, 4},
      {26, 64},
      {44, 4},
      {45, 16},
      {46, 16},
      {58, 0x10000000},
      {59, 0x20000000},
      {64, 4},
      {65, 64},
      {66, 16},
      {67, 4},
      {68, 16384},
      {69, 16384},
      {75, 0x10000}},
     {{kW3, 0, 0x18, 0xDF100000},
      {kW3, 2, 0x18, 0xDD100000},
      {kW3, 0, 0x00, 0x11},
      {kW3, 3, 0x00, 0},
      {kW3, 0x80, 0, 4u << 16 | 12},
      {kW4, 5, 0x00, 0x19},
      {kW4, 5, 0x04, 0x00100007},
      {kW4, 0x80, 0, 4u << 16 | 8}},
     {}},
};

// The value a core register holds (channel 0x80: the option word).
uint32_t held(const qor::sim::TunerCores& c, const Reg& r) {
  return r.chan == 0x80 ? c.option(r.window, r.reg) : c.reg(r.window, r.chan, r.reg);
}

TEST_F(BankPort, EachModeSetsUpStartsAndStops) {
  int devno = 0;
  for (const Mode& m : kModes) {
    SCOPED_TRACE("FTTM " + std::to_string(m.fttm));
    open(devno++, m.fttm);
    if (HasFatalFailure()) return;
    ASSERT_EQ(qub_setkeyd(h.get(), 0, KEY_DFREQ, m.spacing), 1);
    std::string out;
    int ch;
    {
      Capture c;
      ch = qub_ioport(h.get(), PT_TBANK, 11, -1, -1, 16, 100000000, 0.25, m.dec, 0, 0);
      out = c.text();
    }
    // Series 5: channel 2 x PM + 1 + 6.
    ASSERT_EQ(ch, 9) << out;
    const int32_t* b = h->dmac[ch - 1];
    EXPECT_EQ(b[Type], PT_TBANK);
    EXPECT_EQ(b[Port], 11);
    EXPECT_EQ(b[Dec], m.dec);
    // The record: three words shared by every mode, then the mode's own.
    auto rec = record();
    EXPECT_EQ(rec[3], -1);
    EXPECT_EQ(rec[4], -1);
    EXPECT_EQ(rec[6], 16);
    for (const auto& [i, v] : m.words) EXPECT_EQ(rec[size_t(i)], v) << "word " << i;
    for (const Reg& r : m.regs)
      EXPECT_EQ(held(*cores, r), r.value) << std::hex << r.window << " " << r.chan << " " << r.reg;
    for (const auto& [a, v] : m.fft) EXPECT_EQ(log->last(a).value_or(0xDEAD), v) << std::hex << a;

    // Map a ring, reset: the set-up runs again and writes the record anew.
    for (int i = 0; i < 90; ++i) bus->space(chain)[1152 + 4 * uint32_t(i)] = 0;
    MAPSTRUCT map = ring(0x10000);
    {
      Capture quiet;
      ASSERT_GE(qub_dmasetup(h.get(), ch, -1, &map, -1, 0), 1);
      ASSERT_EQ(qub_dmafunc(h.get(), ch, -8), 0);
    }
    rec = record();
    for (const auto& [i, v] : m.words) EXPECT_EQ(rec[size_t(i)], v) << "word " << i << " after the reset";
    // Start: the card's data reaches the ring (the simulated card's ramp,
    // one count a word).
    {
      Capture quiet;
      ASSERT_EQ(qub_dmafunc(h.get(), ch, -2), 0);
    }
    std::vector<uint32_t> buf(0x1000 / 4);
    ASSERT_EQ(qub_dmaxfer(h.get(), ch, buf.data(), 0x1000, 0), 0x1000);
    for (size_t k = 1; k < buf.size(); ++k) ASSERT_EQ(buf[k], buf[0] + uint32_t(k)) << "word " << k;
    // Stop: the index stands still from then on.
    {
      Capture quiet;
      ASSERT_EQ(qub_dmafunc(h.get(), ch, 0), 0);
    }
    const int at = qub_dmafunc(h.get(), ch, -4);
    qor::clock().sleep_us(100000);
    EXPECT_EQ(qub_dmafunc(h.get(), ch, -4), at);
    close();
    sim.unregister_memory(map.paddr);
  }
}

} // namespace
