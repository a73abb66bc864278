// Filter loading: the checks and gains of each target, the GC4016 filter
// pages read back from the simulated chips, the AD6620 staging words in
// card memory, and the FPGA tuner core's filter program.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sim/pm/tunersim.h"
#include "tune/tuners/filter.h"
#include "tune/tuners/tuner_fixture.h"
#include "tune/tuners/tuners.h"
#include "support/capture.h"

using qor::sim::CardDesc;
using qor::test::Capture;
using tunertest::TunerCard;

namespace {

class FilterLoad : public TunerCard {
protected:
  void open(const std::string& extra = "", int devno = 0) { open_gc4016(extra, devno); }
  int load(int port, std::vector<int16_t> taps, std::string* out = nullptr) {
    Capture c;
    const int r = qub_loadfc(h.get(), port, taps.data(), int(taps.size()), 0);
    if (out) *out = c.text();
    return r;
  }
  // A symmetric set of n taps whose first half is 1, 2, 3 ...
  static std::vector<int16_t> symmetric(int n) {
    std::vector<int16_t> t(static_cast<size_t>(n));
    for (int i = 0; i < (n + 1) / 2; ++i) t[size_t(i)] = t[size_t(n - 1 - i)] = int16_t(i + 1);
    return t;
  }
};

TEST_F(FilterLoad, Gc4016PfirOfSixtyThreeTaps) {
  open();
  ASSERT_EQ(load(1, symmetric(63)), 32);
  // Port 1: chip 1 (sim chip 0), channel 0 alone with four ports per chip;
  // channels 1-3 belong to ports 3, 5 and 7 and keep their filters.
  EXPECT_EQ(chips->reg(0, 4, 0x10, 2), 1u);
  EXPECT_EQ(chips->reg(0, 6, 0x10, 2), 9u);
  EXPECT_EQ(chips->reg(0, 10, 0x1E, 2), 32u);
  for (int c = 1; c < 4; ++c) {
    EXPECT_EQ(chips->reg(0, 16 * c + 4, 0x10, 2), 0u) << c;
    EXPECT_EQ(chips->reg(0, 16 * c + 10, 0x1E, 2), 0u) << c;
  }
  // Full sum: 2 x (1 + ... + 31) + 32 = 1024.
  EXPECT_DOUBLE_EQ(h->pfirgain, 1024.0 / 65536.0);
  EXPECT_TRUE(h->topts & 0x1);
}

// A port's PFIR goes to its 4 / CPC chip channels from its own.
TEST_F(FilterLoad, Gc4016PfirGoesToThePortsShareOfTheChip) {
  struct {
    const char* flags;
    int port, mask; // channels of chip 1 (sim chip 0) loaded
  } cases[] = {{",CPC=4", 3, 0x2}, {",CPC=2", 5, 0xC}, {",CPC=2", 1, 0x3}, {",CPC=1", 1, 0xF}};
  int devno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " port " + std::to_string(c.port));
    open(c.flags, devno++);
    ASSERT_EQ(load(c.port, symmetric(63)), 32);
    int loaded = 0;
    for (int k = 0; k < 4; ++k)
      if (chips->reg(0, 16 * k + 10, 0x1E, 2) == 32u) loaded |= 1 << k;
    EXPECT_EQ(loaded, c.mask);
    Capture quiet;
    qub_close(h.get());
  }
}

TEST_F(FilterLoad, Gc4016CfirAndRefusedSets) {
  open();
  ASSERT_EQ(load(1, symmetric(21)), 11);
  EXPECT_EQ(chips->reg(0, 0, 0x10, 2), 1u);
  EXPECT_EQ(chips->reg(0, 2, 0x14, 2), 11u);
  // 2 x (1 + ... + 10) + 11 = 121.
  EXPECT_DOUBLE_EQ(h->cfirgain, 121.0 / 65536.0);
  auto bad = symmetric(21);
  bad[11] = 77;
  std::string out;
  EXPECT_EQ(load(1, bad, &out), -1);
  EXPECT_EQ(out, "Filter file taps=21 must be a CFIR=21, PFIR=63, or RES>256 tap symmetric filter.\n");
  EXPECT_EQ(load(1, symmetric(40), &out), -1);
  EXPECT_EQ(out, "Filter file taps=40 must be a CFIR=21, PFIR=63, or RES>256 tap symmetric filter.\n");
}

// A tap count no filter has (negative, or above the 65536 taps the FPGA
// filter program takes) and a count without taps are refused before
// anything is converted or written: the chip's pages keep their taps.
TEST_F(FilterLoad, CountsNoFilterHasAreRefused) {
  open();
  struct Case {
    int count;
    bool taps;
    const char* message;
  };
  const Case cases[] = {
      {-1, true, "Err: filter of -1 taps refused\n"},
      {65537, true, "Err: filter of 65537 taps refused\n"},
      {21, false, "Err: filter of 21 taps refused\n"},
  };
  const std::vector<int16_t> taps(65537, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Capture cap;
    EXPECT_EQ(qub_loadfc(h.get(), 1, c.taps ? const_cast<int16_t*>(taps.data()) : nullptr, c.count, 0), -1);
    EXPECT_EQ(cap.text(), c.message);
    EXPECT_EQ(chips->reg(0, 0, 0x10, 2), 0u);
    EXPECT_EQ(chips->reg(0, 4, 0x10, 2), 0u);
    EXPECT_EQ(h->cfirgain, 1.0);
    EXPECT_EQ(h->pfirgain, 1.0);
  }
}

TEST_F(FilterLoad, Gc4016ResamplerMultipliers) {
  struct Case {
    const char* flags;
    int cpc, result;
    uint32_t nmult;
    std::string text;
  };
  const Case cases[] = {
      {",CPC=2", 2, 256, 15, ""},          // NMULT = 512 / 32 = 16 < 32
      {",CPC=2,NDELAY=64", 2, 256, 7, ""}, // 512 / 64 = 8
      {",CPC=2,NDELAY=128", 2, -1, 0,
       "NMULT must not be less than 7 for one channel, or less than 6 for two or more channels per chip.\n"},
      {",CPC=4", 4, -1, 0, "NMULT must be less than 64/CPC.\n"}, // 16 >= 16
      {",CPC=2,NDELAY=48", 2, -1, 0, "The number of RES taps must be an integer multiple of NDELAY.\n"},
  };
  int devno = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    open(c.flags, devno++);
    ASSERT_EQ(h->cpc, c.cpc);
    std::string out;
    EXPECT_EQ(load(1, symmetric(512), &out), c.result);
    EXPECT_EQ(out, c.text);
    if (c.result > 0) {
      EXPECT_EQ(chips->reg(0, 0x80, 0x11), c.nmult);
      EXPECT_EQ(chips->reg(0, 0x40, 0x10, 2), 1u);
      EXPECT_EQ(chips->reg(0, 0x7E, 0x1E, 2), 256u);
    }
    Capture quiet;
    qub_close(h.get());
  }
}

TEST_F(FilterLoad, Ad6620StagingStaysBelowTheQueues) {
  open_card(3);
  ASSERT_EQ(h->tkind, 0);
  auto hsp = qor::sim::fit_hsp50016(*card); // card command 6 moves the taps
  const uint32_t guard = h->cbase | 0x7F00;
  card->set_mem(guard, 0x5A5A5A5A);
  std::vector<int16_t> taps(256);
  for (int i = 0; i < 256; ++i) taps[size_t(i)] = int16_t(i);
  ASSERT_EQ(load(2, taps), 256);
  EXPECT_EQ(card->mem(h->cbase | 0x7E80), 0x00010000u);
  EXPECT_EQ(card->mem(h->cbase | 0x7EFF), 0x00FF00FEu);
  EXPECT_EQ(card->mem(guard), 0x5A5A5A5Au);
  EXPECT_EQ(card->mem(h->cbase | 0x7FFB) >> 16, 256u);
  ASSERT_FALSE(hsp->words().empty());
  EXPECT_EQ(hsp->words().back().hi, 256u); // the tap count moved
  taps.push_back(0);
  std::string out;
  EXPECT_EQ(load(2, taps, &out), -1);
  EXPECT_EQ(out, "Err: AD6620 RCF of 257 taps (1-256)\n");
  EXPECT_EQ(card->mem(guard), 0x5A5A5A5Au);
}

TEST(FpgaFilterProgram, PlainSetOfSixteenTaps) {
  std::vector<int32_t> t(16);
  for (int i = 0; i < 16; ++i) t[size_t(i)] = i * i; // neither symmetric nor antisymmetric
  qor::tune::FilterProgram prog;
  ASSERT_EQ(qor::tune::fpga_filter_program(3, 2, 16, t.data(), nullptr, prog), 8);
  EXPECT_EQ(prog.ttaps, 8);
  EXPECT_EQ(prog.tpc, 2);
  ASSERT_EQ(prog.coefs.size(), 16u);
  EXPECT_EQ(prog.coefs[0], uint32_t(225 << 15 | 15));
  EXPECT_EQ(prog.coefs[15], 0u);
  // Neither: 0xA0000000, (tpc - 1) << 16, ttaps / 2 / dec stored per phase.
  EXPECT_EQ(prog.control, 0xA0010002u);
}

TEST(FpgaFilterProgram, TapsAreClippedNotWrapped) {
  struct Case {
    int32_t first;
    uint32_t word;
  };
  // 70000 << 15 would wrap to 0x88B80000: the tap is held at 65535 (and
  // -65535) first.
  const Case cases[] = {{70000, 0x7FFF8000u}, {-70000, 0x80008000u}, {65535, 0x7FFF8000u}, {-2, 0xFFFF0000u}};
  for (const auto& c : cases) {
    const int32_t t[3] = {c.first, 0, 5};
    qor::tune::FilterProgram prog;
    ASSERT_EQ(qor::tune::fpga_filter_program(0, 1, 3, t, nullptr, prog), 4) << c.first;
    ASSERT_EQ(prog.coefs.size(), 4u);
    EXPECT_EQ(prog.coefs[0], 0u);                // one zero up to ttaps 4
    EXPECT_EQ(prog.coefs[1], 0x28000u | 2u);     // 5 << 15, index 2
    EXPECT_EQ(prog.coefs[3], c.word) << c.first; // index 0
  }
}

TEST(FpgaFilterProgram, SymmetryAllowsADifferenceOfTwo) {
  struct Case {
    int32_t last;
    uint32_t type;
  };
  const Case cases[] = {{102, 0x80000000u}, {98, 0x80000000u}, {103, 0xA0000000u}, {-100, 0x90000000u}};
  for (const auto& c : cases) {
    const int32_t t[3] = {100, 5, c.last};
    qor::tune::FilterProgram prog;
    ASSERT_GT(qor::tune::fpga_filter_program(0, 1, 3, t, nullptr, prog), 0);
    EXPECT_EQ(prog.control & 0xF0000000u, c.type) << c.last;
  }
  qor::tune::FilterProgram prog;
  EXPECT_EQ(qor::tune::fpga_filter_program(0, 0, 3, nullptr, nullptr, prog), -1);
}

} // namespace

namespace {

constexpr uint32_t kW1 = 0x10000000, kW2 = 0x20000000;
// Filter ports of a tuner core channel: CFIR and PFIR program, their
// coefficients.
constexpr uint32_t kCfir = 0x28, kCfirCoef = 0x2C, kPfir = 0x30, kPfirCoef = 0x34;

// FPGA tuner cores on a card of type 6: the core in window 1 (odd ports)
// and the one in window 2 (even ports) may report different orders.
class FpgaFilterLoad : public TunerCard {
protected:
  static qor::sim::TunerCoreDesc core(uint32_t order) {
    qor::sim::TunerCoreDesc d;
    d.sig = 0x44444654; // TFDD
    d.clock_mhz = 200;
    d.o = order;
    d.mdw = 12;
    return d;
  }
  // Each call opens a further card in a fresh handle.
  void open_cores(uint32_t odd_order, uint32_t even_order, const std::string& extra = "") {
    open_card(6, extra, next_card());
    if (HasFatalFailure()) return;
    Capture quiet;
    qor::sim::fit_card_tuner_core(*card, kW1, core(odd_order));
    qor::sim::fit_card_tuner_core(*card, kW2, core(even_order));
    set_tcfg(h.get(), 0, 0, kW1);
    ASSERT_GE(qub_tuner_config(h.get()), 0);
    ASSERT_EQ(h->tkind, 4);
    cores = qor::sim::fit_card_tuner_cores(*card, {kW1, kW2}, 1);
  }
  int load(int port, std::vector<int16_t> taps, std::string& out) {
    Capture c;
    const int r = qub_loadfc(h.get(), port, taps.data(), int(taps.size()), 0);
    out = c.text();
    return r;
  }
  // Every word the filter ports of channel 0 of the core at w took.
  size_t filter_words(uint32_t w) const {
    size_t n = 0;
    for (uint32_t r : {kCfir, kCfirCoef, kPfir, kPfirCoef}) n += cores->port(w, 0, r).size();
    return n;
  }
  // What the handle records of its loaded filters.
  struct Loaded {
    uint32_t bits; // UFILT 0x1, UCFIR 0x2
    int mark, count;
    double cfir, pfir, res;
    bool operator==(const Loaded&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Loaded& l) {
      return os << "bits " << l.bits << " mark " << l.mark << " count " << l.count << " gains " << l.cfir << ' '
                << l.pfir << ' ' << l.res;
    }
  };
  Loaded loaded() const { return {h->topts & 0x3u, h->cfirmark, h->lastntaps, h->cfirgain, h->pfirgain, h->resgain}; }
};

// A filter program the port's core cannot hold (more than 64 taps a
// channel, or a table beyond 65536 taps) refuses the load: -1 with the
// sequencer's message, the core's filter ports take nothing, and the
// handle's loaded-filter fields keep what they held, both the values of a
// fresh tuner set-up and those of a load accepted in between on the other
// core. Worked by hand (a = half the symmetric set, k from the order until
// 2^k reaches the decimation and a, tpc = 2^(k - order), result
// 2 x 2^k - odd):
// - 21 taps (CFIR, decimation 2): order 1 gives k 4, tpc 8, result 31;
//   order 17 a table of 2^17 taps.
// - 127 taps with PFIR_DEC=1000: order 4 gives k 10, tpc 64, result 2047;
//   order 1 tpc 512.
// - 31 taps with PFIR_DEC=200: order 4 gives k 8, tpc 16, result 511;
//   order 1 tpc 128.
TEST_F(FpgaFilterLoad, SetTheCoreCannotHoldIsRefused) {
  struct Case {
    const char* flags;
    uint32_t good_order, bad_order;
    int ntaps, half;
    uint32_t bit;
    int mark, count; // after the accepted load
    double cfir, pfir;
    const char* message;
  };
  const Case cases[] = {
      {"", 1, 17, 21, 11, 0x2, 31, 0, 21000.0 / 65536.0, 1.0,
       "FPGA filter of 21 taps at dec=2 does not fit the core's sequencer\n"},
      {",PFIR_DEC=1000", 4, 1, 127, 64, 0x1, 0, 2047, 1.0, 127000.0 / 65536.0,
       "FPGA filter of 127 taps at dec=1000 does not fit the core's sequencer\n"},
      {",PFIR_DEC=200", 4, 1, 31, 16, 0x1, 0, 511, 1.0, 31000.0 / 65536.0,
       "FPGA filter of 31 taps at dec=200 does not fit the core's sequencer\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    open_cores(c.good_order, c.bad_order, c.flags);
    // A fresh set-up: nothing loaded, gains 1.0.
    const Loaded fresh{0, 0, 0, 1.0, 1.0, 1.0};
    ASSERT_EQ(loaded(), fresh);
    // The refused set's taps (3000 each) would give another gain.
    const std::vector<int16_t> refused(size_t(c.ntaps), 3000), good(size_t(c.ntaps), 1000);
    std::string out;
    EXPECT_EQ(load(2, refused, out), -1);
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(loaded(), fresh);
    EXPECT_EQ(filter_words(kW2), 0u);
    // The other core holds the set: loaded and recorded.
    EXPECT_EQ(load(1, good, out), c.half);
    EXPECT_EQ(out, "");
    EXPECT_GT(filter_words(kW1), 0u);
    const Loaded after{c.bit, c.mark, c.count, c.cfir, c.pfir, 1.0};
    EXPECT_EQ(loaded(), after);
    // Refused again: the accepted load's record stands.
    EXPECT_EQ(load(2, refused, out), -1);
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(loaded(), after);
    EXPECT_EQ(filter_words(kW2), 0u);
  }
}

// A PFIR decimation below 1 refuses the load before the core is written:
// the gain the accepted set would give is not kept either.
TEST_F(FpgaFilterLoad, PfirDecimationBelowOneLeavesTheHandleAsItWas) {
  open_cores(1, 1, ",PFIR_DEC=0");
  const Loaded fresh{0, 0, 0, 1.0, 1.0, 1.0};
  ASSERT_EQ(loaded(), fresh);
  std::string out;
  EXPECT_EQ(load(1, std::vector<int16_t>(31, 1000), out), -1);
  EXPECT_EQ(out, "Err: PFIR_DEC=0 refused: below 1\n");
  EXPECT_EQ(loaded(), fresh);
  EXPECT_EQ(filter_words(kW1), 0u);
}

// On a core port the filter goes to the core's PFIR as a plain FIR. A set
// the core cannot hold (21 taps at order 17 ask for a table of 2^17 taps)
// is refused before anything is written: FIRONLY stays clear, the CFIR
// gain keeps 1.0 rather than the refused set's 21 x 3000 / 65536, and the
// core's FIR key keeps its word. The port type is written by hand: the
// filter load is reached here without the core port's set-up.
TEST_F(FpgaFilterLoad, CorePortRefusalLeavesTheHandleAsItWas) {
  open_cores(17, 1);
  h->ptype = 7; // a core port
  h->lastfdec = 2;
  cores->access(kW1 | 0x04, true, 0x1234);
  cores->clear_writes();
  std::string out;
  EXPECT_EQ(load(1, std::vector<int16_t>(21, 3000), out), -1);
  EXPECT_EQ(out, "FPGA filter of 21 taps at dec=2 does not fit the core's sequencer\n");
  EXPECT_EQ(h->topts & 0x100000u, 0u); // FIRONLY
  EXPECT_EQ(h->cfirgain, 1.0);
  EXPECT_EQ(cores->reg(kW1, 0, 0x04), 0x1234u);
  EXPECT_EQ(filter_words(kW1), 0u);
}

// A filter program of more than 65536 taps or a decimation below 1 is
// refused with its message and nothing reaches the core; 65536 taps pass
// that check and meet the sequencer's (half 32768 at decimation 2 and
// order 1: tpc 2^14). A set the core holds is written afterwards: 4 equal
// taps, order 1, decimation 2: a 2, table 2, result 4.
TEST_F(FpgaFilterLoad, ProgramOutOfRangeIsSaid) {
  open_cores(1, 1);
  struct Case {
    int dec, ntaps;
    const char* message;
  };
  const Case cases[] = {
      {2, 65537, "FPGA filter of 65537 taps refused: more than 65536\n"},
      {2, 65536, "FPGA filter of 65536 taps at dec=2 does not fit the core's sequencer\n"},
      {0, 4, "FPGA filter dec=0 refused: below 1\n"},
      {-3, 4, "FPGA filter dec=-3 refused: below 1\n"},
  };
  const std::vector<int32_t> taps(65537, 65536);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    cores->clear_writes();
    Capture cap;
    EXPECT_EQ(setup_fpga_filter(h.get(), 1, 0, kW1 | kPfir, 1, c.dec, c.ntaps, taps.data()), -1);
    EXPECT_EQ(cap.text(), c.message);
    EXPECT_TRUE(cores->writes().empty());
  }
  Capture cap;
  EXPECT_EQ(setup_fpga_filter(h.get(), 1, 0, kW1 | kPfir, 1, 2, 4, taps.data()), 4);
  EXPECT_EQ(cap.text(), "");
  EXPECT_EQ(cores->port(kW1, 0, kPfirCoef).size(), 2u);
}

} // namespace
