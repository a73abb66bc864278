// The tuner entry: every tuner channel is programmed through qub_tuner,
// which maps the request through the resampler, dispatches to the chip or
// core programmer of the handle's tuner kind and records what was set in
// the port's channel block. Beside it: the nearest legal decimation, the
// oversampling word, the NCO word of a frequency and the frequency a port
// really tunes to, and the HSP50016 chips of card type 2.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bus/pmbus.h"
#include "datapath/dmaaddr.h"
#include "datapath/portblock.h"
#include "device/cardport.h"
#include "hw/commands.h"
#include "hw/memory.h"
#include "hw/tuner_hw.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/tuner_chip.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;
using namespace qor::datapath;

namespace {

bool opt(const QUBSTRUCT* p, uint32_t bit) { return (p->topts & bit) != 0; }
double nco_word(const QUBSTRUCT* p, double f, uint32_t* word);

using qor::tune::nco64;
using qor::tune::side_ovsr;

// The offset is joined to the card base by OR, not addition, so it lands where intended only if
// its bits are clear in cbase.
int32_t card_word(QUBSTRUCT* p, uint32_t at) { return qub_acmd(p, hw::kCmdRead, int32_t(p->cbase | at), 0, 0); }

// The HSP50016 control words: card command 6 with the port mask.
void hsp_word(QUBSTRUCT* p, int n, uint32_t hi, uint32_t lo, int mask) {
  if (p->verbose & 1) std::printf("DDC word#%d h=%08x l=%08x portmask=%08x\n", n, hi, lo, unsigned(mask));
  qub_acmd(p, hw::kCmdTuner, mask, int32_t(hi), int32_t(lo));
}

// The channel-control bracket around a chip's reprogramming.
struct Bracket {
  QUBSTRUCT* p;
  int mask;
  // Indexed directly by side, 1 or 2, which is also that side's bit in mask; close() sends these
  // words back, so it must follow an open() on the same object.
  int32_t words[3] = {};
  void open() {
    for (int k = 1; k <= 2; ++k) {
      if (!(mask & k)) continue;
      words[k] = card_word(p, hw::kSideCfg + uint32_t(k));
      qub_acmd(p, hw::kCmdSideStart, k, words[k] | 4, 0);
    }
  }
  void close() {
    // The control value 0xC0 goes out before the saved side words are restored and 0x80 after
    // them, both addressed to the masked sides with bit 4 added.
    qub_acmd(p, hw::kCmdIocWrite, mask | 0x10, 0xC0, 1);
    for (int k = 1; k <= 2; ++k)
      if (mask & k) qub_acmd(p, hw::kCmdSideStart, k, words[k], 0);
    qub_acmd(p, hw::kCmdIocWrite, mask | 0x10, 0x80, 1);
  }
};

// Works in three depths: a quiet call sends word 6 alone, a frequency change sends word 1 alone,
// and the rest work out gain, shift and format first. Range and format refusals come before the
// first card write, so a refused call leaves the chip as it was.
int tune_hsp50016(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags) {
  if (flags & hw::kTuneRate) return 0;
  // A negative port means both sides and 1 to 3 are taken as the mask itself; above that parity
  // picks the side, so port 5 gives 1 and port 6 gives 2.
  const int mask = port < 0 ? 3 : (port >= 1 && port <= 3) ? port : 2 - (port & 1);
  const int o = side_ovsr(p, port < 0 ? 1 : port);
  qor::tune::ovsr_scale(p, o, rate, dec, gain, freq);
  qor::tune::ovsr_check(p, "HSP50016", o, rate);
  if (flags & hw::kTuneQuiet) {
    qor::CardLock lock(p);
    hsp_word(p, 6, 0xD81C0, 0x2001, mask);
    return 0;
  }
  uint32_t n = 0;
  nco_word(p, freq, &n);
  if (flags & hw::kTuneFreq) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(freq >= -1.0 && freq <= 1.0)) {
      std::printf("Err: Tuner Freq %f out of range [0-1]\n", freq);
      return -1;
    }
    qor::CardLock lock(p);
    // The 32-bit NCO word is split 16/16 over the two halves: a frequency of 0.25 gives
    // n=0x40000000, so the high half is 0x34000 and the low half 1.
    hsp_word(p, 1, n >> 16 | 0x30000, (n & 0xFFFF) << 4 | 1, mask);
    return 0;
  }
  // The limits are on twice the decimation: up to two tuners allow 36 and up, four tuners give
  // 2*76=152 and so 76 and up. The comparison is done in 64 bits so that doubling a huge dec
  // cannot overflow.
  const int lo = p->ntuners <= 2 ? 72 : (p->ntuners / 2) * 76;
  if (int64_t(2) * dec < lo || int64_t(2) * dec > 0x20000) {
    std::printf("Err: Tuner dec=%d out of range [%d-%d]\n", dec, lo / 2, 65536);
    return -1;
  }
  if (dec & 1) {
    // Rounds down after the range check, which stays valid because the lower limit is itself even:
    // 37 becomes 36.
    dec &= ~1;
    std::printf("Warn: Tuner decimation rounded to %d\n", dec);
  }
  const int ab = std::abs(bits);
  if (ab != 16 && ab != 32) {
    std::printf("Err: Tuner Illegal output format bits\n");
    return -1;
  }
  // Splits the gain into steps of 6 and a remainder from -5 to 0; the bias keeps / and % on
  // positive numbers for gains down to -6005. Gain 10 gives g=6015, rem=-2 and g/6-1000=2, and
  // 2*6-2 is 10 again.
  const int g = gain + 6005;
  const int rem = g % 6 - 5;
  // Five times log2 of half the decimation, rounded up, is the growth the shift has to offset.
  // With dec=64 it is 25, so gain 10 gives a shift of 2-25+75=52.
  const int j = int(5.0 * std::log2(dec / 2.0) + 0.999);
  const double lin = std::pow(10.0, rem / 20.0);
  // The remainder becomes a linear factor with 32768 standing for 1.0: rem=0 gives 0x8000 and
  // rem=-2 gives 26028.
  const uint32_t gw = uint32_t(std::max(1, std::min(0xFFFF, int(lin * 32768.0))));
  const int shift = g / 6 - 1000 - j + 75;
  if (p->verbose & 1) std::printf("HDF shift=%08x gain=%08x %f %f\n", unsigned(shift), gw, 1.0, lin);
  const uint32_t fmt = ab == 32 ? 14 : 0;
  const bool change = (flags & (hw::kTuneDec | hw::kTuneGain)) != 0;
  const uint32_t w5 = change ? 0xB0000u : 0xA0000u;
  const uint32_t w4hi = uint32_t(bits >= 0) << 11 | 0x80000u, w4lo = uint32_t(2 * shift) & 0xFFFFF;
  // The gain word straddles the two halves: its bit 15 goes to bit 0 here and the lower 15 bits go
  // to w5lo from bit 5 up. A gain of 0x8000 therefore sets just this bit and leaves the field in
  // w5lo zero.
  const uint32_t w5hi = (uint32_t(dec - 2) & 0x11FFE) | (gw >> 15 & 1) | w5;
  const uint32_t w5lo = (gw << 5 & 0xFFFE0) | 2 * fmt | 1;
  qor::CardLock lock(p);
  Bracket br{p, mask};
  if (change) {
    // A decimation or gain change brackets the two words only when bit 0 of the side's
    // configuration word is clear; full programming below brackets unconditionally.
    const bool bracket = (card_word(p, hw::kSideCfg + uint32_t(port < 0 ? 1 : 2 - (port & 1))) & 1) == 0;
    if (bracket) br.open();
    hsp_word(p, 4, w4hi, w4lo, mask);
    hsp_word(p, 5, w5hi, w5lo, mask);
    if (bracket) br.close();
    return 0;
  }
  p->lastntaps = hw::kHspTaps;
  br.open();
  hsp_word(p, 1, n >> 16 | 0x20000, (n & 0xFFFF) << 4 | 9, mask);
  hsp_word(p, 2, n >> 20 | 0x40000, n & 0xFFFFF, mask);
  hsp_word(p, 3, uint32_t(2 * ab + 5) >> 2 | 0x60000, 0x40000, mask);
  hsp_word(p, 4, w4hi, w4lo, mask);
  hsp_word(p, 5, w5hi, w5lo, mask);
  hsp_word(p, 6, 0xC81D9, 0x22001, mask);
  hsp_word(p, 7, 0xE0000, 2, mask);
  br.close();
  return 0;
}

// The NCO word of a frequency and the frequency it gives. The HSP50016 of
// card type 2 takes a fraction of the rate from 0 to 1; other tuners a
// fraction of the Nyquist rate from -1 to 2. Values outside are clamped.
double nco_word(const QUBSTRUCT* p, double f, uint32_t* word) {
  uint32_t w = 0;
  double got = 0.0;
  const bool hsp = p != nullptr && p->type == 2;
  // NaN fails both range tests below, so it is first turned into a low value: an HSP50016 then
  // gets word 0 and frequency 0, other tuners the clamp to -1.0.
  if (std::isnan(f)) f = -2.0;
  if (f < -1.0) {
    if (!hsp) f = -1.0;
  } else if (f > 2.0) {
    f = 2.0;
  }
  if (hsp) {
    if (f >= -1.0) {
      w = uint32_t(int64_t(f * 4294967296.0 + 0.499999));
      // A frequency of 1.0 scales to 2^32, which wraps to word 0; it is reported as 1.0 so that it
      // is not mistaken for 0.0.
      got = (w == 0 && f > 0.5) ? 1.0 : w / 4294967296.0;
    }
  } else {
    const int64_t n = nco64(f);
    w = uint32_t(n);
    // The 64-bit value carries an offset of 2.0, taken out again here. In the 32-bit word that
    // offset is 2.0*2^31=2^32 and drops out by itself, so negative frequencies wrap correctly.
    got = double(n) / 2147483648.0 - 2.0;
  }
  if (word != nullptr) *word = w;
  return got;
}

using qor::tune::link_channel;

using qor::datapath::channel_ok;

// Channels count from 1, and ch is not checked here: callers must have passed it through
// channel_ok first.
void put_word(QUBSTRUCT* p, int ch, int word, int32_t v) {
  p->dmac[ch - 1][word] = v;
  qub_stkupd(p, &p->dmac[ch - 1][word], 1, 1);
}

// The DMA channel of a tuner-bank port: fixed by PM and sub-port on series-5
// cards, else the channel of the bank's link port; -1 when there is none.
int bank_channel(const QUBSTRUCT* p, int port) {
  // A bank port is ten times the PM plus the sub-port. On series 5, port 12 gives 2*1+7+1=10 and
  // port 2, with no PM, gives 4; sub-ports other than 2 share the first side's channel.
  const int sub = port % 10, pm = port / 10;
  const int second = sub == 2 ? 1 : 0;
  if (p->isY5) return pm != 0 ? 2 * pm + 7 + second : 3 + second;
  int32_t link = -1;
  if (qor::datapath::tuner_entry(p, qor::datapath::kTabLink, 1 + second, &link) <= 0) return -1;
  return link_channel(p, link);
}

// The programmer of one tuner-bank channel (the handle's bank index).
int bank_program(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags) {
  if (p->tkind == hw::kTunerChips4016) return qub_tuner_gc4016(p, port, bits, rate, dec, gain, freq, flags);
  return qub_tuner_gcfpga(p, port, bits, rate, dec, gain, freq, flags);
}

} // namespace

namespace qor::tune {

int link_channel(const QUBSTRUCT* p, int link) {
  constexpr int kLastY5 = 16; // series 5: the entry link + 4
  if (link < 0) return -1;
  if (p->isY5) return link + 4 <= kLastY5 ? link + 4 : -1;
  return link < 7 ? (p->isY4 ? datapath::kLport2dmacx : datapath::kLport2dmac)[link] : -1;
}

} // namespace qor::tune

extern "C" {

// The order matters: the resampler mapping rewrites freq and rate, the value to record is taken
// from the mapped frequency, then comes the dispatch, and recording follows only if the programmer
// did not fail. Inner calls, which a bank makes for its second stage, skip both mapping and
// recording.
int qub_tuner(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags) {
  if (p == nullptr) return -1;
  const bool inner = (uint32_t(flags) & hw::kTuneInner) != 0;
  // Resampler mapping.
  if (opt(p, hw::kToptPresamp) && p->ratio != 0.0 && !inner) {
    const double r = p->ratio;
    int m = side_ovsr(p, port);
    if (m == 0) m = 1;
    if (opt(p, hw::kToptPovsr)) freq *= m;
    // The two forms differ in the point held fixed: with ratio 2, a frequency of 0.5 maps to 0.75
    // in the first and stays 0.5 in the second. The second is what qub_tuner_freq_ applies and
    // later inverts.
    freq = (p->mbits & 0x80) ? freq / r + 0.5 : (freq - 0.5) / r + 0.5;
    if (opt(p, hw::kToptPovsr)) freq /= m;
    const double mapped = rate * r + 0.5;
    // Checked as a double before the conversion to int, which is undefined for values that do not
    // fit; the negation catches NaN as well.
    if (!(mapped >= 0.0 && mapped <= double(INT32_MAX))) {
      std::printf("Err: Tuner rate=%d Hz with resampler ratio %f out of range\n", rate, r);
      return -1;
    }
    rate = int(mapped);
  }
  // A frequency the tuner cannot take: chips refuse it (their own message);
  // FPGA tuner cores take 0 instead. The channel block records the value
  // the tuner took.
  double took = freq;
  if (!(freq >= -1.0 && freq <= 2.0)) {
    const bool cores = p->tkind == hw::kTunerCores && p->type != 2 && p->type != 3;
    took = cores ? 0.0 : freq > 2.0 ? 2.0 : -1.0;
  }
  int ch = p->tdmacbase + port;
  int r = -1;
  bool done = false;
  if (opt(p, hw::kToptBank)) {
    ch = bank_channel(p, port);
    const bool fchange = (flags & hw::kTuneFreq) != 0;
    const qor::tune::TunerBank b = qor::tune::tuner_bank(p);
    const int v = p->mci;
    const double spacing = p->dfreq;
    if (v >= 1 && p->fttm > 1 && fchange) {
      // One channel of the bank: its first-stage tuner, tuned down by the
      // channel's place among the later stages.
      const int w = std::max(1, b.n2 * b.n3);
      p->mci = (v - 1) / w + 1;
      r = bank_program(p, port, bits, rate, dec, gain, freq - ((v - 1) % w) * spacing, flags);
      // The programmers take the channel from mci, so the caller's value is put back whatever the
      // result was.
      p->mci = v;
      done = true;
    } else if (v == 0 && fchange) {
      // Every first-stage channel in turn, spaced by the later stages' span.
      int w = p->fttm < 2 ? p->chns : b.n1;
      // Sub-ports 1 and 2 each carry half of the first-stage channels, while sub-port 4 addresses
      // the second stage and so runs over its n2 channels.
      const int sub = port % 10;
      if (sub == 1 || sub == 2) w /= 2;
      else if (sub == 4) w = b.n2;
      r = 0;
      // Stops at the first failing channel, leaving the earlier ones tuned. With n2=4 and n3=1,
      // channel 3 is tuned 2*4=8 spacings above freq.
      for (int e = 1; e <= w && r >= 0; ++e) {
        p->mci = e;
        r = bank_program(p, port, bits, rate, dec, gain, freq + (e - 1) * spacing * b.n2 * b.n3, flags);
      }
      p->mci = 0;
      done = true;
    }
  }
  // Bank calls not handled above, such as those with mci=-1 or without the frequency flag, go
  // through the ordinary dispatch.
  if (done) {
  } else if (p->type == 2) {
    r = tune_hsp50016(p, port, bits, rate, dec, gain, freq, flags);
  } else if (p->type == 3) {
    r = qub_tuner_ad6620(p, port, bits, rate, dec, gain, freq, flags);
  } else if (p->tkind == hw::kTunerChips4014) {
    r = qub_tuner_gc4014(p, port, bits, rate, dec, gain, freq, flags);
  } else if (p->tkind == hw::kTunerChips4016) {
    r = qub_tuner_gc4016(p, port, bits, rate, dec, gain, freq, flags);
    // A negative port on more than 32 tuners needs a second pass as port -2; returning here skips
    // no record, since only positive ports are recorded.
    if (port < 0 && p->ntuners > 32) return qub_tuner_gc4016(p, -2, bits, rate, dec, gain, freq, flags);
  } else if (p->tkind == hw::kTunerCores) {
    if (p->tsigtx != 0 && p->tcores34 != 0) ch = p->tdmacbase + port;
    else if (p->pmsel == 0 && port <= 2) ch = port + 2;
    r = qub_tuner_gcfpga(p, port, bits, rate, dec, gain, freq, flags);
  } else {
    return -1;
  }
  // Record what was set in the channel block.
  if (r >= 0 && port > 0 && channel_ok(p, ch) && !inner) {
    if (flags & hw::kTuneDec) {
      put_word(p, ch, Dec, dec);
      // A channel can name a master channel, whose decimation must follow; channel_ok filters out
      // a word that names no usable channel.
      const int32_t master = p->dmac[ch - 1][Master];
      if (channel_ok(p, master)) put_word(p, master, Dec, dec);
    }
    if (flags & hw::kTuneGain) put_word(p, ch, Gain, gain);
    if (flags & hw::kTuneFreq) put_word(p, ch, Fcyn, int32_t(uint32_t(nco64(took))));
  }
  return r;
}

double qub_tuner_freq(QUBSTRUCT* p, int /*port*/, double f, uint32_t* word) { return nco_word(p, f, word); }

// Predicts the frequency by running the request forward through resampler and oversampling,
// rounding it to an NCO step, and undoing the same steps in reverse order. A change to one
// direction needs its counterpart at the end.
double qub_tuner_freq_(QUBSTRUCT* p, int port, int flags, double f) {
  if (p == nullptr) return -1.0;
  if (port < 0) port = p->pindex;
  const int flag = qub_getintflagdef(p, "OVSR", -1);
  // This mode only refreshes the cached oversampling factors that side_ovsr may depend on; it
  // writes nothing to the card.
  qub_tuner_ovsr(p, 0, 0, 0x1000000);
  const int ov = flag > 0 ? flag : side_ovsr(p, port);
  double r = qub_getdblflagdef(p, "RATIO", -1.0);
  if (r < 0 && opt(p, hw::kToptPresamp) && p->ratio != 0.0) r = p->ratio;
  const double g = opt(p, hw::kToptPovsr) ? ov : 1;
  // With ratio 2 and g=1, 0.7 becomes 0.6 here, and the inverse at the end turns 0.6 back into
  // 0.7.
  if (r > 0) f = ((f * g - 0.5) / r + 0.5) / g;
  const bool div = !opt(p, hw::kToptPovsr) && ov >= 2;
  if (div) f /= ov;
  double x;
  if (p->fttm > 0) {
    // A bank channel: the first stage's tuning plus, in two stages, the
    // second stage's phase step of the channel.
    const qor::tune::TunerBank b = qor::tune::tuner_bank(p);
    double spacing = p->dfreq, offset = b.offset;
    if (div) {
      spacing /= ov;
      offset /= ov;
    }
    const int k = std::max(0, p->mci - 1);
    if (p->fttm == 2) {
      const int t = std::max(1, int(b.n2));
      const double u = qub_tuner_freq(p, flags, (k / t) * spacing * t + f + offset, nullptr);
      // Unsigned arithmetic lets the phase wrap modulo 2^32 as intended. With n2=4 the bank offset
      // adds 1.5 spacings and the second stage takes off 1.5 for its channel 0 but 0.5 for channel
      // 1, so the channels land on f and f plus one spacing.
      const int32_t ph = int32_t(uint32_t(k % t) * uint32_t(b.dphinc) + uint32_t(b.phinc));
      x = (ph / 2147483648.0 - 0.5) / std::max(1, int(b.d1)) + u;
    } else {
      x = qub_tuner_freq(p, flags, k * spacing + f, nullptr);
    }
  } else {
    x = qub_tuner_freq(p, flags, f, nullptr);
  }
  if (div) x *= ov;
  if (r > 0) x = ((x * g - 0.5) * r + 0.5) / g;
  return x;
}

// Inside, v is the chip's decimation with oversampling included; the end divides it back into the
// caller's terms. Automatic oversampling may change the card's factor on the way, so this is not a
// pure query.
int qub_tuner_dec(QUBSTRUCT* p, int dec, int port, int /*flags*/) {
  if (p == nullptr) return -1;
  if (port < 0) port = p->pindex;
  qub_tuner_ovsr(p, 0, 0, 0x1000000);
  int o = opt(p, hw::kToptPovsr) ? 0 : side_ovsr(p, port);
  const bool aovsr = opt(p, hw::kToptAovsr);
  auto set_ovsr = [&](int n) {
    // The local factor changes only if the card took the new one, so the result matches what is
    // really set.
    if (n != o && qub_tuner_ovsr(p, n, port, 0) == 0) o = n;
  };
  auto up_to = [](int lo, int o) { return (lo + o - 1) / o * o; };
  int v = dec, lo = 1;
  if (p->type == 2) {
    if (aovsr && dec > 0) {
      // The smallest factor that lifts dec to the chip's minimum of 36: dec=10 gives 35/10+1=4,
      // thus 40. A factor of 1 is passed as 0.
      const int n = 35 / dec + 1;
      set_ovsr(n <= 1 ? 0 : n);
    }
    lo = 36;
    if (o < 2) {
      v = (std::max(36, std::min(65536, dec)) + 1) & ~1;
    } else {
      lo = ((o + 35) / o) * o;
      v = std::max(lo, int(std::min<int64_t>(65536, int64_t(dec) * o))) & ~1;
    }
  } else if (p->type == 3) {
    v = o < 2 ? get_ad6620_dec(2 * dec, nullptr, nullptr, nullptr, nullptr) / 2
              : get_ad6620_dec(2 * dec * o, nullptr, nullptr, nullptr, nullptr) / 2;
    lo = 1;
  } else if (p->tkind == hw::kTunerCores) {
    const bool upc = p->tsigtx != 0;
    int hi = upc ? 4096 : 1 << std::clamp(int(p->tmdw), 0, 30);
    lo = upc ? 1 : p->tco > 2 ? 1 : p->tco == 2 ? 2 : opt(p, hw::kToptResamp) ? 8 : 4;
    if (aovsr) {
      set_ovsr(dec == 1 ? 2 : 0);
      if (dec == 1) lo = 2;
    }
    const int64_t want = o < 2 ? dec : int64_t(dec) * o;
    const int low = o < 2 ? lo : up_to(lo, o);
    v = int(std::max<int64_t>(low, std::min<int64_t>(hi, want)));
    // Odd values above 3 go up to the next even one, 5 to 6, while 1 and 3 stay; up-converters
    // keep odd values.
    if (v > 3 && (v & 1) && !upc) ++v;
  } else if (p->tkind == hw::kTunerChips4014 || p->tkind == hw::kTunerChips4016) {
    const int cpc = std::max(1, int(p->cpc));
    int hi;
    if (!p->isY4 && !p->isY5) {
      lo = std::max(16, 8 * cpc);
      hi = 32768;
    } else {
      lo = 4 * cpc;
      hi = cpc * 2048;
    }
    if (aovsr && dec > 0) {
      const int n = (lo - 1) / dec + 1;
      set_ovsr(n <= 1 ? 0 : n);
    }
    const int64_t want = o < 2 ? dec : int64_t(dec) * o;
    const int low = o < 2 ? lo : up_to(lo, o);
    v = int((std::max<int64_t>(low, std::min<int64_t>(hi, want)) + 1) & ~int64_t(1));
    if (!opt(p, hw::kToptItdec)) {
      // The decimation already running on the chip wins.
      const int chip = port2chip(p, port);
      const int link = chip >= 0 ? chip2link(p, chip) : -1;
      const int ch = link >= 0 ? link_channel(p, link) : -1;
      if (ch > 0) {
        const uint32_t w = uint32_t(qub_acmd(p, hw::kCmdDmaStatus, ch, 0, 0));
        // Two ports share each bit of the upper half, so port 5 owns bit 18. The chip's running
        // decimation, low 15 bits plus one, is imposed only when a bit other than the caller's own
        // is set.
        const uint32_t mine = 1u << (16 + ((port - 1) / 2 & 15));
        if (w != hw::kAnswerTimeout && ((w & 0xFFFF0000u) & ~mine) != 0) v = std::max(1, o) * int((w & 0x7FFF) + 1);
      }
    }
  } else {
    return dec;
  }
  if (o >= 2) {
    const int low = up_to(lo, o);
    v /= o;
    while (int64_t(o) * v < low || (o * v) % 2 != 0) ++v;
  }
  return v;
}

int get_ad6620_dec(int total, int* cic2, int* cic5, int* rcf, int* ovsr) {
  // Picks the smallest RCF factor whose reach covers the total, as CIC2 and CIC5 give at most
  // 16*32=512: 512*2=1024, 512*4=2048 and so on.
  const int r = total <= 1024    ? 2
                : total <= 2048  ? 4
                : total <= 4096  ? 8
                : total <= 8192  ? 16
                : total <= 16384 ? 32
                                 : 64;
  int best = 0, b2 = 0, b5 = 0;
  bool done = false;
  for (int c2 = (ovsr != nullptr && *ovsr != 0) ? 1 : 2; c2 <= 16 && !done; ++c2) {
    for (int c5 = 1; c5 <= 32; ++c5) {
      const int prod = c2 * c5 * r;
      // Keeps the largest product not above total, the smaller CIC2 factor winning ties. For
      // total=100 the search ends at 2*25*2 with an exact match.
      if (prod > total || prod <= best) continue;
      best = prod;
      b2 = c2;
      b5 = c5;
      if (total - prod <= 1) {
        done = true;
        break;
      }
    }
  }
  // Totals too small for any product come back unchanged with the outputs untouched, so callers
  // that read the factors must preset them.
  if (best == 0) return total;
  if (cic2) *cic2 = b2;
  if (cic5) *cic5 = b5;
  if (rcf) *rcf = r;
  return best;
}

int qub_tuner_ovsr(QUBSTRUCT* p, int ovsr, int port, int mode) {
  if (p == nullptr) return -1;
  const uint32_t at = p->cbase | hw::kOversampling;
  const uint32_t w = uint32_t(qub_acmd(p, hw::kCmdRead, int32_t(at), 0, 0));
  int a = int(w & 0xFFFF), b = int(w >> 16);
  const int flag = qub_getintflagdef(p, "OVSR", -1);
  if (flag > 0) a = b = flag;
  p->ovsr[0] = int16_t(a);
  p->ovsr[1] = int16_t(b);
  // Here the answer is the OVSR flag, or -1 when it is not given, not a success code; the cached
  // factors are already up to date.
  if (mode == 0x1000000) return flag;
  const int hi = p->type == 3 ? 2 : 255;
  if (ovsr < 0 || ovsr > hi) {
    std::printf("Tuner Oversampling factor %d is out of range [0-%d]\n", ovsr, hi);
    return -1;
  }
  int pm = port2pmi(p, &port);
  if (port <= 0) {
    const int idx = p->pindex;
    // Without a port the handle's own index decides: none means both sides, otherwise odd is A and
    // even is B.
    port = idx <= 0 ? 3 : (idx & 1) ? 1 : 2;
  }
  const bool seta = port == 1 || port == 3, setb = port == 2 || port == 3;
  if (seta) a = ovsr;
  if (setb) b = ovsr;
  if (p->isY5 && p->tkind == hw::kTunerChips4016) {
    int32_t v = ovsr;
    if (seta) qub_wpm(p, pm, int32_t(hw::kPmOvsrA), &v, 4, 0);
    if (setb) qub_wpm(p, pm, int32_t(hw::kPmOvsrB), &v, 4, 0);
  } else if (!p->isY5) {
    if (seta) qub_acmd(p, hw::kCmdIocWrite, hw::kIocOvsrA, ovsr, 1);
    if (setb) qub_acmd(p, hw::kCmdIocWrite, hw::kIocOvsrB, ovsr, 1);
  }
  p->ovsr[0] = int16_t(a);
  p->ovsr[1] = int16_t(b);
  // Both factors share one card word, A in the low half and B in the high: A=4 and B=8 give
  // 0x00080004. Later refreshes read them back from here.
  qub_acmd(p, hw::kCmdWrite, int32_t(at), int32_t(uint32_t(b) << 16 | uint32_t(a & 0xFFFF)), -1);
  if (p->verbose & 1) std::fprintf(stderr, "Set OverSampling Ratio to A=%d B=%d\n", a, b);
  return 0;
}

} // extern "C"
