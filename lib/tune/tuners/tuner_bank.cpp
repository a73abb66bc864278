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
#include "datapath/portblock.h"
#include "hw/tuner_hw.h"
#include "hw/tunerbank_hw.h"
#include "iom/iom.h"
#include "part/filter_design.h"
#include "tune/cores/corereg.h"
#include "tune/cores/cores.h"
#include "tune/tuners/bank.h"
#include "tune/tuners/filter.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;
using namespace qor::datapath;

namespace {

bool opt(const QUBSTRUCT* p, uint32_t bit) { return (p->topts & bit) != 0; }

bool pow2(int n) { return n > 0 && (n & (n - 1)) == 0; }

int log2i(int n) {
  int b = 0;
  while ((int64_t(1) << (b + 1)) <= n) ++b;
  return b;
}

// A flag's value, or def when it is not given.
int flag_or(QUBSTRUCT* p, const char* name, int def) { return qub_getintflagdef(p, name, def); }

// The low 32 bits of round-half-up of x (no overflow on the way).
uint32_t word_of(double x) {
  const double c = std::clamp(std::floor(x), -9.0e18, 9.0e18);
  return uint32_t(uint64_t(int64_t(c)));
}

// DMA channels of the card's own bank sub-ports (series 5).
constexpr int kCport2dmac[] = {0, 3, 4, 5, 6};

using qor::datapath::channel_ok;

struct Stage {
  int32_t w[hw::kBankStageWords] = {};
};

int output_bank(QUBSTRUCT* p, int pm, int k, int pn, int ch, int rate, double fcny, int gain, int flags);

// A step's answer when the set-up goes on; any other value is the result.
constexpr int kGoOn = INT_MIN;

// One tuner-bank port set-up: the call's values and what the steps work
// out from them, in the order the steps run.
struct BankCall {
  QUBSTRUCT* p;
  int port, dir, bits, rate;
  double fcny;
  int dec, gain, flags;
};
struct BankCtx : BankCall {
  // The port: PM, sub-port, side (1 or 2), bank port number.
  int pm = 0, k = 0, w = 0, pn = 0;
  int prer2c = 0;
  bool kind4 = false;
  // The link port and the bank's DMA channel.
  int link = 0, ch = 0;
  int fttm0 = 0;
  // Module and link port.
  int32_t feed = 0;
  int o = 0;
  bool povsr = false;
  int mrate = 0;
  int g = -1;
  // Sample formats.
  int obits = 0, nbits = 0, cpc = 1, fttc2 = 4;
  char name[QUB_FLAGVAL] = {};
  // Oversampling and the factoring of the decimation over the stages.
  double spacing = 0;
  bool scaled = false;
  int fttm = 0, stages = 1;
  int chans = 0;
  int D1 = 1, D2 = 1, D3 = 1, N1 = 1, N2 = 1, N3 = 1;
  // Transfers and the stage words.
  int gran = 16;
  Stage st[3];
  qor::tune::TunerBank* bank = nullptr;
  int frame = 0;
};

// Runs a tuner call with the second stage's channels per chip.
int tune2(BankCtx& c, int pt, int b, int r, int dc, int gn, double f, int fl) {
  QUBSTRUCT* p = c.p;
  const uint8_t keep = p->cpc;
  p->cpc = uint8_t(std::clamp(c.fttc2, 1, 255));
  const int res = qub_tuner(p, pt, b, r, dc, gn, f, fl);
  p->cpc = keep;
  return res;
}

// The pipe of a stage: 2^e bytes.
void stage_pipe(Stage& s, int e) {
  s.w[hw::kStPipeLog] = e - 12;
  s.w[hw::kStPipeSz] = 1 << e;
  s.w[hw::kStPipeSz64] = (1 << e) - 64;
}

// Phase sums of a stage fed by transfers of X samples.
void stage_sums(Stage& s, int32_t x) {
  const uint32_t h = x < 2 ? 0 : uint32_t(x / 2);
  s.w[hw::kStSumA] = int32_t(h * uint32_t(s.w[hw::kStPhinc]));
  s.w[hw::kStSumB] = int32_t(h * uint32_t(s.w[hw::kStDphinc]));
}

// The PM and sub-port of the port, its side and bank port number.
int bank_port(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  if (p == nullptr) return -1;
  if (c.port < 0) {
    c.pm = p->pmsel;
    c.k = 3;
  } else {
    c.pm = c.port / 10;
    c.k = c.port % 10;
  }
  if (c.pm == 0) c.pm = p->pmsel;
  if (c.pm == 3) c.pm = 1;
  c.prer2c = flag_or(p, "PRER2C", 0);
  checkTunerConfig(p);
  if (c.k < 1 || c.k > 4) {
    std::printf("Illegal port=%d in qub_tbport()\n", c.port);
    return -1;
  }
  c.w = (c.k == 1 || c.k == 3) ? 1 : 2;
  c.pn = c.k + 10 * c.pm;
  c.kind4 = p->tkind == hw::kTunerCores;
  return kGoOn;
}

// The DMA channel of the bank and the link port that carries it.
int bank_channel(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  if (p->isY5) {
    c.ch = c.pm > 0 ? 2 * c.pm + c.w + 6 : kCport2dmac[c.k];
    c.link = c.ch; // series-5 link ports carry their own DMA channel
  } else {
    int32_t v = 0;
    c.link = qor::datapath::tuner_entry(p, qor::datapath::kTabLink, c.w, &v) > 0 ? v : -1;
    c.ch = qor::tune::link_channel(p, c.link);
  }
  if (!channel_ok(p, c.ch)) {
    std::printf("Err: TunerBank port=%d has no DMA channel\n", c.pn);
    return -1;
  }
  return kGoOn;
}

// The decimation and bank mode an input bank can take.
int check_input(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  const int fttm0 = c.fttm0 = p->fttm;
  if (c.dec < 1) {
    std::printf("Err: TunerBank dec=%d must be 1 or more\n", c.dec);
    return -1;
  }
  if (fttm0 == 0 && !pow2(c.dec)) {
    std::printf("TunerBank FTTM=0 only supports decimation=%d by powers of 2.\n", c.dec);
    return -1;
  }
  if (fttm0 == 0 && fftscale(c.gain / 6, log2i(c.dec)) == -1) {
    std::printf("Err: TunerBank FTTM=0 decimation=%d beyond the FFT scaling table\n", c.dec);
    return -1;
  }
  if (fttm0 > 1 && opt(p, hw::kToptResamp)) {
    std::printf("TunerBank FTTM>1 only supports PRESAMP flag, not RESAMP.\n");
    return -1;
  }
  if (p->verbose & QUBV_PROGRESS)
    std::printf("TunerBank Port=%d (PM%dTBANK%d) bits=%d dec=%d gain=%d\n", c.pn, c.pm, c.k, c.bits, c.dec, c.gain);
  p->topts |= hw::kToptBank;
  return kGoOn;
}

// The module port and the link port of the bank.
int bind_ports(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  int32_t mflags = hw::kBankMport;
  if (c.dir < 0 && getIOCsig(p, c.w | 0x600) > 0) {
    c.dir = 0;
    mflags = hw::kBankMportIoc;
  }
  const int ovsr = flag_or(p, "OVSR", -1);
  if (ovsr >= 0) qub_tuner_ovsr(p, ovsr, c.k, 0);
  qub_tuner_ovsr(p, 0, 0, 0x1000000);
  c.o = c.w == 1 ? p->ovsr[0] : p->ovsr[1];
  c.povsr = opt(p, hw::kToptPovsr);
  c.mrate = (c.povsr && c.o > 1) ? c.rate / c.o : c.rate;
  c.feed = setupFeeds(p, c.pm, c.pm > 0 ? ((~c.k & 1) | 6) : core_port(c.k), c.dir);
  int32_t* d = p->dmac[c.ch - 1];
  d[Feed] = c.feed;
  d[Port] = c.pn;
  const int nib = int(uint32_t(c.feed) >> 16 & 0xF);
  const int mkind = nib == 2 ? 1 : nib == 3 ? 2 : 0;
  if (::qub_mport(p, mkind, c.ch, c.dir, int8_t(p->mbits), c.mrate, 0, c.flags | mflags) < 0) return -1;
  c.g = c.link >= 1 ? qub_lport(p, c.link, -1, c.dir, 32, c.flags | mflags) : -1;
  if (!channel_ok(p, c.g)) {
    std::printf("Err: TunerBank port=%d link port %d not set up\n", c.pn, c.link);
    return -1;
  }
  p->dmac[c.g - 1][Mcfg] = d[Mcfg];
  return kGoOn;
}

// Sample formats of the bank and the channels per chip of its stages.
int sample_formats(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  const int ab = std::abs(c.bits);
  if (ab != 16 && ab != 32) {
    std::printf("TunerBank channels only support 16|32 bit data formats. Bits = %d\n", c.bits);
    return -1;
  }
  c.obits = c.fttm0 < 2 ? c.bits : 16;
  if (c.prer2c) {
    c.rate /= 2;
    p->mbits = 0xF0;
  }
  c.nbits = flag_or(p, "NBITS", int8_t(p->mbits));
  c.cpc = std::max(1, int(p->cpc));
  c.fttc2 = flag_or(p, "FTTC2", c.kind4 ? c.cpc : 4);
  return kGoOn;
}

// A quiet call: only the tuners of the stages initialised.
int quiet_tuners(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  p->mci = -1;
  if (c.fttm0 > 0 && qub_tuner(p, c.pn, c.obits, c.rate, c.dec, c.gain, c.fcny, c.flags) < 0) return -1;
  if (c.fttm0 > 1 && tune2(c, c.pm * 10 + 4, c.bits, c.rate, 16, 0, 0.0, int(uint32_t(c.flags) | hw::kTuneInner)) < 0)
    return -1;
  return 0;
}

// Filters of the stages.
int load_filters(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  const int fttm0 = c.fttm0;
  if (fttm0 > 0)
    for (const char* f : {"CFIR", "PFIR", "RFIR"})
      if (qor::tune::flag_filter_name(p, f, c.name) < 0) return -1;
  if (fttm0 > 1) {
    const uint32_t keep = p->topts;
    for (const char* f : {"cfir_90", "pfir_90"})
      qor::tune::load_data_file(p, f, LOAD_FILTER | ((c.kind4 ? c.pm * 10 + 1 : c.pn) & 0xFF));
    p->topts = keep;
  }
  if (fttm0 > 0) {
    // The flag files load with the second stage's channels per chip.
    const uint8_t keep = p->cpc;
    p->cpc = uint8_t(std::clamp(c.fttc2, 1, 255));
    for (const char* f : {"CFIR", "PFIR", "RFIR"})
      if (qor::tune::flag_filter_name(p, f, c.name) > 0)
        qor::tune::load_data_file(p, c.name, LOAD_FILTER | ((fttm0 < 2 ? c.pn : c.pm * 10 + 8) & 0xFF));
    p->cpc = keep;
  }
  return kGoOn;
}

// Oversampling scales the decimation; the decimation factored over the
// stages (D1-D3) and the channels over them (N1-N3).
int factor(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  c.spacing = p->dfreq;
  c.scaled = c.o > 1 && !c.povsr;
  if (c.scaled) {
    c.rate *= c.o;
    c.spacing /= c.o;
    c.dec *= c.o;
  }
  c.fttm = c.fttm0;
  if (c.fttm < 0 && c.spacing > 0) c.fttm = p->fttm = 1;
  c.stages = std::max(1, c.fttm);

  const int fttm = c.fttm, dec = c.dec, cpc = c.cpc;
  const double spacing = c.spacing;
  const int chans = c.chans = p->chns;
  const int chips = p->tchips;
  const int I = c.kind4 ? 4 : 4 * cpc;
  const int B0 = c.kind4 ? 16 : 4 * c.fttc2;
  const int L = c.fttc2 * (chips / 2);
  // The FTTN1, FTTN2, FTTD1 and FTTD2 flags, when given, stand in for the
  // factor they name; the factors worked out after it follow from them.
  constexpr int kAbsent = INT_MIN;
  int givenN1 = flag_or(p, "FTTN1", kAbsent), givenN2 = flag_or(p, "FTTN2", kAbsent);
  int givenD1 = flag_or(p, "FTTD1", kAbsent), givenD2 = flag_or(p, "FTTD2", kAbsent);
  for (int* g : {&givenN1, &givenN2, &givenD1, &givenD2}) {
    if (*g == kAbsent) {
      *g = 0;
    } else if (*g < 1) {
      std::printf("Err: TunerBank factor flags FTTN1, FTTN2, FTTD1 and FTTD2 must be 1 or more, not %d\n", *g);
      return -1;
    }
  }
  int D1 = 1, D2 = 1, D3 = 1, N1 = 1, N2 = 1, N3 = 1;
  if (fttm <= 0) {
    D1 = 1;
    while (D1 < dec) D1 <<= 1;
    N1 = chans;
  } else if (fttm == 1) {
    D1 = dec;
    N1 = std::min(chips * cpc, chans);
  } else {
    if (givenD2 > 0) {
      D2 = givenD2;
      D3 = fttm == 3 ? D2 : 1;
    } else {
      D2 = B0;
      D3 = fttm == 3 ? D2 : 1;
      while (dec % (2 * D2 * D3) != 0 && D2 * D3 < dec / I) {
        D2 += 2;
        D3 = fttm == 3 ? D2 : 1;
      }
    }
    D1 = givenD1 > 0 ? givenD1 : std::max(I, dec / (D2 * D3)) & ~1;
    if (givenN2 > 0) {
      N2 = givenN2;
    } else {
      if (spacing > 0 && D1 > 0) {
        const double n2 = (0.9 / D1 - 1.0 / dec / D3) / spacing + 1.0;
        N2 = n2 < 1.0 ? 0 : int(std::min(n2, 65535.0));
      } else {
        N2 = L;
      }
      N2 = std::min(L, N2);
    }
    if (N2 < 1) {
      std::printf("Err: TunerBank N2=%d below 1 (D1=%d spacing=%f chips=%d)\n", N2, D1, spacing, chips);
      return -1;
    }
    N3 = fttm == 3 ? N2 : 1;
    N1 = (chans - 1) / (N2 * N3) + 1;
    if (c.k != 3) N1 = (N1 + 1) & ~1;
    N1 = std::min(N1, (chips / 2) * cpc);
  }
  if (c.k == 3) N1 = std::max(N1, 2);
  if (givenD1 > 0) D1 = givenD1;
  if (givenN1 > 0) N1 = givenN1;
  c.D1 = D1, c.D2 = D2, c.D3 = D3, c.N1 = N1, c.N2 = N2, c.N3 = N3;
  if (N1 < 1 || N2 < 1 || N3 < 1 || D1 < 1 || D2 < 1 || D3 < 1) {
    std::printf("Err: TunerBank factors D1=%d D2=%d D3=%d N1=%d N2=%d N3=%d must be 1 or more\n", D1, D2, D3, N1, N2,
                N3);
    return -1;
  }
  return kGoOn;
}

// The first stage's transfers; the factoring checked, the first decimation
// set on the tuners and the bank's state started.
int transfers(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  const int D1 = c.D1, D2 = c.D2, D3 = c.D3, N1 = c.N1, N2 = c.N2, N3 = c.N3;
  c.gran = 16 * std::max(1, int(p->pktsize));
  int P2 = flag_or(p, "FTTP2", 0x40000 / D2);
  if (c.kind4) P2 *= 2;
  P2 -= P2 % c.gran;
  c.st[0].w[hw::kStXfer] = P2 * D2;
  c.st[0].w[hw::kStProd] = P2;

  if (int64_t(D1) * D2 * D3 != c.dec) {
    std::printf("Err: Unable to factor TunerBank dec=%d into dec1*2*3=%d|%d|%d (16+)\n", c.dec, D1, D2, D3);
    return -1;
  }
  if (c.fttm > 0 && int64_t(N1) * N2 * N3 < c.chans) {
    std::printf(
        "Err: Unable to obtain desired TunerBank channels=%d max=%d with FTTM=%d D1=%d D2=%d D3=%d N1=%d "
        "N2=%d N3=%d\n",
        c.chans, N1 * N2 * N3, c.fttm, D1, D2, D3, N1, N2, N3);
    p->chns = N1 * N2 * N3;
    return -1;
  }
  if (c.fttm != 0) {
    const int got = qub_tuner_dec(p, D1, c.pn, 0);
    if (got != D1) std::printf("Initial port=%d tuner dec1=%d not available\n", c.pn, D1);
  }
  c.bank = qor::tune::tuner_bank_state(p);
  if (c.bank == nullptr) return -1;
  qor::tune::TunerBank* bank = c.bank;
  *bank = {};
  bank->d1 = int16_t(D1);
  bank->d2 = int16_t(D2);
  bank->d3 = int16_t(D3);
  bank->n1 = int16_t(N1);
  bank->n2 = int16_t(N2);
  bank->n3 = int16_t(N3);
  return kGoOn;
}

// The words of each stage: sizes, pipes, phase increments.
void stage_words(BankCtx& c) {
  const int D1 = c.D1, D2 = c.D2, D3 = c.D3, N1 = c.N1, N2 = c.N2, N3 = c.N3;
  const int stages = c.stages, chans = c.chans;
  const double spacing = c.spacing;
  Stage* st = c.st;
  qor::tune::TunerBank* bank = c.bank;
  Stage& s0 = st[0];
  s0.w[hw::kStM] = N1;
  s0.w[hw::kStN] = stages > 1 ? N1 : chans;
  s0.w[hw::kStDec] = D1;
  s0.w[hw::kStCpc] = c.cpc;
  s0.w[hw::kStPipeStr] = c.kind4 ? 0 : 0x1000000;
  int v = 20;
  if (c.fttm != 0) {
    v = (c.kind4 || c.cpc < 4) ? 21 : 20;
  } else {
    const int64_t cap = 0x10000000 / std::max(1, N1 / 8);
    while (v > 0 && (int64_t(1) << v) > cap) --v;
  }
  stage_pipe(s0, v);
  if (stages > 1) {
    Stage& s1 = st[1];
    s1.w[hw::kStM] = N2;
    s1.w[hw::kStN] = chans;
    s1.w[hw::kStDec] = D2;
    s1.w[hw::kStCpc] = c.fttc2;
    const int64_t budget = c.kind4 ? 0x4000000 : stages == 2 ? 0x2000000 : 0x1000000;
    const int64_t nn = int64_t(N1) * N2;
    const int e = budget >= (nn << 18) ? 18 : budget >= (nn << 17) ? 17 : 16;
    stage_pipe(s1, e);
    s1.w[hw::kStXfer] = std::min(0x10000, (1 << e) / 2);
    s1.w[hw::kStProd] = stages == 2 ? 0 : s1.w[hw::kStXfer] / D3;
    s1.w[hw::kStPipeStr] = int32_t(int64_t(N1) * s0.w[hw::kStPipeSz] + s0.w[hw::kStPipeStr]);
    bank->offset = (N2 - 1) * 0.5 * spacing * N3 + (N3 - 1) * 0.5 * spacing;
    s1.w[hw::kStPhinc] = int32_t(word_of((1.0 - (N2 - 1) * double(D1) * spacing * N3) * 0.5 * 2147483648.0 + 0.499999));
    s1.w[hw::kStDphinc] = int32_t(word_of(D1 * spacing * N3 * 2147483648.0 + 0.499999));
    stage_sums(s1, s0.w[hw::kStXfer]);
    if (c.scaled) bank->offset *= c.o;
  }
  if (stages > 2) {
    Stage& s1 = st[1];
    Stage& s2 = st[2];
    s2.w[hw::kStM] = N3;
    s2.w[hw::kStN] = chans;
    s2.w[hw::kStDec] = D3;
    s2.w[hw::kStCpc] = c.fttc2;
    int n = 16;
    while (n > 13 && (int64_t(chans) << n) > 0x1000000) --n;
    stage_pipe(s2, n);
    s2.w[hw::kStXfer] = std::min(0x4000, (1 << n) / 2);
    s1.w[hw::kStN] = N1 * N2;
    s2.w[hw::kStPipeStr] = int32_t(int64_t(N1) * N2 * s1.w[hw::kStPipeSz] + s1.w[hw::kStPipeStr]);
    s2.w[hw::kStPhinc] = int32_t(word_of((1.0 - N2 * double(D2) * D1 * spacing) * 0.5 * 2147483648.0 + 0.499999));
    s2.w[hw::kStDphinc] = int32_t(word_of(double(D2) * D1 * spacing * 2147483648.0 + 0.499999));
    stage_sums(s2, s1.w[hw::kStXfer]);
  }
  if (stages > 1) {
    bank->phinc = st[1].w[hw::kStPhinc];
    bank->dphinc = st[1].w[hw::kStDphinc];
  }
}

// Frame size and the chaining of the stages.
int chain_stages(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  const int stages = c.stages;
  Stage* st = c.st;
  c.frame = p->pktlen > 0 ? p->pktlen : 16384;
  const int frame = c.frame;
  const int lastsz = st[stages - 1].w[hw::kStPipeSz];
  if (frame % c.gran != 0 || frame >= lastsz - 1024) {
    std::printf("Err: Tuner Bank packet|frame size=%d must be a multiple of %d bytes and < %d.\n", frame, c.gran,
                lastsz - 1024);
    return -1;
  }
  for (int i = 0; i < stages; ++i) {
    Stage& s = st[i];
    s.w[hw::kStCons] = s.w[hw::kStXfer];
    if (i + 1 < stages) {
      s.w[hw::kStXfer] += c.kind4 ? (st[i + 1].w[hw::kStDec] + 16) << 10 : 8192;
    } else {
      s.w[hw::kStXfer] = s.w[hw::kStCons] = c.fttm == 0 ? 8 * frame : frame;
    }
  }
  return kGoOn;
}

// The bank record, written into the PM's memory for the card's sequencer.
void write_record(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  const int stages = c.stages, fttm = c.fttm, k = c.k;
  const Stage* st = c.st;
  int32_t rec[hw::kBankWords] = {};
  rec[hw::kBankStages] = fttm == 0 ? -stages : stages;
  rec[hw::kBankMinus1a] = rec[hw::kBankMinus1b] = -1;
  rec[hw::kBankBits] = c.bits;
  const double unit = p->tclk / 16.0;
  const double need = double(c.rate) / c.D1 * c.N1 * 1.2 * (stages > 1 ? 2.5 : 1.0);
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
  for (int i = 0; i < stages; ++i) std::memcpy(&rec[hw::kBankStage + hw::kBankStageWords * i], st[i].w, sizeof st[i].w);
  int ol = int(uint32_t(c.feed) >> 24 & 0xF);
  if (ol == 8) ol = 4;
  if (ol == 9) ol = 5;
  rec[hw::kBankLinks] = k == 2 ? ol - 1 : ol;
  rec[hw::kBankLinks + 1] = k == 2 ? ol : ol + 1;
  if (fttm == 0) rec[hw::kBankFfts] = rec[hw::kBankFfts + 1] = c.chans / 8;
  if (p->verbose & QUBV_PROGRESS) {
    std::printf("FTT Port=%d Stages=%d Dec=%d Speed=%d MRate=%d\n", c.pn, stages, c.dec, speed, c.mrate);
    for (int i = 0; i < stages; ++i) {
      const int32_t* s = st[i].w;
      std::printf(
          "FTT%d N=%d M=%d Dec=%d Xfer=%d Cons=%d Prod=%d PipeStr=%08x PipeSz=%08x phinc=%08x dphinc=%08x "
          "Cpc=%d\n",
          i, s[hw::kStN], s[hw::kStM], s[hw::kStDec], s[hw::kStXfer], s[hw::kStCons], s[hw::kStProd],
          unsigned(s[hw::kStPipeStr]), unsigned(s[hw::kStPipeSz]), unsigned(s[hw::kStPhinc]),
          unsigned(s[hw::kStDphinc]), s[hw::kStCpc]);
    }
  }
  if (p->isY5 && fttm == 1 && c.pn % 10 == 2) {
    qub_wpm(p, c.pm, hw::kBankRecordAlt, rec, int(sizeof rec), 0);
    qub_wpm(p, c.pm, hw::kBankRecord, rec, 4, 0);
  } else {
    qub_wpm(p, c.pm, hw::kBankRecord, rec, int(sizeof rec), 0);
  }
}

// The tuners of the stages, programmed and then tuned; the link port's
// channel, or -1.
int program_tuners(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  p->mci = -1;
  if (qub_tuner(p, c.pn, c.obits, c.rate, c.dec, c.gain, c.fcny, c.flags) < 0) return -1;
  p->mci = 0;
  if (qub_tuner(p, c.pn, c.obits, c.rate, c.dec, c.gain, c.fcny, hw::kTuneFreq) < 0) return -1;
  if (c.fttm > 1) {
    const int g2 = flag_or(p, "FTTG2", 0);
    const int pt = c.pm * 10 + 4;
    p->mci = -1;
    if (tune2(c, pt, c.bits, c.rate, c.D2, g2, 0.0, int(uint32_t(c.flags) | hw::kTuneInner)) < 0) return -1;
    p->mci = 0;
    if (tune2(c, pt, c.bits, c.rate, c.D2, g2, 0.0, int(uint32_t(hw::kTuneFreq) | hw::kTuneInner)) < 0) return -1;
  }
  return c.g;
}

// The FFT channeliser core of a bank without tuners; the link port's
// channel.
int fft_channeliser(BankCtx& c) {
  QUBSTRUCT* p = c.p;
  const int k = c.k, dec = c.dec, bits = c.bits;
  char* name = c.name;
  const size_t nsize = sizeof c.name;
  const int cport = k + 10 * c.pm + 2;
  auto key = [&](int32_t reg, uint32_t val) { qor::tune::write_core(p, -cport, reg - KEY_CORE, int32_t(val)); };
  const int g6 = c.gain / 6;
  uint32_t ctl = uint32_t(bits2fmt(c.nbits)) << hw::kFmtInShift | uint32_t(bits2fmt(bits)) << hw::kFmtOutShift;
  int n1 = c.N1;
  if (k == 3) ctl |= 8;
  else n1 = std::max(1, c.N1 / 2);
  const double ratio = p->ratio > 0 ? p->ratio : 1.0;
  key(hw::kFftCtl, ctl);
  key(hw::kFftMode, hw::kFftModeValue);
  const uint32_t keep = p->topts;
  if (qor::tune::flag_filter_name(p, "FPPF", name) == 0) std::snprintf(name, nsize, "botfppf_%d", dec);
  if (name[0] != '\0') qor::tune::load_data_file(p, name, hw::kFppfLoad | (cport & 0xFF));
  uint32_t cflg = 0;
  if (qor::tune::flag_filter_name(p, "RFIR", name) == 0) std::snprintf(name, nsize, "botrfir_4k");
  if (name[0] != '\0' && !(ratio == 2.0 && std::strcmp(name, "none") == 0)) {
    qor::tune::load_data_file(p, name, hw::kFftResLoad | (cport & 0xFF));
    cflg = 1;
  }
  p->topts = keep;
  char tag[QUB_FLAGVAL];
  if (qub_getstrflag(p, "CTAG", tag, 0) >= 0) cflg |= 4;
  switch (c.frame) {
  case 8192: cflg |= 0x300; break;
  case 4096: cflg |= 0x200; break;
  case 2048: cflg |= 0x100; break;
  case 1024: break;
  default: std::printf("Illegal packet length=%d for FTTM=0 mode\n", c.frame); break;
  }
  key(hw::kFftCtl, ctl);
  key(hw::kFftN, uint32_t(n1 - 1));
  key(hw::kFftScale, uint32_t(fftscale(g6, log2i(dec))));
  key(hw::kFftGain, word_of((bits < 1 ? 1.0 : 0.5) / ratio * 2147483648.0 + 0.5));
  key(hw::kFftSize, uint32_t(pow2sizem1(dec)));
  key(hw::kFftFlags, cflg);
  key(hw::kFftFreq, word_of((-c.fcny - 1.0 / dec) * 2147483648.0 + 0.5));
  key(hw::kFftFreq, word_of(-c.fcny * 2147483648.0 + 0.5));
  key(hw::kFftCtl, ctl | 1);
  if (p->verbose & QUBV_PROGRESS)
    std::printf("FTTM=0 dec=%d nfft=%d bits=%d k=%d j=%x d1=%d fcny=%f rat=%f cflg=%x\n", dec, n1, bits, k, ctl, c.D1,
                c.fcny, ratio, cflg);
  return c.g;
}

} // namespace

extern "C" {

int qub_tbport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags) {
  BankCtx c;
  static_cast<BankCall&>(c) = {p, port, dir, bits, rate, fcny, dec, gain, flags};
  (void)dmac;
  int r;
  for (auto step : {bank_port, bank_channel})
    if ((r = step(c)) != kGoOn) return r;
  if (dir > 0) return output_bank(p, c.pm, c.k, c.pn, c.ch, rate, fcny, gain, flags);
  for (auto step : {check_input, bind_ports, sample_formats})
    if ((r = step(c)) != kGoOn) return r;
  if (flags & hw::kTuneQuiet) return quiet_tuners(c);
  for (auto step : {load_filters, factor, transfers})
    if ((r = step(c)) != kGoOn) return r;
  stage_words(c);
  if ((r = chain_stages(c)) != kGoOn) return r;
  write_record(c);
  // The tuners take the decimation the oversampling did not scale.
  if (c.scaled) {
    c.rate /= c.o;
    c.dec /= c.o;
  }
  if (c.fttm != 0) return program_tuners(c);
  return fft_channeliser(c);
}

} // extern "C"

namespace {

int output_bank(QUBSTRUCT* p, int pm, int k, int pn, int ch, int rate, double fcny, int gain, int flags) {
  if (flags & hw::kTuneQuiet) return 0;
  // One up-converter core per channel pair: more than the plan holds is
  // refused before the bank is touched.
  const int ducs = p->chns / 2;
  if (ducs > QUB_MAXCORES) {
    std::printf("Err: TunerBank output channels=%d need %d up-converter cores, only %d\n", p->chns, ducs, QUB_MAXCORES);
    return -1;
  }
  const uint32_t a = core_addr(k);
  const int32_t sig = qub_rpb(p, pm, int32_t(a | hw::kTcoreSig));
  const int32_t mhz = qub_rpb(p, pm, int32_t(a | hw::kDucClock));
  const int ups = flag_or(p, "UPS", int64_t(mhz) * 1000000 < rate ? 2 : 0);
  const uint32_t half = uint32_t(std::max(0, p->chns / 2)) << hw::kDucOptChanShift;
  uint32_t word = half | hw::kDucOptBase;
  if (ups > 0) {
    loadUPStaps(p, pm, a, ups);
    if (ups >= 2) word |= hw::kDucOptUps;
  }
  qub_wpb(p, pm, int32_t(a | hw::kDucOpt), int32_t(word));
  set_awg_gain(p, pn, 0, gain);
  set_awg_gain(p, pn, 99, p->nfgain);
  qor::tune::TunerBank* bank = qor::tune::tuner_bank_state(p);
  if (bank == nullptr) return -1;
  bank->ducs = ducs;
  for (int j = 0; j < ducs; ++j)
    if (setup_duc(p, pn, j, rate, gain, sig, p->ratio, j * p->dfreq + fcny) < 0) return -1;
  qub_wpb(p, pm, int32_t(a | hw::kDucOpt), int32_t(word));
  return ch;
}

} // namespace
