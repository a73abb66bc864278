// Time code on a card: the mode text of the handle, the capture of a channel,
// its decode, and the time of a sample in seconds of year (1950-epoch
// seconds for the host clock).
#include "qub.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "datapath/dmacard.h"
#include "datapath/tcframe.h"
#include "device/counters.h"
#include "device/jtag.h"
#include "hw/blocks.h"
#include "hw/modfacts.h"
#include "hw/pktmodes.h"
#include "os/clock.h"

namespace {

using namespace qor::datapath::tc;

// Words of the DMA channel block and port types.
namespace blk = qor::datapath;

constexpr int kGiven = 0x1000000; // flags: the caller gives the offset
constexpr uint32_t kPovsr = 0x20, kResamp = 0x80, kPresamp = 0x4000, kPredly = 0x8000;

// Card words of the capture registers. The update record of network streams
// goes through the staging area (a lease: see datapath/dmaaddr.h).
constexpr uint32_t kCaptureRegs = qor::hw::kTcCapture;
constexpr int kCaptureWords = qor::hw::kCaptureWords;

// Capture register words.
enum CaptureWord {
  kCI = qor::hw::CapCI,
  kCC = qor::hw::CapCC,
  kHC = qor::hw::CapHC,
  kData = qor::hw::CapData,
  kTcount = qor::hw::CapTcount,
  kCS = qor::hw::CapCS,
  kMCI = qor::hw::CapMCI
};

int flag_int(QUBSTRUCT* p, const char* name, int def) { return p->config ? qub_getintflagdef(p, name, def) : def; }

bool text_empty(const QUBSTRUCT* p) {
  for (int i = 0; i < kTextLen; ++i)
    if (p->tctext[i] != ' ' && p->tctext[i] != '\0') return false;
  return true;
}

// A time as whole seconds and a fraction in [0, 1).
struct Stamp {
  int64_t whole = 0;
  double frac = 0;
  void add(double seconds) {
    const double f = frac + seconds;
    const double w = std::floor(f);
    whole += int64_t(w);
    frac = f - w;
    if (frac >= 1.0) { // rounding of f - w
      frac = 0;
      ++whole;
    }
  }
};

// The scales of step "scales": samples of the card count per output sample.
struct Scales {
  int h = 1;    // 2 for complex samples
  int ab = 0;   // bits of a sample part (|Bits|)
  double D = 1; // decimation
  double L = 1; // oversampling of the side
  double R = 1;
  double S = 1; // card-count samples per output sample
  int m = 1;    // interleave factor
};

// Series 5: the decimation between the module and a channel whose module
// path the port set-up found (its time-code sides byte), 0 when none.
double path_decimation(const QUBSTRUCT* p, int dmac) {
  if (!p->isY5 || p->tcsides[dmac - 1] == 0) return 0;
  return std::isfinite(p->tcdec) && p->tcdec > 0 ? p->tcdec : 1.0;
}

Scales scales_of(QUBSTRUCT* p, const int32_t* b, int side, int dmac) {
  Scales sc;
  sc.h = b[blk::Bits] < 0 ? 2 : 1;
  sc.ab = b[blk::Bits] < 0 ? -b[blk::Bits] : b[blk::Bits];
  sc.D = b[blk::Dec] > 1 ? b[blk::Dec] : 1;
  const int type = b[blk::Type];
  const bool resamp = (p->topts & (kPresamp | kResamp)) != 0 && p->ratio > 0;
  if (type == blk::PT_TUNER || type == blk::PT_TBANK) {
    const int ov = side >= 1 && side <= 2 ? p->ovsr[side - 1] : 1;
    sc.L = ov > 1 ? ov : 1;
    sc.R = sc.h * sc.D;
    if (p->topts & kPovsr) sc.R /= sc.L;
    sc.S = sc.R;
    if (flag_int(p, "PRER2C", 0) != 0) sc.S *= 2;
    if (resamp) sc.S /= p->ratio;
  } else {
    // Only a port whose set-up takes a decimation decimates on the card;
    // the others (test ramp, stream, link, module, internal, external) move
    // the port's own samples (a decimation given there is the host's): the
    // card's count and the ring's place are in the same samples.
    sc.S = sc.R = qor::hw::card_decimates(type) ? sc.D : 1;
    sc.L = 1;
    if (type != blk::PT_MODULE && resamp) {
      sc.S /= p->ratio;
      sc.R /= p->ratio;
    }
  }
  // A channel behind decimating channels counts the module's samples.
  const double dpath = path_decimation(p, dmac);
  if (dpath > 0 && !(p->topts & kPresamp)) {
    sc.S *= dpath;
    if (p->tcsides[dmac - 1] & 0x80) sc.S *= 2;
  }
  sc.m = b[blk::Multi] > 1 ? b[blk::Multi] : 1;
  return sc;
}

// Delay of the tuner chain in output samples.
double tuner_delay(const QUBSTRUCT* p, const int32_t* b, const Scales& sc) {
  const bool real = b[blk::Bits] > 0;
  const double h = sc.h, L = sc.L, R = sc.R;
  const int ab = sc.ab;
  double d = 0;
  if (p->type == 2) {
    d = 1.5 / R - (real ? 32.75 : 15.875);
  } else if (p->tkind == 1) {
    d = (p->type == 12 ? 4.0 : 2.0) / L / R + 41.5 / h + (real ? 1 : 0);
  } else if (p->tkind == 2) {
    d = 1.5 / (L * R);
    if ((p->cpc == 1 ? 21 : 42) * h >= R * L) d -= 1 / (L * R);
    if (real) d += 1;
    d += p->cpc == 4 ? 42.75 / h : p->cpc == 2 ? 44.75 / h : 91.5 / h;
    if ((p->topts & kResamp) && p->ratio > 0) d = (p->lastntaps * 0.5 + d - 1.0 / 64) * p->ratio;
    if (p->type != 4 && ab > 0) d -= 64.0 * 32 / ab / h;
  }
  return d;
}

void trace_regs(QUBSTRUCT* p, int dmac, const uint32_t* r, int32_t st, int retry, int port, int master) {
  if (!(p->verbose & QUBV_DETAIL)) return;
  std::fprintf(stderr, "TC-%d current=%08x tcount=%08x tvalid=%08x retry=%d port=%d mstk=%x\n", dmac, r[kCS],
               r[kTcount], uint32_t(st), retry, port, master);
  std::fprintf(stderr, "TC-%d CS=%08x CI=%08x CC=%08x HC=%08x\n", dmac, r[kCS], r[kCI], r[kCC], r[kHC]);
  std::fprintf(stderr, "TC-%d MCI=%08x MCC=%08x MHC=%08x \n", dmac, r[kMCI], r[kMCI + 1], r[kMCI + 2]);
  std::fprintf(stderr, "TC-%d Data = %08x %08x %08x %08x %08x\n", dmac, r[3], r[4], r[5], r[6], r[7]);
}

void dump_bits(const char* tag, int dmac, const uint8_t* bits, int n) {
  std::fprintf(stderr, "TC-%d %s=[", dmac, tag);
  for (int i = 0; i < n; ++i) std::fputc('0' + (bits[i] & 1), stderr);
  std::fputs("]\n", stderr);
}

// Reference bit of IRIG-B on series-5 cards: bit 32, or in P mode 33 or 34
// when the marker bits 60-63 show the frame one or two bits late. The
// position marker 29 bits after the reference marker (a 1, after the index
// bit 28, a 0) lies at bit 61, 62 or 63.
int irig_ref_y5(const uint8_t* bits, bool pmode) {
  if (!pmode) return 32;
  for (int k = 0; k < 3; ++k)
    if (bits[61 + k] && !bits[60 + k]) return 32 + k;
  return 32;
}

// Sends the update record of a network stream when the seconds changed: only
// a channel that the card streams to the network (a card with the network
// engine, any port but a stream port) has one.
void send_update(QUBSTRUCT* p, int side, const int32_t* b, int mode, double offset, int32_t soy, double frac) {
  if (p->nio <= 0 || b[blk::Type] == blk::PT_STREAM || flag_int(p, "NOTCUP", 0) > 0) return;
  if (soy == p->tclastsoy) return;
  p->tclastsoy = soy;
  uint32_t rec[5];
  if (!update_record(b[blk::Bits], mode, offset, soy, frac, rec)) return;
  // The staging area is lent: on series-5 cards it is also the home of
  // channels 49-76, and the lease refuses it while a queued block is there.
  qor::device::StagingLease lease(p, 5);
  if (!lease) return;
  const uint32_t area = lease.address();
  qub_transfer(p, rec, int(sizeof rec), int(area), 1, 1);
  if (p->pktmode != qor::hw::kPktQor) return;
  const int nfps = flag_int(p, "NFPS", 1);
  const int isfp = flag_int(p, "ISFP", side);
  uint32_t a = (uint32_t(isfp - 1) * 4096u) | 0x500000u;
  for (int i = 0; i < nfps && i < 8; ++i) {
    qub_acmd(p, qor::hw::kCmdTimeCodeInsert, int32_t(area), int32_t(a + 1), int32_t(a + 96));
    a += nfps == 2 ? 8192u : 4096u;
  }
}

// One reading of a channel's time code: the call's values and what the
// steps work out from them, in the order the steps run. A step answers
// std::nullopt to let the reading go on, or the result of qub_tc.
struct TcCall {
  QUBSTRUCT* p;
  int dmac;
  double *offset, *delta, *soy, *fsoy;
  int flags;
};
struct TcCtx : TcCall {
  int mode = 0;
  const int32_t* b = nullptr;
  // Side of the capture, the mode's shape and pulse mode.
  int side = 1;
  ModeShape shape{};
  double bias = 0;
  bool pflag = false, vft = false;
  int irig = 0;
  int pmode = 0;
  Scales sc;
  int baddr = 0;
  // The code's time, its sample in card-count samples, and whether the time
  // is in 1950-epoch seconds (host clock); its offset in output samples.
  Stamp code;
  double code_sample = 0;
  bool epoch = false;
  double code_off = 0;
};

using Step = std::optional<int>;

// One capture of the time-code registers and what was decoded from it.
struct Capture {
  uint32_t r[kCaptureWords] = {};
  int barker = 0;
  Decoded d;
};

// The arguments, the mode and the channel a time code can be read on.
Step check_call(TcCtx& c) {
  QUBSTRUCT* p = c.p;
  if (p == nullptr || c.offset == nullptr || c.delta == nullptr || c.soy == nullptr || c.fsoy == nullptr) return -1;
  if (p->magic != QUB_MAGIC) return qub_badmagic(p);
  *c.soy = 0;
  *c.fsoy = 0;
  if (!(c.flags & kGiven)) *c.offset = 0;
  const int nch = qor::device::maxChannel(*p);
  if (c.dmac < 1 || c.dmac > nch || text_empty(p)) return -1;
  const int mode = c.mode = p->tcmode;
  if (mode != kCpu && mode != kZtc && mode != kStc && !(mode >= kSdn && mode <= kSdd)) return -2;
  const int32_t* b = c.b = p->dmac[c.dmac - 1];
  if (b[blk::Dir] >= 1) return -1;
  if (b[blk::Bits] == 0) return -1;
  if (qor::datapath::refuseBits(c.dmac, b[blk::Bits])) return -1;
  if ((c.flags & kGiven) && !offsetInRange(*c.offset)) {
    std::printf("Err: time-code offset %g is out of range on dmac=%d\n", *c.offset, c.dmac);
    return -1;
  }
  return std::nullopt;
}

// Side of the capture; the mode's bias and the pulse mode of the module.
void side_and_pulse(TcCtx& c) {
  QUBSTRUCT* p = c.p;
  const int32_t* b = c.b;
  const int sidebits = (b[blk::Mcfg] >> 28) & 3;
  int side = sidebits == 1 || sidebits == 2 ? sidebits : 2 - (b[blk::Port] & 1);
  if (sidebits == 0 && p->inp > 0) side = p->inp;
  if (side < 1 || side > 2) side = 1;
  c.side = side;

  c.shape = mode_shape(c.mode);
  c.bias = c.shape.bias;
  c.pflag = (p->tcflags & kFlagP) != 0;
  c.vft = (p->tcflags & kFlagVft) != 0;
  c.irig = irig_register(c.mode, p->tcflags, std::string_view(p->tctext, kTextLen), p->isY4);
  if (c.pflag) {
    c.pmode = 1;
    const int opps = flag_int(p, "OPPSOFFSET", 0);
    c.bias -= opps;
    if (qor::hw::module_is_a2d(p->mtype[side - 1])) {
      if (opps == 0 && !p->isY5) {
        c.bias -= 4;
        if (c.irig & 4) c.bias -= 1;
      }
      if (p->mrev[side - 1] == 14 && c.vft) c.pmode = 2;
      if (p->mrev[side - 1] == 20) c.pmode = 3;
    }
  }
  c.sc = scales_of(p, b, side, c.dmac);
  c.baddr = dmastkloc(p, c.dmac);
}

// The host clock as the code: the time given with the TCOFF key on a
// stream port, else (and on a stream port no time was given for: its
// fraction is still the open's -1) the host clock read with the card's
// position in the host ring (on the whole second under the P flag).
Step host_clock_code(TcCtx& c) {
  QUBSTRUCT* p = c.p;
  const int32_t* b = c.b;
  const Scales& sc = c.sc;
  Stamp& code = c.code;
  c.epoch = true;
  const bool given = std::atomic_ref<double>(p->fsec).load() != -1.0;
  if (b[blk::Type] == blk::PT_STREAM && p->plat != 5 && given) {
    // External time given with the TCOFF key.
    if (p->soff < 0) return int(p->soff);
    code.whole = int64_t(std::floor(p->wsec));
    code.frac = p->wsec - double(code.whole);
    code.add(p->fsec > 0 ? p->fsec : 0);
    c.code_sample = p->soff * sc.S;
    return std::nullopt;
  }
  if (qub_lock(p, 3) < 0) return -1;
  // The passes over the host ring so far (the block's Hcycle word), read
  // before and after the position: a pass that ends in between reads
  // again, so that the passes are those of the position.
  const uint32_t cycle_word = uint32_t(c.baddr) + uint32_t(blk::Hcycle);
  // The card-type-9 DMA engine keeps no block on the card: the host counts
  // its passes.
  const auto passes_now = [&] { return p->type == 9 ? b[blk::Hcycle] : qor::datapath::cardRead(p, cycle_word); };
  int32_t pos = 0, bus = 0, status = 0, passes = 0, running = 0;
  double host = 0;
  for (int tries = 0; tries < 3; ++tries) {
    passes = passes_now();
    pos = qub_acmd(p, qor::hw::kCmdTimeCodeStatus, c.baddr, 0, 0);
    host = qub_time();
    qub_read(p, 116, &bus);
    qub_read(p, 120, &status);
    // The channel's status after the reading (the card-type-9 DMA engine
    // has no block on the card: its status is the host's).
    running = p->type == 9 ? b[blk::Stat] : qor::datapath::cardRead(p, uint32_t(c.baddr) + uint32_t(blk::Stat));
    if (passes_now() == passes) break;
  }
  qub_lock(p, 4);
  if (uint32_t(pos) == ACMD_TIMEOUT || uint32_t(passes) == ACMD_TIMEOUT || uint32_t(running) == ACMD_TIMEOUT)
    return -1;
  const int64_t cpos = int64_t(pos & 0xFFFF) + b[blk::Caddr];
  if (status == 0 && cpos == b[blk::Caddr]) return -1;
  // A channel the card no longer runs (its pass count done, or stopped)
  // is where it ended, not where the card is as the host clock is read:
  // the host clock stamps only a running channel.
  if (running == 0) return -1;
  code.whole = int64_t(std::floor(host));
  code.frac = host - double(code.whole);
  if (c.pflag) {
    // The pulse marks the whole second: what the host clock shows past it
    // is the host clock's error.
    const double err = host - std::round(host);
    p->ntpoff = float(err);
    if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "NTP Offset = %f\n", err);
    if (std::fabs(err) > 0.25 && flag_int(p, "OKNTPERR", 0) <= 0) return -9;
    code.whole = int64_t(std::round(host));
    code.frac = 0;
  }
  // The capture sample is where the card's DMA is in the host ring (the
  // bus address of register 116, in host units like Haddr) after the
  // passes over the ring before it, counted from the channel's start as a
  // capture's sample is.
  const int64_t units = int64_t(uint32_t(bus)) - int64_t(uint32_t(b[blk::Haddr]));
  double v = (double(b[blk::Hsize]) * double(uint32_t(passes)) + double(units)) * (p->hunit / 4.0);
  if (p->isY5 && b[blk::Frame] != 0) v *= double(b[blk::Frame] >> 16);
  v = std::floor(v / sc.m);
  c.code_sample = v * 32.0 / sc.ab / sc.h * sc.S;
  return std::nullopt;
}

// The capture registers read and decoded, up to three times; 1, or the
// last attempt's error.
int decode_capture(TcCtx& c, Capture& cap) {
  QUBSTRUCT* p = c.p;
  const int32_t* b = c.b;
  const int mode = c.mode, dmac = c.dmac;
  uint32_t* r = cap.r;
  uint8_t bits[96];
  int32_t st = 0;
  int result = -1;
  const int tries = 3;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) qor::os::clock().sleep_us(10000);
    if (qub_lock(p, 3) < 0) return -1;
    st = qub_acmd(p, qor::hw::kCmdTimeCodeRead, c.baddr, c.side, p->isY5 ? p->type : 0);
    if (st == 0 || uint32_t(st) == ACMD_TIMEOUT) {
      qub_lock(p, 4);
      result = -1;
      if (mode == kIrb || uint32_t(st) == ACMD_TIMEOUT) break;
      continue;
    }
    for (int i = 0; i < kCaptureWords; ++i)
      r[i] = uint32_t(qor::datapath::cardRead(p, (p->cbase | kCaptureRegs) + uint32_t(i)));
    qub_lock(p, 4);
    trace_regs(p, dmac, r, st, attempt, b[blk::Port], b[blk::Master]);
    if (p->isY5 && c.pflag && r[kTcount] == 119) return -3;
    if (b[blk::Master] != 0 && !(st & 2)) {
      result = p->isY5 ? -8 : -1;
      continue;
    }
    if (mode == kSdd) {
      cap.d = decode_sdd(r[4], r[5], int64_t(flag_int(p, "LEAPSECDOY", 0)) * 86400);
      cap.barker = 0;
      result = 1;
      break;
    }
    const uint32_t words[3] = {r[3], r[4], r[5]};
    unpack_capture(words, p->isY5 && (st & 0x20), bits);
    if (mode == kIrb && p->isY5) {
      cap.barker = irig_ref_y5(bits, c.pflag);
      if (decode_irig(bits, cap.barker, c.pflag, cap.d) != 0) {
        if (p->verbose & QUBV_PROGRESS)
          std::fprintf(stderr, "Tc-%d Bata = %08x %08x %08x %08x %08x\n", dmac, r[3], r[4], r[5], r[6], r[7]);
        result = -5;
        continue;
      }
      result = 1;
      break;
    }
    cap.barker = find_barker(std::span<const uint8_t>(bits, 96), 0, 23);
    if (cap.barker < 0) {
      if (p->verbose & QUBV_DETAIL) {
        dump_bits("Bits", dmac, bits, 96);
        uint8_t rb[96];
        for (int i = 0; i < 96; ++i) rb[i] = bits[95 - i];
        dump_bits("RBits", dmac, rb, 96);
      }
      result = -4;
      continue;
    }
    int rc;
    if (mode == kIrb) {
      rc = decode_irig(bits, cap.barker + 7, c.pflag, cap.d);
    } else {
      const std::span<const uint8_t> frame(bits + cap.barker, size_t(96 - cap.barker));
      int nb = c.shape.frame_bits;
      if (nb > int(frame.size())) nb = int(frame.size());
      nb = cut_fill(frame, nb, (p->tcflags & kFlagFill) ? 1 : 0);
      if (p->verbose & QUBV_DETAIL) std::fprintf(stderr, "TC-%d Barker at bit=%d, nbits=%d\n", dmac, cap.barker, nb);
      rc = decode_serial(frame, nb, (p->tcflags & kFlagX) != 0, cap.d);
    }
    if (rc != 0) {
      if (p->verbose & QUBV_PROGRESS)
        std::fprintf(stderr, "Tc-%d Bata = %08x %08x %08x %08x %08x\n", dmac, r[3], r[4], r[5], r[6], r[7]);
      result = -5;
      continue;
    }
    result = 1;
    break;
  }
  return result;
}

// The sample of the capture: its place in the channel's ring, and the card
// count at the capture against the count where the ring started.
void capture_sample(TcCtx& c, const Capture& cap) {
  QUBSTRUCT* p = c.p;
  const int32_t* b = c.b;
  const Scales& sc = c.sc;
  const uint32_t* r = cap.r;
  const int mode = c.mode, side = c.side, dmac = c.dmac, ab = sc.ab;
  const bool pflag = c.pflag;
  double v;
  const double Hsize = b[blk::Hsize], Csize = b[blk::Csize];
  if (!p->isY5) {
    int64_t cs = int32_t(r[kCS]);
    if (sc.m > 1) cs = b[blk::Caddr] + ((cs - b[blk::Caddr]) / sc.m) * sc.m;
    double K = double(cs - b[blk::Caddr]) + double(r[kCC]) * Csize;
    if (cs < int64_t(int32_t(r[kCI]))) K += Csize;
    // Six-byte elements: the staging position counts them, 1.5 host words
    // each.
    if (qor::hw::cntrl_six_byte(p->isY4, b[blk::Cntrl])) K *= 1.5;
    v = Hsize * double(r[kHC]) + K;
  } else {
    const double frame = b[blk::Frame] != 0 ? double(b[blk::Frame] >> 16) : 1.0;
    v = frame * (p->hunit / 4.0) * (Hsize * double(r[kHC]) + double(int32_t(r[kCS])) - b[blk::Haddr]);
  }
  v = std::floor(v / sc.m);
  double s = v * 32.0 / ab / sc.h * sc.S;
  uint32_t cnt = qor::device::fixcount(p, 0, r[kTcount], side);
  double W;
  double w;
  if (!p->isY5) {
    if (p->isY4 && pflag) cnt += (p->tcflags & kFlagPX) ? 8 : 7;
    const uint32_t mask = (p->type == 2 || p->type == 11) ? 0x7FFFFu : 0xFFFFFFFu;
    W = double(mask) + 1;
    w = double((cnt - uint32_t(b[blk::TCOff])) & mask);
  } else {
    if (mode != kSdn && mode != kSdd) {
      // The site's SoC load letter: 'H' marks the packetized module load,
      // whose capture counter counts the module's words, not its samples.
      if (p->socletter[side - 1] == 'H') {
        const int bps = ab; // bits per sample of the channel
        const int k = bps == 8 ? 2 : bps == 16 ? 1 : 0;
        const int q = (p->qdrx & side) ? 2 : 1;
        // A module with its own processor behind the JTAG window reports
        // the capture late, as the pulse capture of P mode 3 does.
        if (c.pmode == 3 || qor::device::jtag::site_has_processor(*p, side))
          cnt -= uint32_t(((p->up12 ? 341 : 256) * q) / 4);
        if (pflag) {
          const uint32_t dw = (r[kData] >> 12) & 0xFF;
          const uint32_t lead = p->up12 ? dw * 341 / 256 : dw;
          cnt = ((cnt + uint32_t(q)) << k) + ((lead >> (2 - k)) << (q - 1));
        } else {
          cnt = (cnt + 2) << k;
        }
      } else {
        if (pflag) cnt += 8;
        if (b[blk::Type] != blk::PT_TUNER || p->mbits < 128)
          if (b[blk::Mcfg] & (1 << 20)) cnt *= 2;
      }
    }
    // Where the channel's ring started in the count of its master (PRESAMP,
    // PREDLY) or of its module path (sides byte).
    const double ref = p->tcref[dmac - 1];
    const double dpath = path_decimation(p, dmac);
    if ((p->topts & kPresamp) && b[blk::Type] != blk::PT_MODULE) {
      if (p->ratio > 0) s += ref / p->ratio;
    } else if (dpath > 0) {
      s += ref * dpath / std::max(1.0, std::round(dpath));
    }
    if (p->topts & kPredly) s += ref;
    if (b[blk::Mcfg] & (1 << 21)) cnt *= 2;
    W = 4294967296.0;
    w = double(uint32_t(cnt - uint32_t(b[blk::TCOff])));
    if (mode == kSdd && b[blk::Bits] < 0) {
      W = 2147483648.0;
      w = std::floor(w / 2);
    }
  }
  c.code_sample = W * std::round((s - w) / W) + w + cap.barker - c.bias;
}

// A code decoded from the card's capture registers: its time and sample.
Step card_code(TcCtx& c) {
  if (c.b[blk::TCOff] == -999) return -8;
  Capture cap;
  const int result = decode_capture(c, cap);
  if (result != 1) return result;
  if (c.mode == kIrb && (c.irig & 2)) {
    c.bias += 6;
    cap.d.frac = 0;
  }
  c.code.whole = cap.d.soy;
  c.code.frac = cap.d.frac;
  capture_sample(c, cap);
  return std::nullopt;
}

// Offset of the code in output samples: tuner chain delay and calibration.
Step code_offset(TcCtx& c) {
  QUBSTRUCT* p = c.p;
  const int32_t* b = c.b;
  double delay = 0;
  if (b[blk::Type] == blk::PT_TUNER || b[blk::Type] == blk::PT_TBANK) delay = tuner_delay(p, b, c.sc);
  if (p->tccalib != 0 && b[blk::Rate] > 0) delay += p->tccalib * double(b[blk::Rate]) / c.sc.S;
  c.code_off = c.code_sample / c.sc.S + delay;
  if (!offsetInRange(c.code_off)) {
    std::printf("Err: time-code offset %g (calibration %g s) is out of range on dmac=%d\n", c.code_off, p->tccalib,
                c.dmac);
    return -1;
  }
  return std::nullopt;
}

// The time of the caller's sample (or the code's offset given back), the
// network stream's update record, and the result.
int time_of_sample(TcCtx& c) {
  QUBSTRUCT* p = c.p;
  const int32_t* b = c.b;
  const int dmac = c.dmac;
  const Stamp& code = c.code;
  Stamp t = code;
  if (c.flags & kGiven) {
    // The time of the caller's sample: delta is the sample period. A shift
    // that is no number or beyond any time code (2^52 s) is refused.
    const double shift = (*c.offset - c.code_off) * (*c.delta);
    if (!std::isfinite(shift) || std::fabs(shift) > 4.5e15) {
      std::printf("Err: time-code offset %g with delta %g is out of range on dmac=%d\n", *c.offset, *c.delta, dmac);
      return -1;
    }
    t.add(shift);
  } else {
    *c.offset = c.code_off;
  }
  // Card type 12 stamps a channel without a time code (ZTC, STC: time 0 at
  // its start) from the start time the last Start recorded; a code the
  // card captures carries its own time of year.
  if (p->type == 12 && (c.mode == kZtc || c.mode == kStc)) t.add(p->starttime);
  *c.soy = double(t.whole);
  *c.fsoy = t.frac;
  if (p->verbose & QUBV_DETAIL) {
    std::fprintf(stderr, "TC-%d Tc  = %.3f + %.9f at index %lld, sample %.0f|%.0f\n", dmac, double(code.whole),
                 code.frac, static_cast<long long>(c.code_off), c.code_sample, c.code_off);
    std::fprintf(stderr, "TC-%d SoY = %.1f + %.9f = %.3f\n", dmac, double(t.whole), t.frac, double(t.whole) + t.frac);
  }
  if (!c.epoch) send_update(p, c.side, b, c.mode, *c.offset, int32_t(t.whole), t.frac);
  if (c.vft && b[blk::Rate] > 200000) return flag_int(p, "OKNC", 0) > 0 ? 2 : -7;
  return 1;
}

} // namespace

extern "C" int qub_tc(QUBSTRUCT* p, int dmac, double* offset, double* delta, double* soy, double* fsoy, int flags) {
  TcCtx c;
  static_cast<TcCall&>(c) = {p, dmac, offset, delta, soy, fsoy, flags};
  Step r;
  if ((r = check_call(c))) return *r;
  side_and_pulse(c);
  if (c.mode == kCpu) {
    if ((r = host_clock_code(c))) return *r;
  } else if (c.mode == kZtc || c.mode == kStc) {
    // Only the tuner delay applies.
  } else {
    if ((r = card_code(c))) return *r;
  }
  if ((r = code_offset(c))) return *r;
  return time_of_sample(c);
}

extern "C" int qub_timecode(QUBSTRUCT* p, int dmac, const char* text, int dec, int bits, double offset, double delta,
                            double* soy, double* fsoy) {
  static std::atomic<bool> told{false};
  if (p == nullptr) return -1;
  if (p->magic != QUB_MAGIC) return qub_badmagic(p);
  const int nch = qor::device::maxChannel(*p);
  if (dmac < 1 || dmac > nch) return -1;
  if (qor::datapath::refuseBits(dmac, bits)) return -1;
  p->dmac[dmac - 1][blk::Dec] = dec;
  p->dmac[dmac - 1][blk::Bits] = bits;
  if (qub_parsetc(p, text, 0) < 0) return -2;
  if (!told.exchange(true)) {
    std::printf("QUB_TIMECODE has been deprecated - use QUB_TC()\n");
  }
  double off = offset, dl = delta;
  return qub_tc(p, dmac, &off, &dl, soy, fsoy, kGiven);
}
