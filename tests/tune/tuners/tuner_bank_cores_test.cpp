// Tuner-bank channels on the FPGA tuner cores of a processor module: the
// first stage in the core of window 0x40000000, the second in the core of
// window 0x80000000 (eight channels each). What each channel holds is read
// back from the simulated cores after one call of the core programmer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/pm/tunersim.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/tuner_fixture.h"
#include "tune/tuners/tuners.h"
#include "support/capture.h"

using qor::test::Capture;

namespace {

constexpr uint32_t kW3 = 0x40000000, kW4 = 0x80000000;
constexpr uint32_t kSys = 0x00, kDec = 0x04, kGain = 0x08, kOvsr = 0x14, kFreq = 0x18, kCfir = 0x28, kPfir = 0x30;
constexpr int kChans = 8;

class BankCores : public tunertest::TunerCard {
protected:
  // A series-5 card with PM 1 whose two tuner cores (mode o, nps paths)
  // hold the bank; the bank's factors set by hand (N1 4, N2 8, D1 64, D2 16).
  // Each call adds a further card and opens it in a fresh handle.
  void open(uint32_t o = 1, uint32_t nps = 0, const std::string& extra = "") {
    const int devno = next_card();
    qor::sim::TunerCoreDesc core;
    core.clock_mhz = 200;
    core.o = o;
    core.mdw = 12;
    core.nps = nps;
    open_pm_cores(core, {kW3, kW4}, extra, devno, kChans);
    if (HasFatalFailure()) return;
    h->topts |= 0x1000; // tuner bank in use
    h->chns = 32;
    qor::tune::TunerBank* b = qor::tune::tuner_bank_state(h.get());
    ASSERT_NE(b, nullptr);
    b->d1 = 64;
    b->d2 = 16;
    b->d3 = 1;
    b->n1 = 4;
    b->n2 = 8;
    b->n3 = 1;
    b->offset = 0.125;
  }
  int tune(int port, int dec, double f, int flags, std::string* out = nullptr) {
    Capture c;
    const int r = qub_tuner_gcfpga(h.get(), port, 16, 100000000, dec, 0, f, flags);
    if (out) *out = c.text();
    return r;
  }
  // Register r of every channel of the core at window w.
  std::vector<uint32_t> all(uint32_t w, uint32_t r) {
    std::vector<uint32_t> v;
    for (int ch = 0; ch < kChans; ++ch) v.push_back(cores->reg(w, ch, r));
    return v;
  }
  // Presets register r of every channel of both cores to x.
  void preset(uint32_t r, uint32_t x) {
    for (uint32_t w : {kW3, kW4})
      for (int ch = 0; ch < kChans; ++ch) cores->access(w | uint32_t(ch) << 16 | r, true, x);
    cores->clear_writes();
  }
};

using V = std::vector<uint32_t>;

// x on the even (first group) or odd (second group) channels, 0 elsewhere.
V evens(uint32_t x) { return V{x, 0, x, 0, x, 0, x, 0}; }
V odds(uint32_t x) { return V{0, x, 0, x, 0, x, 0, x}; }

// Full programming (index -1) of a sub-port, one case per bank mode.
TEST_F(BankCores, FullProgrammingOfEachMode) {
  // Worked by hand. Decimation 64: CIC 32, word 64 << 16 | 31 = 0x0040001F;
  // gain 0 at R 32: coarse 30, fine 1.0 = 0x1E8000. Decimation 16: CIC 8,
  // word 0x00100007; gain 0 at R 8: w = 15, coarse 20 = 0x148000.
  // Frequency 0.25 = NCO word 0xE0000000 (no bank offset on a full call).
  // Control word: 16-bit formats (0), FIR mode 0x10, 0x08 on the second
  // stage of two or more, run bit 1 on every bank port.
  // Option word (at window | 0xC80000): 8, or 12 for the first stage of
  // sub-ports 1 and 2 with FTTM above 1, | N << 16 with N = N1 / 2 (FTTM
  // below 2), N1 (first stage) or N2 (second stage, an inner call).
  struct Case {
    const char* what;
    int fttm, port, dec, flags;
    uint32_t window;
    V sys, dec_words, freq, gain;
    uint32_t option;
  } cases[] = {
      // FTTM 0: sub-port 2 on its own core, every channel, the decimation
      // asked; N = 4 / 2.
      {"fttm0 sub-port 2", 0, 12, 64, 0, kW4, V(8, 0x11), V(8, 0x0040001F), V(8, 0xE0000000), V(8, 0x1E8000),
       2u << 16 | 8},
      // FTTM 1: sub-port 1 on the first core, every channel.
      {"fttm1 sub-port 1", 1, 11, 64, 0, kW3, V(8, 0x11), V(8, 0x0040001F), V(8, 0xE0000000), V(8, 0x1E8000),
       2u << 16 | 8},
      // FTTM 2, sub-port 1: the even channels of the first stage get the
      // channel registers (select 0x42), D1 = 64 whatever the decimation
      // asked; the decimation goes to every channel of the bank one by one.
      {"fttm2 sub-port 1", 2, 11, 1024, 0, kW3, evens(0x11), V(8, 0x0040001F), evens(0xE0000000), evens(0x1E8000),
       4u << 16 | 12},
      // FTTM 2, sub-port 2: the odd channels (select 0x44).
      {"fttm2 sub-port 2", 2, 12, 1024, 0, kW3, odds(0x11), V(8, 0x0040001F), odds(0xE0000000), odds(0x1E8000),
       4u << 16 | 12},
      // FTTM 2, the second stage (sub-port 4, inner call): D2 = 16, stage
      // bit 0x08, N = N2 = 8.
      {"fttm2 second stage", 2, 14, 16, int(0x80000000u), kW4, V(8, 0x19), V(8, 0x00100007), V(8, 0xE0000000),
       V(8, 0x148000), 8u << 16 | 8},
      // FTTM 3: the first stage as in FTTM 2.
      {"fttm3 sub-port 1", 3, 11, 1024, 0, kW3, evens(0x11), V(8, 0x0040001F), evens(0xE0000000), evens(0x1E8000),
       4u << 16 | 12},
      // FTTM 3, sub-port 3 (both sides' channels): 8 | N1 << 16, every channel.
      {"fttm3 sub-port 3", 3, 13, 1024, 0, kW3, V(8, 0x11), V(8, 0x0040001F), V(8, 0xE0000000), V(8, 0x1E8000),
       4u << 16 | 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(1, 0, ",FTTM=" + std::to_string(c.fttm));
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->fttm, c.fttm);
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, -1), 1);
    std::string out;
    ASSERT_EQ(tune(c.port, c.dec, 0.25, c.flags, &out), 0) << out;
    EXPECT_EQ(all(c.window, kSys), c.sys);
    EXPECT_EQ(all(c.window, kDec), c.dec_words);
    EXPECT_EQ(all(c.window, kFreq), c.freq);
    EXPECT_EQ(all(c.window, kGain), c.gain);
    // Oversampling 1 on the channels programmed.
    for (int ch = 0; ch < kChans; ++ch) EXPECT_EQ(cores->reg(c.window, ch, kOvsr), c.sys[size_t(ch)] ? 1u : 0u) << ch;
    EXPECT_EQ(cores->option(c.window), c.option);
    // The other core is untouched.
    const uint32_t other = c.window == kW3 ? kW4 : kW3;
    EXPECT_EQ(all(other, kSys), V(8, 0));
    EXPECT_EQ(all(other, kDec), V(8, 0));
  }
}

// Sub-port 3 of a one-stage bank takes channels of both cores: its full
// programming reaches both windows at once (window code 0xC0000000).
TEST_F(BankCores, SubPortThreeOfOneStageReachesBothCores) {
  open(1, 0, ",FTTM=1");
  ASSERT_EQ(h->fttm, 1);
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, -1), 1);
  ASSERT_EQ(tune(13, 64, 0.25, 0), 0);
  for (uint32_t w : {kW3, kW4}) {
    EXPECT_EQ(all(w, kSys), V(8, 0x11)) << std::hex << w;
    EXPECT_EQ(all(w, kDec), V(8, 0x0040001F)) << std::hex << w;
    EXPECT_EQ(cores->option(w), 2u << 16 | 8) << std::hex << w;
  }
}

// A frequency change of one bank channel (index 1 or more) reaches that
// channel alone, its frequency raised by the bank offset (0.125):
// 0.25 + 0.125 = 0.375, (2 + 0.375) x 2^31 = 0x130000000, negated 0xD0000000.
TEST_F(BankCores, OneChannelFrequency) {
  struct Case {
    int fttm, port, index;
    uint32_t window;
    int chan;
  } cases[] = {
      {2, 11, 3, kW3, 4},                     // 2v + idx - 3 with idx 1: channel 4
      {2, 12, 3, kW3, 5},                     // idx 2: channel 5
      {1, 11, 3, kW3, 2},                     // one stage: v - 1 on the sub-port's own core
      {1, 12, 3, kW4, 2}, {1, 13, 3, kW3, 1}, // sub-port 3: odd v on the first core, (v - 1) >> 1
      {1, 13, 4, kW4, 1},                     // even v on the second core
      {3, 13, 5, kW3, 4},                     // sub-port 3 with FTTM above 1: v - 1, first stage
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fttm) + " " + std::to_string(c.port) + " " + std::to_string(c.index));
    open(1, 0, ",FTTM=" + std::to_string(c.fttm));
    if (HasFatalFailure()) return;
    preset(kFreq, 0x12345678);
    ASSERT_EQ(h->fttm, c.fttm);
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, c.index), 1);
    ASSERT_EQ(tune(c.port, 64, 0.25, 0x1000000), 0);
    for (uint32_t w : {kW3, kW4})
      for (int ch = 0; ch < kChans; ++ch)
        EXPECT_EQ(cores->reg(w, ch, kFreq), w == c.window && ch == c.chan ? 0xD0000000u : 0x12345678u)
            << std::hex << w << " " << ch;
    EXPECT_EQ(cores->writes().size(), 1u);
  }
}

// A change call of the second stage (sub-port 4) tunes every channel of the
// second-stage core to 0 (NCO word of 0: (2 + 0) x 2^31 negated, low 32
// bits 0), whatever channel or frequency it names.
TEST_F(BankCores, SecondStageChangeTunesAllToZero) {
  open(1, 0, ",FTTM=2");
  preset(kFreq, 0x12345678);
  ASSERT_EQ(h->fttm, 2);
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, 5), 1);
  ASSERT_EQ(tune(14, 16, 0.3, int(0x81000000u)), 0);
  EXPECT_EQ(all(kW4, kFreq), V(8, 0));
  EXPECT_EQ(all(kW3, kFreq), V(8, 0x12345678));
}

// Up-converter channels in the bank: the decimation word goes to the first
// DUC-count channels one by one, and the option word gets 0x200.
TEST_F(BankCores, UpConverterCountAndOptionBit) {
  open(1, 0, ",FTTM=2");
  qor::tune::tuner_bank_state(h.get())->ducs = 2;
  ASSERT_EQ(h->fttm, 2);
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, -1), 1);
  ASSERT_EQ(tune(11, 1024, 0.25, 0), 0);
  // Even channels by select 0x42, channels 0 and 1 by their own address.
  EXPECT_EQ(all(kW3, kDec), (V{0x0040001F, 0x0040001F, 0x0040001F, 0, 0x0040001F, 0, 0x0040001F, 0}));
  EXPECT_EQ(cores->option(kW3), 4u << 16 | 0x200 | 12);
}

// The channel-select codes from 0x40 are broadcasts: a bank index whose
// channel would reach them is refused before any write.
TEST_F(BankCores, ChannelBeyondTheSelectCodesRefused) {
  open(1, 0, ",FTTM=2");
  ASSERT_EQ(h->fttm, 2);
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, 33), 1); // 2 x 33 + 1 - 3 = 64
  std::string out;
  EXPECT_EQ(tune(11, 64, 0.25, 0x1000000, &out), -1);
  EXPECT_EQ(out, "Err: GCFPGA TunerBank port=11 channel index=33 beyond the core's channels\n");
  EXPECT_TRUE(cores->writes().empty());
}

// A light reprogramming (flag 0x8000000) of a bank channel of a core with
// parallel paths keeps the filters it has: no filter program is written,
// the CFIR mark becomes (4 << o) / nps and the PFIR taps and decimation
// are those of the decimation.
TEST_F(BankCores, LightReprogrammingKeepsTheFilters) {
  open(2, 2, ",FTTM=1");
  ASSERT_EQ(h->tnps, 2);
  ASSERT_EQ(h->fttm, 1);
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, -1), 1);
  struct Case {
    int dec, taps, pdec;
  } cases[] = {{3, 48, 3}, {8, 64, 2}};
  for (const Case& c : cases) {
    ASSERT_EQ(tune(11, c.dec, 0.25, 0x8000000), 0) << c.dec;
    EXPECT_EQ(h->cfirmark, 8) << c.dec; // (4 << 2) / 2
    EXPECT_EQ(h->lastntaps, c.taps) << c.dec;
    EXPECT_EQ(h->pfirdec, c.pdec) << c.dec;
    EXPECT_TRUE(cores->port(kW3, 0, kCfir).empty());
    EXPECT_TRUE(cores->port(kW3, 0, kPfir).empty());
  }
  // Off the bank the same call designs them.
  h->topts &= ~0x1000u;
  ASSERT_EQ(tune(1, 8, 0.25, 0x8000000), 0);
  EXPECT_FALSE(cores->port(kW3, 0, kPfir).empty());
}

// The multi-channel option word of a bank port's full programming under the
// SWAP2 and MCOPT flags, worked by hand: the bank's own word is 8 (12 for a
// first stage of a sub-port of its own with FTTM above 1; 8 for an inner
// call) | N << 16 (N1 / 2 = 2 with one stage, N1 = 4 for a first stage, N2
// = 8 for the second); SWAP2 positive adds 0x20; MCOPT replaces the whole
// word. It is written once, to the core's window | 0xC80000 (the option
// register 0x800000 with the bank's 0x480000).
TEST_F(BankCores, Swap2AndMcoptOptionWord) {
  struct Case {
    const char* flags;
    int fttm, port, dec;
    uint32_t call;
    uint32_t window, option;
  } cases[] = {
      {"", 1, 11, 64, 0, kW3, 0x00020008},
      {",SWAP2=1", 1, 11, 64, 0, kW3, 0x00020028},
      {",SWAP2=0", 1, 11, 64, 0, kW3, 0x00020008},
      {",SWAP2=-1", 1, 11, 64, 0, kW3, 0x00020008},
      {",SWAP2=1", 1, 12, 64, 0, kW4, 0x00020028},
      {",SWAP2=1", 2, 11, 1024, 0, kW3, 0x0004002C},
      // Sub-port 3 (all channels) is no first stage of its own: 8, N1 4.
      {",SWAP2=1", 2, 13, 1024, 0, kW3, 0x00040028},
      {",SWAP2=1", 2, 14, 16, 0x80000000u, kW4, 0x00080028},
      {",MCOPT=4660", 1, 11, 64, 0, kW3, 0x1234},
      {",MCOPT=4660", 2, 11, 1024, 0, kW3, 0x1234},
      {",SWAP2=1,MCOPT=4660", 1, 11, 64, 0, kW3, 0x1234},
      // Off the bank (tuner port 1 of the module): w = 0, SWAP2 gives 0x20,
      // at the window's plain option register 0x800000.
      {",SWAP2=1", -1, 1, 64, 0, kW3, 0x20},
      {",MCOPT=4660", -1, 1, 64, 0, kW3, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " fttm " + std::to_string(c.fttm) + " port " + std::to_string(c.port));
    open(1, 0, std::string(c.flags) + ",FTTM=" + std::to_string(c.fttm));
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->fttm, c.fttm);
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, -1), 1);
    if (c.fttm < 0) h->topts &= ~0x1000u; // no bank
    std::string out;
    ASSERT_EQ(tune(c.port, c.dec, 0.25, int(c.call), &out), 0) << out;
    std::vector<qor::sim::TunerCores::Write> opt;
    for (const auto& w : cores->writes())
      if (w.address & 0x800000u) opt.push_back(w);
    ASSERT_EQ(opt.size(), 1u);
    EXPECT_EQ(opt[0].address, c.window | (c.fttm < 0 ? 0x800000u : 0xC80000u)) << std::hex << opt[0].address;
    EXPECT_EQ(opt[0].value, c.option) << std::hex << opt[0].value;
    EXPECT_EQ(cores->option(c.window), c.option);
  }
}

// A lookup table on a bank port of PM 1 (LUT=lin: the shipped lut_lin, 1024
// words i << 6, FLAGS=0). The control word carries mode 0x80 beside the FIR
// mode 0x10: 0x90 at the start of the full programming, 0x91 (run) while
// the table loads, 0x90 after it, and 0x91 at the end (a bank port runs).
// The table goes to lookup-table port 10 + (port - 1) % 8 + 3 of the PM:
// port 11 -> 15 (bank 1 of core 3: 0x40000100), port 12 -> 16 (bank 1 of
// core 4: 0x80000100); its words to table | 0x21 at one address (the last,
// 1023 << 6 = 0xFFC0, is what stays), FLAGS to table | 0x20.
TEST_F(BankCores, LookupTableOnBankPorts) {
  const pmtest::RootAt root(QUB_BUILD_ROOT);
  struct Case {
    int port;
    uint32_t window, table;
  } cases[] = {{11, kW3, 0x40000100}, {12, kW4, 0x80000100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    open(1, 0, ",LUT=lin,FTTM=1");
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->fttm, 1);
    ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_CHAN, -1), 1);
    std::string out;
    ASSERT_EQ(tune(c.port, 64, 0.25, 0, &out), 0) << out;
    EXPECT_EQ(out.find("Err"), std::string::npos) << out;
    V sys;
    for (const auto& w : cores->writes())
      if (w.address == (c.window | 0x410000u | kSys)) sys.push_back(w.value);
    EXPECT_EQ(sys, (V{0x90, 0x91, 0x90, 0x91}));
    EXPECT_EQ(all(c.window, kSys), V(8, 0x91));
    const auto& mem = bus->space(qor::sim::pm_chain_code(6, 0));
    auto data = mem.find(c.table | 0x21), flags = mem.find(c.table | 0x20);
    ASSERT_NE(data, mem.end());
    ASSERT_NE(flags, mem.end());
    EXPECT_EQ(data->second, 0xFFC0u);
    EXPECT_EQ(flags->second, 0u);
  }
}

// The lookup-table port of a module's tuner port p is module x 10 + (p - 1)
// % 8 + 3; from p = 8 on ((8 - 1) % 8 + 3 = 10) that number names the next
// module (PM 1, port 8: 20, PM 2). Such a table is refused with a message
// (the flag value as the configuration string holds it, upper case)
// and nothing goes to another module; the tuner is programmed all the same.
TEST_F(BankCores, LookupTableNeverReachesAnotherModule) {
  const pmtest::RootAt root(QUB_BUILD_ROOT);
  open(1, 0, ",LUT=lin");
  if (HasFatalFailure()) return;
  h->topts &= ~0x1000u; // a plain tuner port of PM 1
  sim.clear_trace();
  std::string out;
  EXPECT_EQ(tune(8, 64, 0.25, 0, &out), 0) << out;
  EXPECT_NE(out.find("Err: LUT=LIN of tuner port=8 has no lookup-table port on PM 1: nothing loaded\n"),
            std::string::npos)
      << out;
  // Tuner port 8: channel 3 of the core at 0x80000000, programmed; its
  // control word has the FIR mode without the table mode (no table was
  // loaded: 0x10) and, on a plain port of a module, no run bit.
  EXPECT_EQ(cores->reg(kW4, 3, kDec), 0x0040001Fu);
  EXPECT_EQ(cores->reg(kW4, 3, kSys), 0x10u);
  // No message reached a node other than PM 1's (site 1: chain 0x03).
  ASSERT_FALSE(commands(16).empty());
  for (const auto& e : commands(16)) {
    const uint32_t chain = (e.cmd[1] >> 16) & 0x1FFF;
    EXPECT_EQ(chain, 0x03u) << std::hex << e.cmd[1];
  }
}

} // namespace
