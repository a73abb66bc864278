// The tuner-bank port: a PM's tuners as many narrow channels streamed
// through one DMA channel. An input bank factors its decimation over one to
// three tuner stages (or an FFT channeliser core), writes the 90-word bank
// record into the PM's memory for the card's sequencer, binds module port,
// link port and DMA channel and programs the tuners; an output bank sets up
// up-converter channels.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/pmbus.h"
#include "bus/pmident.h"
#include "datapath/dmaaddr.h"
#include "datapath/ports.h"
#include "hw/tuner_hw.h"
#include "hw/tunerbank_hw.h"
#include "part/filter_design.h"
#include "pm/pm.h"
#include "pm/upcalls.h"

namespace hw = qor::hw;
using namespace qor::dma;

namespace {

bool opt(const QUBSTRUCT* p, uint32_t bit) { return (p->topts & bit) != 0; }

bool pow2(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Rounds down, so 12 gives 3, and anything below 2 gives 0. The 64-bit shift keeps the loop from
// overflowing for n near the int limit.
int log2i(int n) {
  int b = 0;
  while ((int64_t(1) << (b + 1)) <= n) ++b;
  return b;
}

// A flag's value, or def when it is not given.
int flag_or(QUBSTRUCT* p, const char* name, int def) { return qub_getintflagdef(p, name, def); }

// The low 32 bits of round-half-up of x (no overflow on the way).
uint32_t word_of(double x) {
  // Only the floor is taken here; callers add the half themselves. Negative values wrap as two's
  // complement, so -1.0 becomes ffffffff, which is how negative phases reach the registers.
  const double c = std::clamp(std::floor(x), -9.0e18, 9.0e18);
  return uint32_t(uint64_t(int64_t(c)));
}

// DMA channels of the card's own bank sub-ports (series 5).
constexpr int kCport2dmac[] = {0, 3, 4, 5, 6};

using qor::ports::channel_ok;

// The words start at zero, so whatever a stage does not set goes into the bank record as 0.
struct Stage {
  int32_t w[hw::kBankStageWords] = {};
};

int output_bank(QUBSTRUCT* p, int pm, int k, int pn, int ch, int rate, double fcny, int gain, int flags);

} // namespace

extern "C" {

// An input bank runs in a fixed order: port and channel, flags, module and link binding, filters,
// factors, stage words, record, then the tuners or the FFT core. It returns the link port's DMA
// channel, 0 for a quiet retune, or -1. Failures after the binding leave the ports bound.
int qub_tbport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags) {
  (void)dmac;
  if (p == nullptr) return -1;
  int pm, k;
  // The tens digit is the processor module and the last digit the sub-port, so 21 is module 2,
  // sub-port 1. A negative port means sub-port 3 of the selected module.
  if (port < 0) {
    pm = p->pmsel;
    k = 3;
  } else {
    pm = port / 10;
    k = port % 10;
  }
  if (pm == 0) pm = p->pmsel;
  if (pm == 3) pm = 1;
  const int prer2c = flag_or(p, "PRER2C", 0);
  checkTunerConfig(p);
  if (k < 1 || k > 4) {
    std::printf("Illegal port=%d in qub_tbport()\n", port);
    return -1;
  }
  // Sub-ports 1 and 3 share side 1, and 2 and 4 share side 2. The port number is rebuilt because
  // the module may have been replaced above.
  const int w = (k == 1 || k == 3) ? 1 : 2;
  const int pn = k + 10 * pm;
  const bool kind4 = p->tkind == hw::kTunerCores;

  // DMA channel of the bank.
  int link = 0, ch;
  if (p->isY5) {
    // Module 1 gets channels 9 and 10 and module 2 gets 11 and 12 for sides 1 and 2; the card's
    // own sub-ports use the table.
    ch = pm > 0 ? 2 * pm + w + 6 : kCport2dmac[k];
    link = ch;  // series-5 link ports carry their own DMA channel
  } else {
    int32_t v = 0;
    link = qor::pm::tuner_entry(p, qor::pm::kTabLink, w, &v) > 0 ? v : -1;
    ch = qor::pm::link_channel(p, link);
  }
  // This has to pass before ch - 1 is used as an index into the DMA blocks.
  if (!channel_ok(p, ch)) {
    std::printf("Err: TunerBank port=%d has no DMA channel\n", pn);
    return -1;
  }
  // Output banks leave here, so the decimation and FTTM rules below bind input banks only.
  if (dir > 0) return output_bank(p, pm, k, pn, ch, rate, fcny, gain, flags);

  // The requested mode is kept apart because a negative p->fttm can be replaced by 1 further down.
  const int fttm0 = p->fttm;
  if (dec < 1) {
    std::printf("Err: TunerBank dec=%d must be 1 or more\n", dec);
    return -1;
  }
  if (fttm0 == 0 && !pow2(dec)) {
    std::printf("TunerBank FTTM=0 only supports decimation=%d by powers of 2.\n", dec);
    return -1;
  }
  if (fttm0 == 0 && fftscale(gain / 6, log2i(dec)) == -1) {
    std::printf("Err: TunerBank FTTM=0 decimation=%d beyond the FFT scaling table\n", dec);
    return -1;
  }
  if (fttm0 > 1 && opt(p, hw::kToptResamp)) {
    std::printf("TunerBank FTTM>1 only supports PRESAMP flag, not RESAMP.\n");
    return -1;
  }
  if (p->verbose & QUBV_PROGRESS)
    std::printf("TunerBank Port=%d (PM%dTBANK%d) bits=%d dec=%d gain=%d\n", pn, pm, k, bits, dec, gain);
  p->topts |= hw::kToptBank;

  // Module port and link port.
  int32_t mflags = hw::kBankMport;
  // A positive signature from the I/O controller turns the input into direction 0 with its own
  // module-port flags, and the feed and both port set-ups below use that direction.
  if (dir < 0 && getIOCsig(p, w | 0x600) > 0) {
    dir = 0;
    mflags = hw::kBankMportIoc;
  }
  // OVSR changes the ratio only when given as 0 or more; the ratio is read back for this side
  // after both calls.
  const int ovsr = flag_or(p, "OVSR", -1);
  if (ovsr >= 0) qub_tuner_ovsr(p, ovsr, k, 0);
  qub_tuner_ovsr(p, 0, 0, 0x1000000);
  const int o = w == 1 ? p->ovsr[0] : p->ovsr[1];
  const bool povsr = opt(p, hw::kToptPovsr);
  // With POVSR the module port runs at the rate divided by the oversampling; otherwise the factor
  // is folded into the decimation later.
  const int mrate = (povsr && o > 1) ? rate / o : rate;
  // On a processor module, odd sub-ports use core port 6 and even ones 7.
  const int32_t feed = setupFeeds(p, pm, pm > 0 ? ((~k & 1) | 6) : core_port(k), dir);
  int32_t* d = p->dmac[ch - 1];
  d[Feed] = feed;
  d[Port] = pn;
  // Bits 16 to 19 of the feed word choose the kind of module port: 2 gives 1, 3 gives 2 and
  // anything else 0.
  const int nib = int(uint32_t(feed) >> 16 & 0xF);
  const int mkind = nib == 2 ? 1 : nib == 3 ? 2 : 0;
  if (qor::pm::up::qub_mport(p, mkind, ch, dir, int8_t(p->mbits), mrate, 0, flags | mflags) < 0) return -1;
  // A link below 1 gives -1, which the channel test then rejects before g is used as an index.
  const int g = link >= 1 ? qub_lport(p, link, -1, dir, 32, flags | mflags) : -1;
  if (!channel_ok(p, g)) {
    std::printf("Err: TunerBank port=%d link port %d not set up\n", pn, link);
    return -1;
  }
  p->dmac[g - 1][Mcfg] = d[Mcfg];

  const int ab = std::abs(bits);
  if (ab != 16 && ab != 32) {
    std::printf("TunerBank channels only support 16|32 bit data formats. Bits = %d\n", bits);
    return -1;
  }
  // With two or more stages the first hands 16-bit data on, and the format asked for is applied by
  // the later stage.
  const int obits = fttm0 < 2 ? bits : 16;
  if (prer2c) {
    // The halved rate holds for everything that follows. The byte 0xF0 reads as -16 when taken as
    // signed, which is the NBITS default below.
    rate /= 2;
    p->mbits = 0xF0;
  }
  const int nbits = flag_or(p, "NBITS", int8_t(p->mbits));
  const int cpc = std::max(1, int(p->cpc));
  const int fttc2 = flag_or(p, "FTTC2", kind4 ? cpc : 4);

  // Runs a tuner call with the second stage's channels per chip.
  auto tune2 = [&](int pt, int b, int r, int dc, int gn, double f, int fl) {
    // The second stage can have another channel count per chip than p->cpc, so the count is
    // swapped for one call, clamped to fit its byte, and restored even if the call fails.
    const uint8_t keep = p->cpc;
    p->cpc = uint8_t(std::clamp(fttc2, 1, 255));
    const int res = qub_tuner(p, pt, b, r, dc, gn, f, fl);
    p->cpc = keep;
    return res;
  };
  // A quiet call reprograms the tuners alone: no filters are loaded, nothing is factored and the
  // bank record stays as it was.
  if (flags & hw::kTuneQuiet) {
    p->mci = -1;
    if (fttm0 > 0 && qub_tuner(p, pn, obits, rate, dec, gain, fcny, flags) < 0) return -1;
    if (fttm0 > 1 && tune2(pm * 10 + 4, bits, rate, 16, 0, 0.0, int(uint32_t(flags) | hw::kTuneInner)) < 0)
      return -1;
    return 0;
  }

  // Filters of the stages.
  char name[QUB_FLAGVAL];
  // All three names are checked before anything is loaded, so a bad name fails without a partial
  // filter set.
  if (fttm0 > 0)
    for (const char* f : {"CFIR", "PFIR", "RFIR"})
      if (qor::pm::flag_filter_name(p, f, name) < 0) return -1;
  if (fttm0 > 1) {
    // The option bits are put back after the built-in filters, so those loads leave no trace in
    // them.
    const uint32_t keep = p->topts;
    for (const char* f : {"cfir_90", "pfir_90"}) qor::pm::up::load_filter(p, f, kind4 ? pm * 10 + 1 : pn);
    p->topts = keep;
  }
  // Named filters load after the built-in ones. They go to the bank's own port with one stage and
  // to port 8 of the module with more.
  if (fttm0 > 0)
    for (const char* f : {"CFIR", "PFIR", "RFIR"})
      if (qor::pm::flag_filter_name(p, f, name) > 0) qor::pm::up::load_filter(p, name, fttm0 < 2 ? pn : pm * 10 + 8);

  // Oversampling scales the decimation.
  double spacing = p->dfreq;
  const bool scaled = o > 1 && !povsr;
  // With a ratio of 2, rate and decimation double and the spacing halves, so rate over decimation
  // stays the same. Rate and decimation are scaled back before the tuners are called.
  if (scaled) {
    rate *= o;
    spacing /= o;
    dec *= o;
  }
  int fttm = fttm0;
  // A negative FTTM with a positive channel spacing becomes one stage, and this is stored for
  // later calls.
  if (fttm < 0 && spacing > 0) fttm = p->fttm = 1;
  const int stages = std::max(1, fttm);

  // Factoring.
  const int chans = p->chns;
  const int chips = p->tchips;
  const int I = kind4 ? 4 : 4 * cpc;
  const int B0 = kind4 ? 16 : 4 * fttc2;
  const int L = fttc2 * (chips / 2);
  int D1 = 1, D2 = 1, D3 = 1, N1 = 1, N2 = 1, N3 = 1;
  if (fttm <= 0) {
    // The FFT core takes one decimation, raised to a power of two, and the whole channel count.
    D1 = 1;
    while (D1 < dec) D1 <<= 1;
    N1 = chans;
  } else if (fttm == 1) {
    D1 = dec;
    N1 = std::min(chips * cpc, chans);
  } else {
    D2 = B0;
    D3 = fttm == 3 ? D2 : 1;
    while (dec % (2 * D2 * D3) != 0 && D2 * D3 < dec / I) {
      D2 += 2;
      D3 = fttm == 3 ? D2 : 1;
    }
    D1 = std::max(I, dec / (D2 * D3)) & ~1;
    if (spacing > 0 && D1 > 0) {
      // Counts how many channels at this spacing fit in one first-stage output. With D1 = 20, a
      // decimation of 360, D3 = 1 and a spacing of 0.002 the result is 22.
      const double n2 = (0.9 / D1 - 1.0 / dec / D3) / spacing + 1.0;
      N2 = n2 < 1.0 ? 0 : int(std::min(n2, 65535.0));
    } else {
      N2 = L;
    }
    N2 = std::min(L, N2);
    if (N2 < 1) {
      std::printf("Err: TunerBank N2=%d below 1 (D1=%d spacing=%f chips=%d)\n", N2, D1, spacing, chips);
      return -1;
    }
    N3 = fttm == 3 ? N2 : 1;
    // Divides rounding up, then makes the count even except on sub-port 3: 100 channels with N2 =
    // 22 need 5, which becomes 6. The chip limit is applied last, and the capacity check below
    // catches a shortfall.
    N1 = (chans - 1) / (N2 * N3) + 1;
    if (k != 3) N1 = (N1 + 1) & ~1;
    N1 = std::min(N1, (chips / 2) * cpc);
  }
  if (k == 3) N1 = std::max(N1, 2);
  // The flags override the computed factors without further rounding, so the checks below have to
  // judge the final values, before D2 is used as a divisor.
  N1 = flag_or(p, "FTTN1", N1);
  N2 = flag_or(p, "FTTN2", N2);
  D1 = flag_or(p, "FTTD1", D1);
  D2 = flag_or(p, "FTTD2", D2);
  if (N1 < 1 || N2 < 1 || N3 < 1 || D1 < 1 || D2 < 1 || D3 < 1) {
    std::printf("Err: TunerBank factors D1=%d D2=%d D3=%d N1=%d N2=%d N3=%d must be 1 or more\n", D1, D2, D3, N1, N2,
                N3);
    return -1;
  }

  // Transfers.
  const int gran = 16 * std::max(1, int(p->pktsize));
  // The product per transfer is cut down to whole granules. With D2 = 18, a packet size of 1 and
  // no doubling, 14563 becomes 14560 and the transfer 262080.
  int P2 = flag_or(p, "FTTP2", 0x40000 / D2);
  if (kind4) P2 *= 2;
  P2 -= P2 % gran;
  Stage st[3];
  st[0].w[hw::kStXfer] = P2 * D2;
  st[0].w[hw::kStProd] = P2;

  if (int64_t(D1) * D2 * D3 != dec) {
    std::printf("Err: Unable to factor TunerBank dec=%d into dec1*2*3=%d|%d|%d (16+)\n", dec, D1, D2, D3);
    return -1;
  }
  // On failure p->chns is lowered to the number the factors can carry, so the caller can read the
  // limit.
  if (fttm > 0 && int64_t(N1) * N2 * N3 < chans) {
    std::printf("Err: Unable to obtain desired TunerBank channels=%d max=%d with FTTM=%d D1=%d D2=%d D3=%d N1=%d "
                "N2=%d N3=%d\n",
                chans, N1 * N2 * N3, fttm, D1, D2, D3, N1, N2, N3);
    p->chns = N1 * N2 * N3;
    return -1;
  }
  // A different answer from the tuner is only reported; the set-up goes on with D1.
  if (fttm != 0) {
    const int got = qub_tuner_dec(p, D1, pn, 0);
    if (got != D1) std::printf("Initial port=%d tuner dec1=%d not available\n", pn, D1);
  }
  qor::pm::TunerBank* bank = qor::pm::tuner_bank_state(p);
  if (bank == nullptr) return -1;
  *bank = {};
  // The state was cleared just above, so a bank of one stage keeps zero offset and phase steps.
  bank->d1 = int16_t(D1);
  bank->d2 = int16_t(D2);
  bank->d3 = int16_t(D3);
  bank->n1 = int16_t(N1);
  bank->n2 = int16_t(N2);
  bank->n3 = int16_t(N3);

  // Stage 0.
  Stage& s0 = st[0];
  s0.w[hw::kStM] = N1;
  s0.w[hw::kStN] = stages > 1 ? N1 : chans;
  s0.w[hw::kStDec] = D1;
  s0.w[hw::kStCpc] = cpc;
  s0.w[hw::kStPipeStr] = kind4 ? 0 : 0x1000000;
  int v = 20;
  if (fttm != 0) {
    v = (kind4 || cpc < 4) ? 21 : 20;
  } else {
    // The FFT pipes shrink until they fit their memory: N1 = 4096 caps each at 0x80000 bytes, so v
    // drops from 20 to 19.
    const int64_t cap = 0x10000000 / std::max(1, N1 / 8);
    while (v > 0 && (int64_t(1) << v) > cap) --v;
  }
  // The exponent is stored in three forms that must agree: for 20 they are 8, 0x100000 and
  // 0xFFFC0.
  auto pipe = [](Stage& s, int e) {
    s.w[hw::kStPipeLog] = e - 12;
    s.w[hw::kStPipeSz] = 1 << e;
    s.w[hw::kStPipeSz64] = (1 << e) - 64;
  };
  pipe(s0, v);
  // Phase sums of a stage fed by transfers of X samples.
  auto sums = [](Stage& s, int32_t x) {
    // Both phase steps must be set before this runs. The unsigned products wrap at 32 bits, as a
    // phase does, and a transfer below two samples gives 0.
    const uint32_t h = x < 2 ? 0 : uint32_t(x / 2);
    s.w[hw::kStSumA] = int32_t(h * uint32_t(s.w[hw::kStPhinc]));
    s.w[hw::kStSumB] = int32_t(h * uint32_t(s.w[hw::kStDphinc]));
  };
  if (stages > 1) {
    Stage& s1 = st[1];
    s1.w[hw::kStM] = N2;
    s1.w[hw::kStN] = chans;
    s1.w[hw::kStDec] = D2;
    s1.w[hw::kStCpc] = fttc2;
    const int64_t budget = kind4 ? 0x4000000 : stages == 2 ? 0x2000000 : 0x1000000;
    const int64_t nn = int64_t(N1) * N2;
    // The largest pipe from 64K to 256K is taken that fits N1 times N2 of them in the budget. For
    // 132 pipes the 0x4000000 budget allows 18, while 0x2000000 allows only 17.
    const int e = budget >= (nn << 18) ? 18 : budget >= (nn << 17) ? 17 : 16;
    pipe(s1, e);
    s1.w[hw::kStXfer] = std::min(0x10000, (1 << e) / 2);
    s1.w[hw::kStProd] = stages == 2 ? 0 : s1.w[hw::kStXfer] / D3;
    // Pipes lie end to end, so this stage starts after the N1 pipes of stage 0.
    s1.w[hw::kStPipeStr] = int32_t(int64_t(N1) * s0.w[hw::kStPipeSz] + s0.w[hw::kStPipeStr]);
    // The offset is half the span from first to last channel: 22 channels 0.002 apart give 0.021
    // with N3 = 1.
    bank->offset = (N2 - 1) * 0.5 * spacing * N3 + (N3 - 1) * 0.5 * spacing;
    // Phases are scaled so that 1.0 is 2 to the 31st, and the start phase is centred on the N2
    // channels. Both words must be in place before sums is called.
    s1.w[hw::kStPhinc] = int32_t(word_of((1.0 - (N2 - 1) * double(D1) * spacing * N3) * 0.5 * 2147483648.0 + 0.499999));
    s1.w[hw::kStDphinc] = int32_t(word_of(D1 * spacing * N3 * 2147483648.0 + 0.499999));
    sums(s1, s0.w[hw::kStXfer]);
    // The spacing was divided by the oversampling, so the offset is multiplied back into the
    // caller's units.
    if (scaled) bank->offset *= o;
  }
  if (stages > 2) {
    Stage& s1 = st[1];
    Stage& s2 = st[2];
    s2.w[hw::kStM] = N3;
    s2.w[hw::kStN] = chans;
    s2.w[hw::kStDec] = D3;
    s2.w[hw::kStCpc] = fttc2;
    // Third-stage pipes run from 64K down to 8K until all channels fit in 0x1000000 bytes; 512
    // channels end at 32K.
    int n = 16;
    while (n > 13 && (int64_t(chans) << n) > 0x1000000) --n;
    pipe(s2, n);
    s2.w[hw::kStXfer] = std::min(0x4000, (1 << n) / 2);
    // With a third stage, the second one produces only N1 times N2 streams and no longer the full
    // channel count.
    s1.w[hw::kStN] = N1 * N2;
    s2.w[hw::kStPipeStr] = int32_t(int64_t(N1) * N2 * s1.w[hw::kStPipeSz] + s1.w[hw::kStPipeStr]);
    s2.w[hw::kStPhinc] = int32_t(word_of((1.0 - N2 * double(D2) * D1 * spacing) * 0.5 * 2147483648.0 + 0.499999));
    s2.w[hw::kStDphinc] = int32_t(word_of(double(D2) * D1 * spacing * 2147483648.0 + 0.499999));
    sums(s2, s1.w[hw::kStXfer]);
  }
  if (stages > 1) {
    bank->phinc = st[1].w[hw::kStPhinc];
    bank->dphinc = st[1].w[hw::kStDphinc];
  }

  // Frame size and the chaining of the stages.
  const int frame = p->pktlen > 0 ? p->pktlen : 16384;
  const int lastsz = st[stages - 1].w[hw::kStPipeSz];
  // A frame must be made of whole granules and leave more than 1024 bytes of the last pipe free.
  if (frame % gran != 0 || frame >= lastsz - 1024) {
    std::printf("Err: Tuner Bank packet|frame size=%d must be a multiple of %d bytes and < %d.\n", frame, gran,
                lastsz - 1024);
    return -1;
  }
  for (int i = 0; i < stages; ++i) {
    Stage& s = st[i];
    // What a stage consumes is its transfer size before the margin for the next stage is added;
    // with a next decimation of 18 on kind 4 that margin is 34816. The last stage moves whole
    // frames, or eight at a time for the FFT.
    s.w[hw::kStCons] = s.w[hw::kStXfer];
    if (i + 1 < stages) {
      s.w[hw::kStXfer] += kind4 ? (st[i + 1].w[hw::kStDec] + 16) << 10 : 8192;
    } else {
      s.w[hw::kStXfer] = s.w[hw::kStCons] = fttm == 0 ? 8 * frame : frame;
    }
  }

  // The bank record.
  int32_t rec[hw::kBankWords] = {};
  // A negative stage count marks the FFT channeliser in the record.
  rec[hw::kBankStages] = fttm == 0 ? -stages : stages;
  rec[hw::kBankMinus1a] = rec[hw::kBankMinus1b] = -1;
  rec[hw::kBankBits] = bits;
  const double unit = p->tclk / 16.0;
  // The load is turned into sixteenths of the tuner clock, rounded up and capped at 16. A rate of
  // 100 MHz with D1 = 20, N1 = 6 and two stages needs 90 MHz, which is 8 at a 200 MHz clock.
  const double need = double(rate) / D1 * N1 * 1.2 * (stages > 1 ? 2.5 : 1.0);
  int speed = 16;
  if (unit > 0) speed = int(std::min(16.0, std::ceil(need / unit)));
  speed = flag_or(p, "SPEED", speed);
  rec[hw::kBankSpeed] = speed;
  if (p->tkind == hw::kTunerChips4016) {
    for (int i = 0; i < 8; ++i) {
      rec[hw::kBankGcA + i] = int32_t(hw::kBankGcFlag | uint32_t((i & 1) ? 2 : 1) << 10);
      rec[hw::kBankGcB + i] = int32_t(hw::kBankGcFlag | uint32_t((i & 1) ? 2 : 1) << 14);
    }
  }
  for (int i = 0; i < stages; ++i)
    std::memcpy(&rec[hw::kBankStage + hw::kBankStageWords * i], st[i].w, sizeof st[i].w);
  // Link codes 8 and 9 stand for 4 and 5. Sub-port 2 holds the upper link of a pair and the others
  // the lower, so code 8 on sub-port 1 and code 9 on sub-port 2 both give 4 and 5.
  int ol = int(uint32_t(feed) >> 24 & 0xF);
  if (ol == 8) ol = 4;
  if (ol == 9) ol = 5;
  rec[hw::kBankLinks] = k == 2 ? ol - 1 : ol;
  rec[hw::kBankLinks + 1] = k == 2 ? ol : ol + 1;
  if (fttm == 0) rec[hw::kBankFfts] = rec[hw::kBankFfts + 1] = chans / 8;
  if (p->verbose & QUBV_PROGRESS) {
    std::printf("FTT Port=%d Stages=%d Dec=%d Speed=%d MRate=%d\n", pn, stages, dec, speed, mrate);
    for (int i = 0; i < stages; ++i) {
      const int32_t* s = st[i].w;
      std::printf("FTT%d N=%d M=%d Dec=%d Xfer=%d Cons=%d Prod=%d PipeStr=%08x PipeSz=%08x phinc=%08x dphinc=%08x "
                  "Cpc=%d\n",
                  i, s[hw::kStN], s[hw::kStM], s[hw::kStDec], s[hw::kStXfer], s[hw::kStCons], s[hw::kStProd],
                  unsigned(s[hw::kStPipeStr]), unsigned(s[hw::kStPipeSz]), unsigned(s[hw::kStPhinc]),
                  unsigned(s[hw::kStDphinc]), s[hw::kStCpc]);
    }
  }
  // In this case the full record goes to the alternative address, and the usual one gets only its
  // first word.
  if (p->isY5 && fttm == 1 && pn % 10 == 2) {
    qub_wpm(p, pm, hw::kBankRecordAlt, rec, int(sizeof rec), 0);
    qub_wpm(p, pm, hw::kBankRecord, rec, 4, 0);
  } else {
    qub_wpm(p, pm, hw::kBankRecord, rec, int(sizeof rec), 0);
  }

  // The tuners.
  if (scaled) {
    // The tuner calls take the caller's rate and decimation, so the scaling is undone exactly
    // here.
    rate /= o;
    dec /= o;
  }
  if (fttm != 0) {
    // Each stage is called twice, a full set-up with mci at -1 and then a frequency pass with mci
    // at 0, where it is left.
    p->mci = -1;
    if (qub_tuner(p, pn, obits, rate, dec, gain, fcny, flags) < 0) return -1;
    p->mci = 0;
    if (qub_tuner(p, pn, obits, rate, dec, gain, fcny, hw::kTuneFreq) < 0) return -1;
    if (fttm > 1) {
      const int g2 = flag_or(p, "FTTG2", 0);
      p->mci = -1;
      if (tune2(pm * 10 + 4, bits, rate, D2, g2, 0.0, int(uint32_t(flags) | hw::kTuneInner)) < 0) return -1;
      p->mci = 0;
      if (tune2(pm * 10 + 4, bits, rate, D2, g2, 0.0, int(uint32_t(hw::kTuneFreq) | hw::kTuneInner)) < 0) return -1;
    }
    return g;
  }

  // FFT channeliser core.
  const int cport = k + 10 * pm + 2;
  auto key = [&](int32_t reg, uint32_t val) { qub_setkeyl(p, -cport, reg, int32_t(val)); };
  const int g6 = gain / 6;
  uint32_t ctl = uint32_t(bits2fmt(nbits)) << hw::kFmtInShift | uint32_t(bits2fmt(bits)) << hw::kFmtOutShift;
  int n1 = N1;
  // Sub-port 3 takes all N1 channels in one core and sets a control bit for it; the others count
  // half, but at least 1.
  if (k == 3) ctl |= 8;
  else n1 = std::max(1, N1 / 2);
  const double ratio = p->ratio > 0 ? p->ratio : 1.0;
  key(hw::kFftCtl, ctl);
  key(hw::kFftMode, hw::kFftModeValue);
  const uint32_t keep = p->topts;
  // Without an FPPF flag the name is built from the decimation, so a file for that size has to
  // exist.
  if (qor::pm::flag_filter_name(p, "FPPF", name) == 0) std::snprintf(name, sizeof name, "botfppf_%d", dec);
  if (name[0] != '\0') qor::pm::up::load_file(p, name, hw::kFppfLoad | (cport & 0xFF));
  uint32_t cflg = 0;
  if (qor::pm::flag_filter_name(p, "RFIR", name) == 0) std::snprintf(name, sizeof name, "botrfir_4k");
  // The name "none" skips the load only at a ratio of 2, and the filter's flag bit then stays
  // clear.
  if (name[0] != '\0' && !(ratio == 2.0 && std::strcmp(name, "none") == 0)) {
    qor::pm::up::load_file(p, name, hw::kFftResLoad | (cport & 0xFF));
    cflg = 1;
  }
  p->topts = keep;
  char tag[QUB_FLAGVAL];
  if (qub_getstrflag(p, "CTAG", tag, 0) >= 0) cflg |= 4;
  // Bits 8 and 9 hold the frame size as a power of two above 1024. Another size is reported and
  // leaves them zero.
  switch (frame) {
  case 8192: cflg |= 0x300; break;
  case 4096: cflg |= 0x200; break;
  case 2048: cflg |= 0x100; break;
  case 1024: break;
  default: std::printf("Illegal packet length=%d for FTTM=0 mode\n", frame); break;
  }
  key(hw::kFftCtl, ctl);
  key(hw::kFftN, uint32_t(n1 - 1));
  key(hw::kFftScale, uint32_t(fftscale(g6, log2i(dec))));
  // At a ratio of 1, a positive bit count gives 40000000 and a negative one 80000000.
  key(hw::kFftGain, word_of((bits < 1 ? 1.0 : 0.5) / ratio * 2147483648.0 + 0.5));
  key(hw::kFftSize, uint32_t(pow2sizem1(dec)));
  key(hw::kFftFlags, cflg);
  // The register is written twice, first one channel width (1/dec) lower, then with the value that
  // stays. For fcny = 0.25 the second word is e0000000.
  key(hw::kFftFreq, word_of((-fcny - 1.0 / dec) * 2147483648.0 + 0.5));
  key(hw::kFftFreq, word_of(-fcny * 2147483648.0 + 0.5));
  // Bit 0 is set last, after sizes, gain and frequency are in place.
  key(hw::kFftCtl, ctl | 1);
  if (p->verbose & QUBV_PROGRESS)
    std::printf("FTTM=0 dec=%d nfft=%d bits=%d k=%d j=%x d1=%d fcny=%f rat=%f cflg=%x\n", dec, n1, bits, k, ctl, D1,
                fcny, ratio, cflg);
  return g;
}

} // extern "C"

namespace {

// Sets up one up-converter per pair of channels in the sub-port's core and returns the DMA
// channel, or 0 at once for a quiet call. A failing converter ends the loop with -1 and leaves the
// earlier ones set up.
int output_bank(QUBSTRUCT* p, int pm, int k, int pn, int ch, int rate, double fcny, int gain, int flags) {
  if (flags & hw::kTuneQuiet) return 0;
  const uint32_t a = core_addr(k);
  const int32_t sig = qub_rpb(p, pm, int32_t(a | hw::kTcoreSig));
  const int32_t mhz = qub_rpb(p, pm, int32_t(a | hw::kDucClock));
  // Upsampling by 2 is the default when the core's clock is below the rate: a reading of 200
  // against 250 MHz selects it. The product is 64-bit so that a large reading cannot overflow.
  const int ups = flag_or(p, "UPS", int64_t(mhz) * 1000000 < rate ? 2 : 0);
  const uint32_t half = uint32_t(std::max(0, p->chns / 2)) << hw::kDucOptChanShift;
  uint32_t word = half | hw::kDucOptBase;
  if (ups > 0) {
    // The taps are loaded before the option word that can switch upsampling on is written.
    loadUPStaps(p, pm, a, ups);
    if (ups >= 2) word |= hw::kDucOptUps;
  }
  qub_wpb(p, pm, int32_t(a | hw::kDucOpt), int32_t(word));
  set_awg_gain(p, pn, 0, gain);
  set_awg_gain(p, pn, 99, p->nfgain);
  qor::pm::TunerBank* bank = qor::pm::tuner_bank_state(p);
  if (bank == nullptr) return -1;
  int ducs = p->chns / 2;
  // More channels than cores is reported, not refused; the surplus gets no converter and the
  // stored count is the capped one.
  if (ducs > QUB_MAXCORES) {
    std::printf("Err: TunerBank output channels=%d: only %d up-converter cores\n", ducs, QUB_MAXCORES);
    ducs = QUB_MAXCORES;
  }
  bank->ducs = ducs;
  // Converter j sits j spacings above fcny: with 0.1 and 0.01 the first three are at 0.10, 0.11
  // and 0.12.
  for (int j = 0; j < ducs; ++j)
    if (setup_duc(p, pn, j, rate, gain, sig, p->ratio, j * p->dfreq + fcny) < 0) return -1;
  // The option word is written again once the converters are set up, so it ends with the value
  // chosen above.
  qub_wpb(p, pm, int32_t(a | hw::kDucOpt), int32_t(word));
  return ch;
}

} // namespace
