// Setting a key: the entry of qub_setkey (the streaming index keys before any
// lock, the trace line, the lock around the dispatch), the application-block
// words and the port and channel keys 1-84.
#include <atomic>
#include <cmath>
#include <cstdio>

#include "bus/ioc.h"
#include "bus/iomstate.h"
#include "bus/modreg.h"
#include "bus/pmbus.h"
#include "card/keys/keycall.h"
#include "datapath/dmacard.h"
#include "device/handle.h"
#include "hw/commands.h"
#include "hw/keys_hw.h"
#include "hw/tuner_hw.h"
#include "iom/iom.h"
#include "net/net.h"
#include "os/clock.h"
#include "part/filter_design.h"
#include "tune/tuners/bank.h"

namespace qor::card::keys {

// Turns the call's channel number into its block. The range test comes before resolve_dmac, so a
// number above QUB_MAXDMAC never reaches it. core0 is taken from slot 1 of the handle's cores
// whatever the channel is, and may be null, which setFreq and setGain test for.
int resolve(KeyCall& c) {
  if (c.dmac > QUB_MAXDMAC) return -1;
  if (resolve_dmac(c.p, c.dmac, c.t) < 0) return -1;
  c.blk = c.t.block;
  c.core0 = static_cast<ZIDA*>(c.p->cores[1]);
  return 1;
}

// Finds the word an application key stands for, or returns null with the key's return value in
// result. Key 300 is word 8 of the channel's block and 307 is word 15. Key 308 gives 16, which is
// word 0 of the following block, and 315 is its word 7. A channel without a block yields 1 after
// the message, so the key is not reported as failed.
int32_t* appWord(KeyCall& c, int& result) {
  const int w = 8 + c.key - 300;
  if (c.t.appb == nullptr) {
    std::printf("No APP for DMA chan#%d\n", c.dmac);
    result = 1;
    return nullptr;
  }
  // Only words from 16 up need a following block, so the last block still takes keys 300 to 307.
  if (w >= 16 && c.t.appindex + 1 >= QUB_NAPPB) {
    std::printf("Err: APP word %d follows the last application block\n", c.key);
    result = -1;
    return nullptr;
  }
  result = 1;
  return w < 16 ? &c.t.appb[w] : &c.p->appb[c.t.appindex + 1][w - 16];
}

int illegalSet(const KeyCall& c) {
  if (c.p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Illegal key ID=%d on DMAC=%d in setKey() routine\n", c.key, c.dmac);
  return -1;
}

namespace {

using hw::kCmdIocWrite;

// Streaming index of a channel (INBYTE, key 60): the consumer's position
// into Hind and the driver's index register, without the card lock.
int setIndex(KeyCall& c) {
  // Runs before resolve, so it indexes p->dmac itself and does not use c.blk. Channel numbers of 1
  // and below all mean the first channel.
  QUBSTRUCT* p = c.p;
  int ch = std::max(0, c.dmac - 1);
  if (ch >= QUB_MAXDMAC) return illegalSet(c);
  uint32_t v = uint32_t(c.word());
  // The value arrives in units of 64 here. The arithmetic is unsigned and wraps at 32 bits. With
  // hshift 2, a value of 3 becomes 192, then 48, and Haddr is added to that.
  if (c.key == KEY_INBYTE64) v *= 64u;
  v = (v >> p->hshift) + uint32_t(p->dmac[ch][Haddr]);
  p->dmac[ch][Hind] = int32_t(v);
  // The driver's register offset keeps its low 12 bits; the index goes whole.
  uint32_t reg = ((indexThreshold(*p) + uint32_t(ch)) * 4u) & 0xFFFu;
  int32_t w = int32_t(v);
  io_ctl(p, 2, int32_t(reg), &w, 4);
  return 0;
}

// Application-block words 300-315 of the channel.
int setApp(KeyCall& c) {
  int r = 0;
  int32_t* a = appWord(c, r);
  if (a == nullptr) return r;
  *a = c.word();
  // The word has to be stored before this call, which is given its address rather than a value.
  qub_stkupd(c.p, a, 1, 1);
  return 1;
}

// The tuner step of RATE, FREQ, DEC and GAIN.
int tuner(KeyCall& c, int dec, int gain, double f, int flag) {
  // Bits and rate come from the channel's block, so a caller that changes the rate must store it
  // there first. The flag tells qub_tuner which setting changed: setRate passes 0x10000000,
  // setFreq 0x1000000, setDec 0x2000000 or 0x8000000, and setGain 0x4000000.
  return qub_tuner(c.p, c.port(), c.blk[Bits], c.blk[Rate], dec, gain, f, flag);
}

// Checks the rate against the port's data limit, stores it, sets the timer and then passes it to a
// tuner or core. The limit is tested only for module ports on cards that are not Y5, and a refused
// rate changes nothing.
int setRate(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  int32_t v = c.word();
  if (c.type() == PT_MODULE && !p->isY5) {
    int64_t limit = p->isY4 ? 70000000 : 38000000;
    int slave = c.blk[Slave];
    // Slave is a channel number counted from 1, with 0 for none, so the range test protects the
    // index below. One slave doubles the limit and a slave that has its own doubles it again:
    // 70000000 becomes 140000000, then 280000000.
    if (slave > 0 && slave <= QUB_MAXDMAC) {
      limit *= 2;
      if (p->dmac[slave - 1][Slave] != 0) limit *= 2;
    }
    // A negative width counts double, so -16 is taken as 32 bits. The product is formed in 64 bits
    // so that it cannot overflow. On Y4 without a slave, 16 bits at 35000000 gives 4375000 * 16 =
    // 70000000, which just passes.
    int64_t bits = c.blk[Bits] < 0 ? int64_t(c.blk[Bits]) * -2 : c.blk[Bits];
    if (int64_t(v / 8) * bits > limit) {
      std::printf("Rate %d Hz is out of range for this setup\n", v);
      return -1;
    }
  }
  // Stored before the tuner call because tuner() reads the rate from the block. For tuner and
  // tuner bank ports the tuner's result then replaces the timer's.
  c.blk[Rate] = v;
  int r = qub_timer(p, c.port(), v);
  if (c.type() == PT_TUNER || c.type() == PT_TBANK) r = tuner(c, c.blk[Dec], c.blk[Gain], 0.0, 0x10000000);
  else if (c.type() == PT_CORE) qub_setkeyl(p, c.dmac, KEY_CORE + 0xC, v); // the timer's result stands
  if (r >= 0) writeBack(c, Rate);
  return r;
}

// Sends the frequency by one of four routes: the selected channel's core for an output tuner bank,
// core registers for a bank with fttm 0, qub_tuner for other banks and tuners, and the block plus
// a core for the rest. A refusal by qub_tuner returns before the write-back.
int setFreq(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  double f = c.dbl();
  // A fraction of the rate kept as a 32-bit word of 2^31 per rate: beyond
  // 2^32 (or not a number) no word holds it.
  if (!(std::fabs(f) < 4294967296.0)) {
    std::printf("Err: FREQ=%g is not a fraction of the rate\n", f);
    return -1;
  }
  int r = 1;
  const bool tbank = c.type() == PT_TBANK;
  if (tbank && c.blk[Dir] > 0) {
    // The core is that of the channel last chosen with KEY_CHAN. When there is none the frequency
    // is not sent, yet the key still returns 1.
    ZIDA* core = planForChan(p, p->mci);
    if (core != nullptr) core_setkey(core, "D:FCNY", &f, 8);
  } else if (tbank && p->fttm == 0) {
    // D1: the first decimation of the bank the port set up.
    const int d1 = std::max(1, int(qor::tune::tuner_bank(p).d1));
    // Both writes go to the same register key, the shifted word first and the wanted one last. For
    // f = 0.25 and d1 = 4 they carry -0.5 and then -0.25. d1 is held at 1 or more, so the division
    // is defined. The sign is inverted here, and setChan inverts it again when reading back.
    qub_setkeyl(p, -(c.port() + 2), KEY_CORE + 0x18, fcyn(-f - 1.0 / d1));
    qub_setkeyl(p, -(c.port() + 2), KEY_CORE + 0x18, fcyn(-f));
  } else if (c.type() == PT_TUNER || tbank) {
    r = tuner(c, c.blk[Dec], c.blk[Gain], f, 0x1000000);
    if (r < 0) return r;
  } else {
    c.blk[Fcyn] = fcyn(f);
    // A core object in slot 1 takes precedence over the port type and receives the double itself,
    // while the register keys receive the 32-bit word.
    if (c.core0 != nullptr) core_setkey(c.core0, "D:FCNY", &f, 8);
    else if (c.type() == PT_CORE) qub_setkeyl(p, c.dmac, KEY_CORE + 0x18, fcyn(f));
    else if (c.type() == PT_MCORE) qub_setkeyl(p, c.dmac, KEY_MCORE + 0x18, fcyn(f));
  }
  writeBack(c, Fcyn);
  return r;
}

int setDec(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  int32_t v = c.word();
  int r = 1;
  // A running bank in this mode keeps its decimation. Asking for the present value is silent and a
  // different one prints the message, but both return 1 and leave the block alone.
  if (c.type() == PT_TBANK && mcsValue(p) == 0) {
    if (v != c.blk[Dec]) std::printf("ERR: Cannot change TunerBank decimation on the fly\n");
    return 1;
  }
  if (c.type() == PT_TBANK || c.type() == PT_TUNER) {
    c.blk[Dec] = v;
    // qub_tuner_dec may settle on another decimation than the one asked for. Its answer d replaces
    // v in the block and is what the tuner gets.
    int d = qub_tuner_dec(p, v, c.port(), 0);
    c.blk[Dec] = d;
    // FPGA tuner cores reprogram only the decimation when one processing
    // stage is light.
    bool light = c.type() == PT_TUNER && p->tkind == hw::kTunerCores && p->tnps < 2 && (d == 1 || v == 1);
    r = tuner(c, d, c.blk[Gain], 0.0, light ? 0x8000000 : 0x2000000);
  } else {
    c.blk[Dec] = v;
  }
  // The core registers hold the decimation minus one, so 8 is written as 7. A module port with a
  // frame length set passes the value on as KEY_FRAMEDEC, where setFrameDec combines it with
  // p->frame.
  if (c.type() == PT_MODULE && p->frame != 0) qub_setkeyl(p, c.dmac, KEY_FRAMEDEC, v);
  else if (c.type() == PT_CORE) qub_setkeyl(p, c.dmac, KEY_CORE + 0x4, v - 1);
  else if (c.type() == PT_MCORE) qub_setkeyl(p, c.dmac, KEY_MCORE + 0x4, v - 1);
  if (r >= 0) writeBack(c, Dec);
  return r;
}

// The module's part of a port's gain, where its family has one.
int moduleGain(KeyCall& c, int g) {
  // r stays 1 when the module has no gain of its own, so such a port accepts the key.
  int r = 1;
  moduleSet(c, KEY_GAIN, &r, &g, 4);
  return r;
}

// Stores the gain, then the first matching case applies it, so the order of the tests matters:
// banks and tuners come before the filter-only option, and that comes before a core object in slot
// 1. The module's own gain is the last resort.
int setGain(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  int32_t g = c.word();
  c.blk[Gain] = g;
  int r = 1;
  const int t = c.type();
  if (t == PT_TBANK && c.blk[Dir] <= 0 && p->fttm != 0) {
    r = tuner(c, c.blk[Dec], g, 0.0, 0x4000000);
  } else if (t == PT_TBANK && c.blk[Dir] <= 0) {
    // Six units of gain make one power of two, and the integer division drops the rest: 13 gives
    // 2.
    qub_setkeyl(p, -(c.port() + 2), KEY_CORE + 0x8, fftscale(g / 6, pow2ge(c.blk[Dec])));
  } else if ((t == PT_TBANK || (t == PT_CORE && mcsValue(p) != 0)) && c.blk[Dir] > 0) {
    set_awg_gain(p, c.port(), p->mci, g);
  } else if (t == PT_TUNER) {
    r = tuner(c, c.blk[Dec], g, 0.0, 0x4000000);
  } else if (p->topts & kFironly) {
    // A gain of 0 with a reference of 1 gives 4096, and 12 gives 16384. At 18 the result is 32768,
    // one above the largest allowed value, so it is cut to 0x7FFF. A reference of zero or less is
    // replaced by 1 to keep the division defined.
    double ref = p->cfirgain > 0 ? p->cfirgain : 1.0;
    int s = int(std::pow(2.0, g / 6.0) * 4096.0 / ref);
    if (s > 0x7FFF) {
      std::printf("Filter output scaling max=8 exceeded\n");
      s = 0x7FFF;
    }
    // Without an explicit selection the processor module follows from the port's tens: ports 1 to
    // 10 give 0, 11 to 20 give 1.
    int pm = p->pmsel ? p->pmsel : (c.port() - 1) / 10;
    qub_wpb(p, pm, c.side() == 1 ? 0x10000024 : 0x20000024, s);
  } else if (c.core0 != nullptr) {
    core_setkey(c.core0, "L:GAIN", &g, 4);
  } else if (t == PT_CORE) {
    qub_setkeyl(p, c.dmac, KEY_CORE + 0x8, g);
  } else if (t == PT_MCORE) {
    qub_setkeyl(p, c.dmac, KEY_MCORE + 0x8, g);
  } else {
    r = moduleGain(c, g);
  }
  if (r >= 0) writeBack(c, Gain);
  qub_update_vctx(p, c.dmac, KEY_GAIN, double(c.blk[Gain]));
  return r;
}

// Combines the decimation with the length stored earlier by KEY_FRAME, so that key has to come
// first. Each card family packs the pair in its own way. Lengths that do not fit are reported but
// still written, while decimations that are too large are cut to the limit.
int setFrameDec(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  int dec = c.word();
  const int frame = p->frame;
  int port = c.port();
  // With this flag the core does the framing: a frame of 1024 and a decimation of 4 are written as
  // 1023 and 3, and the block's Frame word is left as it was.
  if (c.type() == PT_CORE && findintflag("SKIPONCORE", p->config ? p->config : "") > 0) {
    qub_setkeyl(p, c.dmac, KEY_CORE + 0x14, frame - 1);
    qub_setkeyl(p, c.dmac, KEY_CORE + 0x4, std::max(0, dec - 1));
    return 1;
  }
  int32_t value = frame;
  uint32_t word = 0;
  const char* cfg = p->config ? p->config : "";
  if (p->type == 1 || p->type == 2 || p->type == 11) {
    std::printf("IOC Framed dec not supported on this card type\n");
    value = 1;
  } else {
    if ((c.blk[Mcfg] & 0x100000) && (c.blk[Mcfg] & 0x400000) && !p->isY5) port = 3;
    if (p->isY5) {
      int bits = c.blk[Bits] < 0 ? c.blk[Bits] * -2 : c.blk[Bits];
      int bytes = (bits / 8) * frame;
      int shift = (p->fgen >= 7 && p->fgen <= 9) ? 9 : 6;
      if (bytes % (1 << shift) != 0) std::printf("Err: IOC Frame=%d must be modulo %d in (bytes)\n", bytes, 1 << shift);
      if (dec > 0xFFFF) {
        std::printf("Err: IOC Frame dec=%d limited to 64K-1\n", dec);
        dec = 0xFFFF;
      }
      // Decimation goes in the upper half, the frame size in units of 64 or 512 bytes in the
      // lower. With 16 bits, a frame of 4096 and a decimation of 4, there are 8192 bytes; in units
      // of 64 that is 128, giving 0x00040080. The cut to 0xFFFF above keeps the decimation inside
      // its half.
      value = int32_t(uint32_t(dec) << 16 | uint32_t(bytes >> shift));
      word = uint32_t(value);
      if ((p->fgen == 8 || p->fgen == 9) && findintflag("HXFD", cfg) > 0) {
        // Here the processor module gets the framing, with both counts less one: 8192 bytes and a
        // decimation of 4 give 0x107F0003. The block's Frame word is then set to 0, while the
        // trace still shows the packed word.
        qub_wpb(p, 0, hw::kPmHxfd | c.side(),
                int32_t((uint32_t((bytes >> 6) - 1) << 16) | uint32_t(dec - 1) | 0x10000000u));
        value = 0;
      }
    } else if (p->isY4) {
      if (frame & 0xFF) std::printf("Err: IOC Frame=%d must be 256*N\n", frame);
      if (frame > 0xFFFFF) std::printf("Err: IOC Frame=%d must be < 1M\n", frame);
      if ((p->flags & QUBF_WIX) && frame % 6 != 0) std::printf("Err: IOC Frame=%d with WIX must be modulo 6\n", frame);
      if (dec > 1024) {
        std::printf("Err: IOC Frame dec=%d must be <= 1024\n", dec);
        dec = 1024;
      }
      int d = std::max(dec, 1) - 1;
      // Each register takes its 16-bit value as two single-byte writes to the same address, high
      // byte first. A decimation of 1024 is held as 1023 and goes out as 0x03, then 0xFF.
      qub_acmd(p, kCmdIocWrite, port * hw::kIocSideStride + hw::kIocFrame, d >> 8, 1);
      qub_acmd(p, kCmdIocWrite, port * hw::kIocSideStride + hw::kIocFrame, d & 0xFF, 1);
      // The length is in units of 256, less one, with 0x8000 as the enabling bit: 4096 gives
      // 0x800F. A frame of 0 leaves that bit clear.
      uint32_t w = frame > 0 ? (uint32_t((frame >> 8) - 1) | 0x8000u) : 0u;
      if (findintflag("FRAMEDELAY", cfg) > 0) w |= 0x4000u;
      qub_acmd(p, kCmdIocWrite, port * hw::kIocSideStride + hw::kIocFrame + 1, int32_t((w >> 8) & 0xFF), 1);
      qub_acmd(p, kCmdIocWrite, port * hw::kIocSideStride + hw::kIocFrame + 1, int32_t(w & 0xFF), 1);
      word = w;
    } else {
      int n = 4;
      if (frame > 0) {
        // Looks for the n where 2 << n equals the frame, so 32 gives 4 and 1024 gives 9.
        for (n = 4; n <= 19 && frame != (2 << n); ++n) {}
        if (n > 19) {
          std::printf("Err: IOC Frame=%d != 2^N from 32 to 512k\n", frame);
          n = 20;
        }
      }
      if (dec > 1024) {
        std::printf("Err: IOC Frame dec=%d must be <= 1024\n", dec);
        dec = 1024;
      }
      if (dec < 1) dec = 1;
      uint32_t w = 0;
      if (frame != 0) {
        // A frame of 1024 with a decimation of 4 gives 0x5000 | 3 | 0x800 = 0x5803. The limits of
        // 1 and 1024 keep the decimation less one within the ten bits below 0x400.
        w = uint32_t(n - 4) << 12 | uint32_t(dec - 1) | 0x800u;
        if (findintflag("FRAMEDELAY", cfg) > 0) w |= 0x400u;
      }
      qub_acmd(p, kCmdIocWrite, port * hw::kIocSideStride + hw::kIocFrame, int32_t(w), 2);
      word = w;
    }
  }
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Set IOC %d word=0x%x frame=%d dec=%d\n", port, word, frame, dec);
  // What is kept depends on the route: the packed word on Y5, 0 after the HXFD write, 1 on
  // unsupported card types, otherwise the plain frame length.
  c.blk[Frame] = value;
  writeBack(c, Frame);
  return 1;
}

int setTcoff(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  double v[3] = {0.0, 0.0, 0.0};
  // Counts whole doubles, at most three: 20 bytes give two, and the missing fields are stored as
  // 0.
  int n = c.bytes < 8 ? 0 : std::min(3, c.bytes / 8);
  if (c.data != nullptr) std::memcpy(v, c.data, size_t(n) * 8);
  // A network device's stream thread reads and writes the triple too.
  std::atomic_ref<double>(p->soff).store(v[0]);
  std::atomic_ref<double>(p->wsec).store(v[1]);
  std::atomic_ref<double>(p->fsec).store(v[2]);
  // The module's family takes the offset where it keeps one of its own;
  // its refusal is the key's.
  int r = 1;
  moduleSet(c, KEY_TCOFF, &r);
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Key TCOFF soff=%f wsec=%f fsec=%f\n", p->soff, p->wsec, p->fsec);
  return r < 0 ? -1 : 1;
}

int setRatio(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  double r = c.dbl();
  // Channel 0 only stores the card's ratio, which KEY_DFREQ divides by later. Other channels pass
  // the ratio to the tuner if a resampling option applies; without one it is not applied and
  // anything but 1.0 brings the warning.
  if (c.dmac == 0) {
    p->ratio = r;
    return 1;
  }
  const bool resamp = (p->topts & kResamp) && (c.type() == PT_TUNER || (c.type() == PT_TBANK && p->fttm > 0));
  if ((p->topts & kPresamp) || resamp) return int(qub_tuner_ratio(p, c.port(), 0, r));
  if (r != 1.0) std::printf("WARN: Non-unity resample ratio=%f specified without RESAMP flag\n", r);
  return 1;
}

int setChan(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  int v = c.word();
  // Later FREQ, GAIN and MUTE keys of an output bank use this channel. For a bank the block's
  // frequency, and its decimation under kItdec, are then refreshed from the chosen channel's
  // registers.
  p->mci = v;
  if (c.type() != PT_TBANK || v <= 0) return 1;
  if (mcsValue(p) == 0) {
    // Sides share the channels alternately unless the port number ends in 3: channel 1 is 1 on
    // side 1 and 2 on side 2, channel 2 is 3 and 4. The second processor module's channels start
    // 32 higher.
    int cp = (c.port() % 10 == 3) ? v : (c.side() - 2) + 2 * v;
    if (p->pmsel == 2 || c.port() > 20) cp += 32;
    if (p->fttm == 1) c.blk[Fcyn] = -qub_getkeyl(p, -cp, KEY_MCORE + 0x18);
    if (p->topts & kItdec) c.blk[Dec] = qub_getkeyl(p, -cp, KEY_MCORE + 0x4) >> 16;
  } else {
    c.blk[Fcyn] = -qub_getkeyl(p, c.dmac, KEY_CORE + 0x18);
    if (p->topts & kItdec) c.blk[Dec] = qub_getkeyl(p, c.dmac, KEY_CORE + 0x4) >> 16;
  }
  return 1;
}

// Keeps one bit equal in three places: the block's Mcfg, the card's side register and the handle's
// flags. The flags are common to both sides, so there the last call decides. Values of 1 or more
// set the bit, others clear it.
int setClkBit(KeyCall& c, uint32_t bit) {
  QUBSTRUCT* p = c.p;
  const int side = c.side();
  qub_stkupd(p, &c.blk[Mcfg], 1, -1);
  uint32_t a = (p->cbase | kSideCfg) + uint32_t(side);
  int32_t w = cardRead(p, a);
  if (c.word() >= 1) {
    c.blk[Mcfg] |= int32_t(bit);
    w |= int32_t(bit);
    p->flags |= bit;
  } else {
    c.blk[Mcfg] &= ~int32_t(bit);
    w &= ~int32_t(bit);
    p->flags &= ~bit;
  }
  writeBack(c, Mcfg);
  cardWrite(p, a, w);
  qub_acmd(p, hw::kCmdSideStart, side, w, 2);
  return 1;
}

// RF keys by the side's module.
int setRf(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int key = c.key;
  const double f = c.dbl();
  const int32_t v = c.word();
  // Prints the setting when no module takes the key. The key then still counts as accepted.
  auto other = [&]() {
    switch (key) {
    case KEY_RFFREQ: std::printf("Set RF freq to %f\n", f); break;
    case KEY_RFGAIN: std::printf("Set RF gain to %d\n", v); break;
    case KEY_RFBW: std::printf("Set RF bandwidth to %d\n", int(f)); break;
    case KEY_RFOPTS: std::printf("Set RF options to %08x\n", unsigned(v)); break;
    case KEY_RFATTN: std::printf("Set RF attenuation to %d\n", v); break;
    default: {
      double a[4] = {0, 0, 0, 0};
      if (c.data != nullptr && c.bytes >= 32) std::memcpy(a, c.data, 32);
      std::printf("Set RF AIC to (%f,%f) (%f,%f)\n", a[0], a[1], a[2], a[3]);
    }
    }
  };
  if (key == KEY_RFAIS || key == KEY_RFCAIS) {
    if (key == KEY_RFAIS && c.bytes < 32) {
      std::printf("Err: RFAIS needs four doubles, got %d bytes\n", c.bytes);
      return -1;
    }
    // Both keys return here, so they never reach the context updates below, which are for
    // frequency and gain only.
    int r = 1;
    if (!moduleSet(c, key, &r)) other();
    return r < 0 ? -1 : 1;
  }
  int r = 1;
  if (!moduleSet(c, key, &r)) other();
  if (r < 0) return r; // the module could not take it
  if (key == KEY_RFFREQ) qub_update_vctx(p, c.dmac, key, f);
  if (key == KEY_RFGAIN) qub_update_vctx(p, c.dmac, key, double(v));
  return 1;
}

// Reaches an output rate by a whole decimation plus a resampling ratio for the rest. From 100 MHz
// to 30 MHz with m = 1, rdec is 3.33; if the tuner takes 3, the ratio is 30 / 33.3 = 0.9.
int setNybw(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  if (c.type() != PT_TUNER && c.type() != PT_TBANK) return 1;
  int ifs = c.blk[Rate], ofs = c.word();
  if (ofs == 0) {
    std::printf("Err: NYBW of 0 Hz\n");
    return -1;
  }
  int m = int8_t(p->mbits) < 0 ? 2 : 1;
  double rdec = double(ifs) / ofs;
  // The 0.01 keeps a quotient that falls just short of a whole number, such as 9.9999, from being
  // truncated to 9.
  int d = qub_tuner_dec(p, int(rdec / m + 0.01), c.port(), 0);
  double ratio = d > 0 ? ofs / (double(ifs) / (m * d)) : 1.0;
  if (p->verbose & QUBV_PROGRESS)
    std::printf("Set port=%d ifs=%d ofs=%d fbwf=%f rdec=%f dec=%d ratio=%f\n", c.port(), ifs, ofs, double(p->pfirbw),
                rdec, d, ratio);
  c.blk[Dec] = d;
  if (ratio != 1.0) qub_tuner_ratio(p, c.port(), 0, ratio);
  return tuner(c, c.blk[Dec], c.blk[Gain], 0.0, 0x2000000);
}

// Port and channel keys 1-84; handled false for a number without an entry.
int setPortKey(KeyCall& c, bool& handled) {
  QUBSTRUCT* p = c.p;
  const int32_t v = c.word();
  handled = true;
  switch (c.key) {
  case KEY_RATE: return setRate(c);
  case KEY_FREQ: return setFreq(c);
  case KEY_DEC: return setDec(c);
  case KEY_GAIN: return setGain(c);
  case KEY_OVSR: qub_tuner_ovsr(p, v, c.dmac <= 3 ? c.dmac : c.side(), 0); return 1;
  case KEY_FRAME: p->frame = v; return 1;
  case KEY_ALG: return 1;
  case KEY_FEED:
    c.blk[Feed] = v;
    writeBack(c, Feed);
    return 1;
  case KEY_TCOFF: return setTcoff(c);
  case KEY_SWAP:
    // The three bits land in positions 8 to 10 and the rest of the word is kept: 5 becomes 0x500.
    c.blk[Mcsr] = (c.blk[Mcsr] & ~0x700) | ((v & 7) << 8);
    writeBack(c, Mcsr);
    return 1;
  case KEY_CHAIN:
    // Values from 1 to 1024 go to qub_dmachain; anything else, 0 included, is stored in the block
    // as it is.
    if (v >= 1 && v <= 1024) qub_dmachain(p, c.dmac, 0, nullptr, 1, v);
    else {
      c.blk[Chain] = v;
      writeBack(c, Chain);
    }
    return 1;
  case KEY_RATIO: return setRatio(c);
  case KEY_BREAK:
    if (p->brk != nullptr) *p->brk = v;
    return 1;
  case KEY_CHAN: return setChan(c);
  case KEY_DELAY: {
    int32_t w = v;
    qub_msg(p, -1, 7, 0, &w, 4, 0, -1);
    return 1;
  }
  case KEY_PKTLEN: p->pktlen = v; return 1;
  case KEY_DFREQ:
    p->dfreq = c.dbl();
    // Uses the ratio in force now, so KEY_RATIO on channel 0 has to be set before this key. A
    // frequency of 1000 with a ratio of 0.5 is kept as 2000; a ratio of 0 skips the division.
    if ((p->topts & kPresamp) && p->ratio != 0.0) p->dfreq /= p->ratio;
    return 1;
  case KEY_IOCCLK: qub_setup_ioc_clk(p, 2, v); return 1;
  case KEY_ICLK: qub_timer(p, 0x1000000, v); return 1;
  case KEY_PCLK: qub_timer(p, 0x2000000, v); return 1;
  case KEY_FRAMEDEC: return setFrameDec(c);
  case KEY_CLKI: return setClkBit(c, QUBF_CLKI);
  case KEY_MSBI: return setClkBit(c, QUBF_MSBI);
  case KEY_BIT:
    // The field is cleared first, so a value other than 0, 1 or 4 leaves it empty.
    p->flags &= ~QUBF_BITMASK;
    if (v == 0) p->flags |= 0x10000000u;
    else if (v == 1) p->flags |= 0x30000000u;
    else if (v == 4) p->flags |= 0x20000000u;
    return 1;
  case KEY_CLKDLY: {
    int d = v & 0xF;
    // Two writes to one register carry the same delay: first with 0x40, then with the side's bit.
    // A delay of 5 on side 2 goes out as 0x45, then 0x25.
    qub_acmd(p, hw::kCmdIocWrite, 0x38, d | 0x40, 1);
    qub_acmd(p, hw::kCmdIocWrite, 0x38, d | (c.side() == 1 ? 0x10 : 0x20), 1);
    return 1;
  }
  case KEY_ATCCALIB: p->tccalib = c.dbl(); return 1;
  case KEY_TODO:
    c.blk[ToDo] = v;
    writeBack(c, ToDo);
    return 1;
  case KEY_MUTE:
    if (c.type() == PT_TBANK && c.blk[Dir] > 0) {
      ZIDA* core = planForChan(p, p->mci);
      int32_t w = v;
      if (core != nullptr) core_setkey(core, "L:MUTE", &w, 4);
    }
    return 1;
  case KEY_FLGBSET: p->flags |= uint32_t(v); return 1;
  case KEY_FLGBCLR: p->flags &= ~uint32_t(v); return 1;
  case KEY_TFLGBSET: p->topts |= uint32_t(v); return 1;
  case KEY_TFLGBCLR: p->topts &= ~uint32_t(v); return 1;
  case KEY_HUNG: qub_acmd(p, hw::kCmdSideStart, c.side(), 0, 0); return 1;
  case KEY_PKTHDR: std::printf("Not supported\n"); return 1;
  case KEY_RFFREQ:
  case KEY_RFGAIN:
  case KEY_RFBW:
  case KEY_RFOPTS:
  case KEY_RFATTN:
  case KEY_RFAIS:
  case KEY_RFCAIS: return setRf(c);
  case KEY_TCXO:
  case KEY_AGCTC:
  case KEY_AGCCF: {
    // The module's refusal is the key's.
    int r = 1;
    moduleSet(c, c.key, &r);
    return r < 0 ? -1 : 1;
  }
  case KEY_MGAIN: {
    if (c.type() != PT_MODULE) {
      int ch = c.side();
      // Moves the call to the block of the side's own channel and marks it as a module port. If no
      // module takes the key, the setGain fallback therefore stores the gain there.
      c.blk = p->dmac[ch - 1];
      c.blk[Type] = PT_MODULE;
    }
    int r = 1;
    if (moduleSet(c, KEY_MGAIN, &r)) return r;
    return setGain(c);
  }
  case KEY_GPSMODE:
    if (!moduleSet(c, KEY_GPSMODE)) std::printf("No GPS module configured on side=%d mtype=%d\n", c.side(), c.mclass());
    return 1;
  case KEY_LOG: qub_log(p, 0); return 1;
  case KEY_NFGAIN: bus::set_fiber_gain(p, c.side(), v); return 1;
  case KEY_NYBW: return setNybw(c);
  case KEY_FBWF: p->pfirbw = float(c.dbl()); return 1;
  case KEY_CYCLO: {
    // The value is passed as a fraction of half the rate: 250000 at a rate of 1000000 gives 0.5.
    // Rates of 0 and 1 both halve to 0 and are refused before the division.
    int half = c.blk[Rate] / 2;
    if (half == 0) {
      std::printf("Err: CYCLO needs a rate\n");
      return -1;
    }
    set_fftcore_cyclo(p, c.port(), p->fftframe, p->fftovlp, c.dbl() / half);
    return 1;
  }
  default: handled = false; return -1;
  }
}

} // namespace
} // namespace qor::card::keys

// Checks run from cheap to costly: the handle's magic before any field is used, then the channel
// range, which the index keys need because they skip resolve, and only then the channel lookup and
// the lock.
extern "C" int qub_setkey(QUBSTRUCT* p, int dmac, int key, void* data, int bytes) {
  using namespace qor::card::keys;
  if (!qor::good_magic(p)) return qub_badmagic(p);
  KeyCall c = KeyCall::of(p, dmac, key, data, bytes);
  if (dmac > QUB_MAXDMAC) return illegalSet(c);
  if (key == KEY_INBYTE || key == KEY_INBYTE64) return setIndex(c);
  if (resolve(c) < 0) return illegalSet(c);
  if ((p->verbose & QUBV_DETAIL) && key < KEY_CORE) {
    if (keyIsDouble(key))
      std::printf("SetKey %s on dmac=%d port=%d to %f\n", qub_key2name(p, key), dmac, c.port(), c.dbl());
    else
      std::printf("SetKey %s on dmac=%d port=%d to 0x%08x\n", qub_key2name(p, key), dmac, c.port(), unsigned(c.word()));
  }
  // Held until return, so the handlers run under it, including their own calls to qub_setkeyl.
  KeyLock lock(p);
  // Must precede the split at 84, because register keys are the highest numbers. Numbers from 85
  // to 408 go to setCardKey, and 300 to 315 are tried as application words only if it leaves them
  // unhandled.
  if (key >= KEY_CORE || key > 408) return setRegisters(c);
  if (key <= 0) return illegalSet(c);
  bool handled = false;
  int r = key <= 84 ? setPortKey(c, handled) : setCardKey(c, handled);
  if (handled) return r;
  if (key >= 300 && key <= 315) return setApp(c);
  return illegalSet(c);
}
