// Clocks of the I/O controller and the processor modules: the rate of a
// clock source as a register setting (synthesizer word, CY22150 registers,
// MHz word, Si514 oscillator), the clock re-synchronisation after a load,
// port clock and crossbar rate measurements, and the UKEB capture front end.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "bus/i2c.h"
#include "bus/ioc.h"
#include "bus/pmbus.h"
#include "bus/pmident.h"
#include "device/cardport.h"
#include "device/counters.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "hw/iocclk.h"
#include "hw/iocport.h"
#include "hw/pm_hw.h"
#include "part/cy22150.h"
#include "part/synth.h"
#include "pm/pm.h"

namespace hw = qor::hw;

namespace {

// Null becomes an empty string, so the flag lookups below get a real pointer on a card with no
// configuration.
const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }

// The parts are joined by OR, which equals their sum only while the base has none of the offset's
// bits set.
uint32_t card_word(QUBSTRUCT* p, uint32_t low) { return uint32_t(p->cbase) | low; }

int32_t reg_read(QUBSTRUCT* p, int off) {
  int32_t v = 0;
  io_ctl(p, hw::kDrvRegRead, off, &v, 4);
  return v;
}

// The CY22150 registers of a plan (card command 21, one register each).
void program_cy22150(QUBSTRUCT* p, const qor::part::CyPlan& c) {
  // P is the total feedback divider that pb and po make up: pb=300, po=0 gives 2*300+8+0 = 608,
  // which lies in 480..639, so cp is 2.
  const int P = 2 * c.pb + 8 + c.po;
  const int cp = P <= 44 ? 0 : P <= 479 ? 1 : P <= 639 ? 2 : P <= 799 ? 3 : P <= 1023 ? 4 : 2;
  // Post dividers 2 and 3 have their own cs code and a fixed pd: post=2 gives pd=4, cs=2. Other
  // values go into pd as they are, with cs=1.
  const int pd = c.post == 2 ? 4 : c.post == 3 ? 6 : c.post;
  const int cs = c.post == 2 ? 2 : c.post == 3 ? 3 : 1;
  if (p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "Cy-22150 pd=%d po=%d pb=%d q=%d cs=%d cp=%d\n", pd, c.po, c.pb, c.q, cs, cp);
  // With pb=300 and cp=2, kCyPll0 gets 0xC0 | 8 | 1 = 0xC9 and kCyPll1 the low byte 0x2C. kCyPll2
  // holds po in bit 7 above q - 2, so q must lie in 2..129 or it would spill into po.
  const int regs[][2] = {{hw::kCyClkOe, 1},
                         {hw::kCyDiv1, pd},
                         {hw::kCyInput, 0x20},
                         {hw::kCyInput2, 0},
                         {hw::kCyPll0, 0xC0 | cp << 2 | c.pb >> 8},
                         {hw::kCyPll1, c.pb & 0xFF},
                         {hw::kCyPll2, c.po << 7 | (c.q - 2)},
                         {hw::kCyMatrix0, cs << 5},
                         {hw::kCyMatrix1, 0},
                         {hw::kCyMatrix2, 0x3F},
                         {hw::kCyDiv2, 8}};
  for (const auto& r : regs) qub_acmd(p, hw::kCmdIocClock, r[0], r[1], 1);
}

// One word to the UKEB front end: a message of type 2 to node 0.
void ukeb_send(QUBSTRUCT* p, uint32_t w) {
  int32_t hdr[2] = {hw::kMsgWord | hw::kMsgWriteFixed, hw::kUkebWord};
  int32_t word = int32_t(w);
  qub_sendrecv(p, 0, hdr, &word, 4, 0, QUB_MSG_HDR, hw::kPmWriteTries);
}

} // namespace

extern "C" {

// The word comes back as a signed int, with -1 meaning no setting. actual may be null; otherwise
// it is set on failure too, to 0.
int32_t calc_synthetic_clkbits(float ref, int32_t rate, int32_t* actual) {
  const qor::part::SynthPlan s = qor::part::plan_synth(ref, rate);
  if (actual) *actual = s.ok ? s.actual : 0;
  if (!s.ok) {
    std::printf("Err: no synthesizer setting for an IOC clock rate of %d Hz\n", rate);
    return -1;
  }
  return int32_t(s.word);
}

// Plans the setting first, so a rate with no setting returns -1 before the card is touched. The
// result is the rate reached, which can differ from the one asked for. A negative clk names the
// same clock but forces the write; clock 1 is otherwise skipped when its recorded rate already
// matches.
int qub_setup_ioc_clk(QUBSTRUCT* p, int clk, int rate) {
  const bool x64 = p->muxclk == 8;
  // Widened before the multiplication: 100 MHz * 64 is 6.4e9, beyond 32 bits. The rate reached is
  // divided by 64 again below.
  const int64_t r = x64 ? int64_t(rate) * 64 : int64_t(rate);
  uint32_t word = 0;
  int64_t actual = 0;
  qor::part::CyPlan cy;
  if (p->fgen != 0) {
    // Whole MHz, rounded down and at least 1, in the word's upper 12 bits: 12.7 MHz gives n=12,
    // word 0x00C00000 and an actual rate of 12 MHz. Zero and negative rates end up at 1 MHz.
    const int64_t n = std::max<int64_t>(1, r / 1000000);
    if (n > 0xFFF) {
      std::printf("Err: IOC clock rate %lld Hz beyond the clock word\n", (long long)r);
      return -1;
    }
    word = uint32_t(n) << 20;
    actual = n * 1000000;
  } else if (!p->isY5) {
    if (r <= 0 || r > INT32_MAX) {
      std::printf("Err: no synthesizer setting for an IOC clock rate of %lld Hz\n", (long long)r);
      return -1;
    }
    int32_t a = 0;
    const int32_t w = calc_synthetic_clkbits(float(hw::kClockRef), int32_t(r), &a);
    if (w == -1) return -1;
    word = uint32_t(w);
    actual = a;
  } else {
    cy = qor::part::plan_cy22150(hw::kClockRef, r);
    if (!cy.ok) {
      std::printf("Err: no CY22150 setting for an IOC clock rate of %lld Hz\n", (long long)r);
      return -1;
    }
    word = cy.word;
    actual = cy.actual;
  }
  if (x64) actual /= 64;
  // Only clock 1 has its last rate recorded in card memory. Other clocks have nothing to compare
  // with, so have_current stays false and they are written on each call.
  bool have_current = false;
  int64_t current = 0;
  if (clk < 0) {
    clk = -clk;
    have_current = true; // counts as 0: the write is forced
  } else if (clk == 1) {
    current = qub_acmd(p, hw::kCmdRead, int32_t(card_word(p, hw::kIocClk1Actual)), 0, 4);
    have_current = true;
  }
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "IOC clock %d reg=%08x rate=%d actual=%d\n", clk, word, int(r), int(actual));
  // Compares reached rates, not requested ones: on a card with the MHz word, 12.2 MHz after 12.7
  // MHz is again 12 MHz and needs no write.
  if (!have_current || actual != current) {
    if (p->fgen != 0) {
      qub_wpb(p, 0, hw::kIocClockWord, int32_t(word));
    } else if (p->isY4) {
      // Sends the word shifted by 8, 16 and 24, lowest part first, with a pause after each; its
      // low 8 bits are not sent.
      for (int s : {8, 16, 24}) {
        qub_acmd(p, hw::kCmdIocWrite, clk, int32_t(word >> s), 0);
        udelay(10);
      }
    } else if (p->isY5) {
      program_cy22150(p, cy);
    }
    if (clk == 1) qub_acmd(p, hw::kCmdWrite, int32_t(card_word(p, hw::kIocClk1Actual)), int32_t(actual), -1);
  }
  return int(actual);
}

// Takes Hz or MHz: a value above 100000 is read as Hz. The dividers are chosen and checked before
// the first write, so a frequency out of reach leaves the oscillator as it was.
int setup_SI514(double freq, QUBSTRUCT* p) {
  const double f = freq > 100000 ? freq / 1e6 : freq;
  if (!(f > 0) || !std::isfinite(f)) {
    std::printf("Err: no Si514 setting for %f MHz\n", f);
    return -1;
  }
  int ls = 1, k = 0;
  // Doubles ls until the largest hs, 1022, can bring the VCO to 2080 MHz; k is its log2. For f=1,
  // ls=1 and 2 need 2.04 and 1.02 MHz, ls=4 needs 0.51, so ls=4 and k=2.
  while (!(2080.0 / (ls * 1022.0) <= f) && ls < 32) {
    ls *= 2;
    ++k;
  }
  int hs = 0;
  // Walks down to the smallest even divider that still reaches kSiVcoMin. The product falls with
  // h, so the first miss ends the search; hs stays 0 if even 1022 is too small.
  for (int h = 1022; h >= 12; h -= 2) {
    if (f * h * ls >= hw::kSiVcoMin) hs = h;
    else break;
  }
  const double fvco = hs * ls * f;
  if (hs == 0 || fvco > hw::kSiVcoMax) {
    std::printf("Err: no Si514 setting for %f MHz\n", f);
    return -1;
  }
  // Splits the feedback ratio into a whole part and a 29-bit fraction (536870912 is 2^29), rounded
  // to nearest: 65.25 gives mint=65 and mfrac=0x08000000.
  const uint32_t mint = uint32_t(std::trunc(fvco / hw::kSiFxo));
  const uint32_t mfrac = uint32_t(std::trunc((fvco / hw::kSiFxo - mint) * 536870912.0 + 0.5));
  const int lp1 = fvco > 2425 ? 4 : fvco > 2170 ? 3 : 2;
  const int lp2 = fvco > 2332 ? 4 : fvco > 2087 ? 3 : 2;
  const uint32_t bus = uint32_t(findintflagdef("I2CP", cfg(p), hw::kSiDefaultBus));
  const uint32_t dev = uint32_t(findintflagdef("I2CA", cfg(p), hw::kSiDefaultDevice));
  const uint32_t u = (bus & 0xFF) << 24 | (dev & 0xFF) << 16;
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "SI514 uadr=%08x freqMHz=%f mint=%d mfrac=%08x hsdiv=%d lsdiv=%d lp1=%d lp2=%d\n", u, f,
                 int(mint), mfrac, hs, ls, lp1, lp2);
  auto put = [&](int reg, std::initializer_list<uint8_t> bytes) {
    mpc_write(p, int32_t(u | uint32_t(reg)), bytes.begin(), int(bytes.size()));
  };
  // The low 3 bits of mint share a word with the fraction and the rest go to kSiMInt: mint=65 and
  // mfrac=0x08000000 give m=0x28000000, then 65 >> 3 = 8.
  const uint32_t m = mfrac | mint << 29;
  put(hw::kSiReset, {0x80});
  put(hw::kSiCal, {0x10});
  // The control register is 0 while the loop, multiplier and divider registers change. It becomes
  // 1 once they are loaded, and 4 after a 10 ms wait; the card's own reset pulse comes last. Keep
  // this order.
  put(hw::kSiControl, {0});
  put(hw::kSiLoop, {uint8_t(lp1 << 4 | lp2)});
  put(hw::kSiMFrac, {uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), uint8_t(m >> 24)});
  put(hw::kSiMInt, {uint8_t(mint >> 3), uint8_t(hs & 0xFF), uint8_t(hs >> 8 | k << 4)});
  put(hw::kSiControl, {1});
  udelay(10000);
  put(hw::kSiControl, {4});
  qub_wpb(p, 0, hw::kSi514Reset, 4);
  qub_wpb(p, 0, hw::kSi514Reset, 0);
  return 0;
}

void resyncIOCclocks(QUBSTRUCT* p) {
  const int pre = findintflag("PREFX", cfg(p)) > 0 ? 1 : 0;
  if (p->isY4) {
    qub_acmd(p, hw::kCmdIocWrite, 4, pre, 0);
    udelay(10000);
    // Negative numbers force both writes. With plain 1, a recorded 10 MHz in card memory would
    // make the call skip the hardware.
    qub_setup_ioc_clk(p, -2, p->tclk);
    qub_setup_ioc_clk(p, -1, 10000000);
    udelay(10000);
    qub_acmd(p, hw::kCmdNodeRead, findintflag("TCLK", cfg(p)) > 0 ? 0xF82 : 0xF02, 0, 1);
    qub_acmd(p, hw::kCmdNodeRead, 0xF70, 0, 1);
    if (p->pmtype[0] != 0 && p->tclk > 0) {
      // The throttle is a fraction of 256 against two thirds of tclk: at 150 MHz, 70e6 / 100e6 *
      // 256 = 179.2, so w = 0xB3 | 0x200 = 0x2B3. The clamp to 255 keeps slow clocks (105 MHz
      // gives 256) out of the higher bits.
      const double thr = findintflagdef("PMTHROTTLE", cfg(p), 70000000);
      const double v = std::trunc(thr / ((p->tclk * 2.0) / 3.0) * 256.0);
      int32_t w = int32_t(std::min(255.0, std::max(0.0, v))) | 0x200;
      qor::bus::wpm(p, 1, hw::kClockAdjust, &w, 4, hw::kRpmFixed);
      // Port 11, mode 11: the link to the first module is calibrated again, now that its clock has
      // changed.
      test_memory(p, 11, 11, 0);
    }
  } else if (p->isY5) {
    qub_acmd(p, hw::kCmdIocWrite, 0x30, 1, 0);
    qub_acmd(p, hw::kCmdIocWrite, 4, pre, 0);
    rdioc(p, (p->flags & (1u << 16)) ? 0xF02 : 0xF82, 1);
    rdioc(p, (p->flags & (1u << 3)) ? 0xF84 : 0xF04, 1);
    const uint32_t at = findintflag("TCLK", cfg(p)) > 101000000 ? 0xF82 : 0xF02;
    for (int i = 0; i < 4; ++i)
      if (p->pmtype[i] == 1 || p->pmtype[i] == 2)
        qub_acmd(p, hw::kCmdNodeRead, int32_t(at | getJTAGsel(p, hw::kPmPortBase + i)), 0, 1);
  }
}

// Scales the processor clock by the ratio of two counts taken over the same interval: with prcclk
// 100 MHz, 50000 port clocks in 100000 cycles give 50 MHz. Returns -1 if the card gives no usable
// answer.
int calc_port_clock_rate(QUBSTRUCT* p, int core) {
  uint32_t acy, c1, c2;
  {
    // The command and both counter reads share one lock, so another user of the card can't start a
    // new measurement between them.
    qor::device::CardLock lock(p);
    acy = uint32_t(qub_acmd(p, hw::kCmdPortClock, (core & 1) ? 0x40 : 0x80, 0, hw::kClockCycles));
    c2 = uint32_t(reg_read(p, hw::kRegCount2));
    c1 = uint32_t(reg_read(p, hw::kRegCount1));
  }
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Got %d cy=%x acy=%x c1=%08x c2=%08x \n", core, unsigned(hw::kClockCycles), acy, c1, c2);
  // Besides a timeout this rejects answers that would make span zero or wrap it, so the division
  // below has a divisor of at least 1.
  if (acy == hw::kAnswerTimeout || acy >= hw::kCountSpan) {
    std::printf("Err: no port clock measurement on core %d (answer %08x)\n", core, acy);
    return -1;
  }
  c1 = qor::device::fixcount(p, 0, c1, 0);
  c2 = qor::device::fixcount(p, 0, c2, 0);
  int64_t c = int64_t(c2) - int64_t(c1);
  if (c < 0) c += hw::kCountSpan;
  const uint32_t span = hw::kCountSpan - acy;
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Got %d cy=%x acy=%x c=%x c1=%08x c2=%08x \n", core, unsigned(hw::kClockCycles), span,
                 unsigned(c), c1, c2);
  return int(std::trunc(double(p->prcclk) * double(c) / double(span)));
}

// v packs node and channel: 203 is node 2, channel 3. The reading covers the time since the
// previous call and the channel that call selected; this call then selects chan for the next one.
// Following one channel therefore takes repeated calls with the same v.
int get_speed(QUBSTRUCT* p, int v) {
  const int node = v / 100, chan = v % 100;
  const int64_t t = int64_t(std::trunc(qub_time() * 1000)) & 0x7FFFFFFF;
  const int64_t prev = qub_acmd(p, hw::kCmdRead, int32_t(card_word(p, hw::kSpeedStamp)), 0, 4);
  qub_acmd(p, hw::kCmdWrite, int32_t(card_word(p, hw::kSpeedStamp)), int32_t(t), -1);
  const uint32_t w = uint32_t(qub_rpb(p, node, hw::kRateMeter));
  qub_wpb(p, node, hw::kRateMeter, chan);
  // The meter word is a small float, a 28-bit count and a 4-bit exponent: 0x20000400 is 1024 * (64
  // << 2) = 262144 bytes, which over 100 ms is 2.6 MB/s, returned as 2.
  const uint64_t n = w & 0x0FFFFFFF, e = w >> 28;
  if (n == 0 || t <= prev) return 0;
  return int(double(uint64_t(64) << e) * double(n) / double(t - prev) / 1000.0);
}

int dump_speeds(QUBSTRUCT* p, int node, int) {
  int rate = findintflagdef("RATE", cfg(p), 2);
  if (rate <= 0) rate = 2;
  int32_t route = 0;
  qub_rpm(p, node, hw::kRouteReg, &route, 4, hw::kRpmFixed);
  char name[48];
  if (node > 0 && node <= 4) std::snprintf(name, sizeof name, "PM%d=%s", node, getPmName(p->pmtype[node - 1]));
  else std::snprintf(name, sizeof name, "XBar=%s", getCardName(p->type));
  std::printf("ZorODO-%d %s Route=%08x\n", p->devno, name, unsigned(route));
  // Whole MB/s of each channel, summed wide: a few channels at the meter's
  // largest reading pass 2^31 together, and the sum is held to an int.
  double sum = 0;
  auto read = [&] { return uint32_t(qub_rpb(p, node, hw::kRateMeter)); };
  for (int ch = 0; ch < 32; ++ch) {
    // Keeps 0..10 and 16..26, 22 channels in all.
    if ((ch & 15) > 10) continue;
    qub_wpb(p, node, hw::kRateMeter, ch);
    udelay(50000);
    uint32_t w = read();
    // The 50 ms probe spares idle channels the full measuring time of 1/rate seconds. On node 0,
    // channels 1, 8, 17 and 24 are measured even when the probe reads zero.
    if ((w & 0x0FFFFFFF) == 0 && !(node == 0 && ((ch & 15) == 1 || (ch & 15) == 8))) continue;
    qub_wpb(p, node, hw::kRateMeter, ch);
    udelay(1000000 / rate);
    w = read();
    const uint64_t n = w & 0x0FFFFFFF, e = w >> 28;
    if (n == 0) continue;
    // With rate 2, a count of 10000 and exponent 1 this is 2 * 128 * 10000 * 1e-6 = 2.56 MB/s,
    // which adds 2 to the sum.
    const double speed = rate * double(uint64_t(64) << e) * double(n) * 1e-6;
    std::printf("  Chan=%d Port=%s Speed=%f Mby/s\n", ch, getPortName(ch, node), speed);
    sum += std::trunc(speed);
  }
  return int(std::min(sum, double(INT32_MAX)));
}

int qub_setup_ukeb(QUBSTRUCT* p) {
  // Choices count from 1: 5 and 9 to 11 are the USB2 names, which need the extra sequence below
  // and then share mode 4. The others become their position less 1.
  int mode = findchoiceflagdef("UKEBMODE", cfg(p), "USB31,USB32,DP1,DP2,USB2,AUX,TGBE,PCIE,USB2LS,USB2FS,USB2HS", 7);
  int sm = 0;
  if (mode == 5 || mode == 9 || mode == 10 || mode == 11) {
    sm = findintflagdef("UKEBSM", cfg(p), (mode == 9 || mode == 10) ? 1 : 0);
    const uint32_t a = mode == 5 ? 0x41 : mode == 9 ? 0x46 : mode == 10 ? 0x45 : 0x40;
    ukeb_send(p, 0xC00);
    const uint32_t values[9] = {0x84, a, 0x100, 0x8A, 0, 0x100, 0x87, uint32_t(sm), 0x100};
    // Each value goes out twice with the same upper half, first with the low half 0, then with
    // 0xC000, or 0x8000 for the middle three.
    for (int i = 0; i < 9; ++i) {
      ukeb_send(p, values[i] << 16);
      ukeb_send(p, values[i] << 16 | ((i >= 3 && i <= 5) ? 0x8000u : 0xC000u));
    }
    ukeb_send(p, 0);
    mode = 4;
  } else {
    mode -= 1;
  }
  // The mode fills both low nibbles, so the default choice 7 becomes mode 6 and 0x66.
  uint32_t flag = uint32_t(mode) | uint32_t(mode) << 4;
  if (sm == 1) flag |= 0x2000;
  if (findintflag("THRU", cfg(p)) == 0) flag |= 0xF00;
  if (findintflag("TRIM", cfg(p)) > 0) flag |= 0xF000;
  if (findintflag("CLIP", cfg(p)) > 0) flag |= 0x20000;
  if (findintflag("UKEBTEST", cfg(p)) > 0) flag |= 0x10000;
  flag |= uint32_t(findintflagdef("TRACE", cfg(p), 0)) << 24;
  // UKEBFLAG replaces the whole word, not single bits of it. A USB2 sequence has already been sent
  // by then.
  if (findflag("UKEBFLAG", cfg(p)) >= 0) flag = uint32_t(findintflag("UKEBFLAG", cfg(p)));
  ukeb_send(p, flag);
  std::printf("UKEB mode=%d flag=%08x\n", mode, flag);
  return 0;
}

int qub_setflag_ukeb(QUBSTRUCT* p, int32_t w) {
  ukeb_send(p, uint32_t(w));
  std::printf("UKEB flag=%08x\n", unsigned(w));
  return 0;
}

int qub_dump_ukeb(QUBSTRUCT* p, int port) {
  const uint32_t base = uint32_t(port - 1) << 14 | hw::kUkebStatus;
  for (int i = 1; i <= 17; ++i) {
    int32_t hdr[2] = {hw::kMsgWord | hw::kMsgReadFixed, int32_t(base + 4u * uint32_t(i - 1))};
    int32_t r = 0;
    qub_sendrecv(p, 0, hdr, &r, 0, 4, QUB_MSG_HDR, hw::kPmReadTries);
    std::printf("OK p=%d i=%d r=%08x\n", port, i, unsigned(r));
  }
  return 0;
}

} // extern "C"
