// Reading a key: the entry of qub_getkey (the lock-free keys, the lock
// around the rest), the application-block words and the port and channel
// keys 1-84.
#include <cmath>
#include <cstdio>

#include "bus/iomstate.h"
#include "bus/modreg.h"
#include "bus/pmbus.h"
#include "card/keys/keycall.h"
#include "datapath/dmacard.h"
#include "datapath/dmadump.h"
#include "datapath/dmaflow.h"
#include "device/handle.h"
#include "hw/commands.h"
#include "hw/keys_hw.h"
#include "hw/pktmodes.h"
#include "iom/iom.h"
#include "net/net.h"
#include "os/clock.h"
#include "pm/pm.h"
#include "tune/cores/cores.h"

namespace qor::card::keys {
namespace {

using hw::kCmdIocRead;

// Application-block words 300-315 of the channel.
int getApp(KeyCall& c) {
  // appWord picks the word and, when it has none for this call, leaves the code to return in r.
  // The word is passed through qub_stkupd before it is copied out, so the answer does not rest
  // only on the copy held in memory.
  int r = 0;
  int32_t* a = appWord(c, r);
  if (a == nullptr) return r;
  qub_stkupd(c.p, a, 1, -1);
  c.putl(*a);
  return 1;
}

// Channels of the card's queue whose host index stands still.
int hung(KeyCall& c) {
  // Walks the stack of block addresses under cbase until a zero entry or the limit of 76 or 48. A
  // channel counts only if it passes every stillness test in turn, which takes about 211 ms of
  // sleeping (1 + 10 + 20 x 10), so the call grows slower with each stalled channel.
  QUBSTRUCT* p = c.p;
  int count = 0;
  const int n = p->isY5 ? 76 : 48;
  for (int i = 0; i < n; ++i) {
    uint32_t b = uint32_t(cardRead(p, (p->cbase | kDmaStack) + uint32_t(i)));
    if (b == 0) break;
    uint32_t ptr = uint32_t(cardRead(p, b + 0x1C));
    int32_t x = cardRead(p, ptr);
    // Two reads back to back drop a busy channel at once, before any sleep is spent on it. The
    // same word is compared again after 1 ms.
    if (x != cardRead(p, ptr)) continue;
    clock().sleep_us(1000);
    if (x != cardRead(p, ptr)) continue;
    clock().sleep_us(10000);
    if (cardRead(p, b + 10) == 0) continue;
    int32_t h = cardRead(p, b + 2);
    if (h != cardRead(p, b + 2)) continue;
    bool moved = false;
    // Up to 20 looks, 10 ms apart, at the index held in h; the first change ends the loop and
    // clears the channel.
    for (int k = 0; k < 20 && !moved; ++k) {
      clock().sleep_us(10000);
      moved = cardRead(p, b + 2) != h;
    }
    if (moved) continue;
    // Blocks are 0x30 apart and channels count from 1, so a block 0x60 past the first is channel
    // 3.
    int ch = int((b - (p->cbase | kBlocks)) / 0x30) + 1;
    std::printf("Channel %d appears hung\n", ch);
    qub_dmadump(p, ch);
    ++count;
  }
  return count;
}

// RF keys read by the side's module; 0 where its family reads none.
int getRf(KeyCall& c) {
  if (moduleGet(c, c.key)) return 1;
  // These two keys hand back a double and the others a 32-bit word, so the zero must be written in
  // the matching type.
  if (c.key == KEY_RFFREQ || c.key == KEY_RFBW) c.putd(0.0);
  else c.putl(0);
  return 1;
}

// A port's gain: a tuner port's own, else the module's where its family
// reads one, else the block's.
int getGain(KeyCall& c) {
  // The module is asked for KEY_MGAIN whichever of the two keys came in. Only KEY_GAIN on a tuner
  // or tuner bank port skips it; KEY_MGAIN on such a port still tries the module first.
  if (!(c.key == KEY_GAIN && (c.type() == PT_TUNER || c.type() == PT_TBANK)) && moduleGet(c, KEY_MGAIN)) return 1;
  c.putl(c.blk[Gain]);
  return 1;
}

// The default is half the block's rate when the sample width is negative, else 0: a rate of
// 100000000 gives 50000000.0. Tuner ports take the width from the card's mbits, read as a signed
// byte, other ports from their own block. An MFREQ flag in the configuration overrides whatever
// default results, including the zero forced by the module's mixer.
double mfreq(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  double def = 0.0;
  if (c.type() == PT_TUNER || c.type() == PT_TBANK) {
    if (int8_t(p->mbits) < 0) def = c.blk[Rate] * 0.5;
  } else if (c.blk[Bits] < 0) {
    def = c.blk[Rate] * 0.5;
  }
  if (hw::module_mixer_at_zero(c.mclass(), c.mrev())) def = 0.0;
  return p->config ? finddblflagdef("MFREQ", p->config, def) : def;
}

// Sets handled to true up front and clears it only in the default case, so the caller must test
// handled before it trusts the returned value.
int getPortKey(KeyCall& c, bool& handled) {
  QUBSTRUCT* p = c.p;
  handled = true;
  const int side = c.side();
  switch (c.key) {
  case KEY_RATE: c.putl(c.blk[Rate]); return 1;
  // The word is a signed fraction of 2^31: 0x40000000 reads as 0.5 and 0x80000000 as -1.0.
  case KEY_FREQ: c.putd(c.blk[Fcyn] * (1.0 / 2147483648.0)); return 1;
  case KEY_DEC: c.putl(c.blk[Dec]); return 1;
  case KEY_GAIN:
  case KEY_MGAIN: return getGain(c);
  case KEY_OVSR: {
    qub_tuner_ovsr(p, 0, 0, 0x1000000);
    // DMAC 1 or 2 picks its entry directly and any other DMAC goes by the port's side. The mask
    // keeps the index at 0 or 1.
    int s = (c.dmac == 1 || c.dmac == 2) ? c.dmac : side;
    c.putl(p->ovsr[(s - 1) & 1]);
    return 1;
  }
  case KEY_FRAME: c.putl(c.blk[Frame]); return 1;
  case KEY_ALG: c.putl(0); return 1;
  case KEY_FEED: c.putl(c.blk[Feed]); return 1;
  case KEY_FLAG:
    // A held zero is taken as not yet known and refreshed first; a nonzero word is returned as it
    // stands. KEY_MCFG follows the same rule, while KEY_TODO refreshes every time.
    if (c.blk[Flags] == 0) qub_stkupd(p, &c.blk[Flags], 1, -1);
    c.putl(c.blk[Flags]);
    return 1;
  case KEY_CHAIN: c.putl(qub_dmachain(p, c.dmac, -1, nullptr, 0, 0)); return 1;
  case KEY_RATIO: c.putd(p->ratio); return 1;
  case KEY_MCFG:
    if (c.blk[Mcfg] == 0) qub_stkupd(p, &c.blk[Mcfg], 1, -1);
    c.putl(c.blk[Mcfg]);
    return 1;
  case KEY_CHAN: c.putl(p->mci); return 1;
  case KEY_PKTLEN: c.putl(p->pktlen); return 1;
  case KEY_DFREQ: c.putd(p->dfreq); return 1;
  case KEY_PRCCLK: c.putl(int32_t(p->prcclk)); return 1;
  case KEY_IOCCLK: c.putl(int32_t(p->iocclk)); return 1;
  case KEY_ICLK:
  case KEY_PCLK: c.putl(int32_t(p->pclk)); return 1;
  case KEY_CCLK: c.putl(int32_t(p->cclk)); return 1;
  case KEY_MCLK: c.putl(calc_port_clock_rate(p, side)); return 1;
  case KEY_TUNCLK: c.putl(p->tclk); return 1;
  case KEY_DRATE: {
    if (!moduleGet(c, KEY_DRATE)) c.putd(double(c.blk[Rate]));
    return 1;
  }
  case KEY_FTTM: c.putl(p->fttm); return 1;
  case KEY_BIT: {
    uint32_t b = p->flags & QUBF_BITMASK;
    // The masked field is compared whole, so 0x30000000 is a case of its own and answers 1, not a
    // mix of its two bits. Any pattern not listed gives 15.
    c.putl(b == 0x10000000u ? 0 : b == 0x30000000u ? 1 : b == 0x20000000u ? 4 : 15);
    return 1;
  }
  case KEY_ATCCALIB: c.putd(p->tccalib); return 1;
  case KEY_NODMA: {
    int v;
    if (c.dmac != 0) {
      v = qor::datapath::nodmaKey(p, c.t.chan);
    } else {
      const char* cfg = p->config ? p->config : "";
      char feed[QUB_FLAGVAL] = {};
      v = findflag("NODMA", cfg) >= 0 ? 1 : 0;
      // Without a DMAC, a NODMA flag or an OPORT naming something other than HOST or THRUCORE
      // gives 1. No OPORT at all leaves 0.
      if (!v && findstrflagn("OPORT", cfg, feed, sizeof feed, 1) > 0)
        v = std::strcmp(feed, "HOST") != 0 && std::strcmp(feed, "THRUCORE") != 0;
    }
    c.putl(v);
    return 1;
  }
  case KEY_TODO:
    qub_stkupd(p, &c.blk[ToDo], 1, -1);
    c.putl(c.blk[ToDo]);
    return 1;
  case KEY_GAP: {
    // Both limits come in one word, the minimum in the low half: 0x00200010 prints min=16 max=32,
    // and the caller receives the word unsplit.
    int32_t v = qub_acmd(p, kCmdIocRead, (c.port() & 1) ? 0x48 : 0x88, 0, 4);
    if (p->verbose) std::printf("PKT GAP min=%d max=%d\n", v & 0xFFFF, (v >> 16) & 0xFFFF);
    c.putl(v);
    return 1;
  }
  case KEY_CSIZE: c.putl(c.blk[Csize] * 4); return 1;
  case KEY_CXFER: c.putl(c.blk[Cxfer] * 4); return 1;
  case KEY_STIME: c.putd(p->stime); return 1;
  case KEY_TEST: c.putl(qub_rpb(p, 1, c.dmac == 2 ? hw::kPmTestReg + 4 : hw::kPmTestReg)); return 1;
  case KEY_NFREQ: c.putd(qub_tuner_freq_(p, c.port(), 0, c.dbl())); return 1;
  case KEY_NDEC: c.putl(qub_tuner_dec(p, c.word(), c.port(), 0)); return 1;
  case KEY_HUNG: c.putl(hung(c)); return 1;
  case KEY_CRC32: {
    uint32_t crc = 0;
    // Only whole words enter the CRC, so 10 bytes cover 2 words. The result overwrites the start
    // of the caller's buffer, which was the input.
    int n = c.bytes / 4;
    if (n > 0 && c.data != nullptr) {
      crc = CRC32words(0, static_cast<const uint32_t*>(c.data), size_t(n));
      c.putl(int32_t(crc));
    } else if (c.data != nullptr && c.bytes > 0) {
      c.putl(0);
    }
    return 1;
  }
  case KEY_SEQERR:
  case KEY_SEQFILL: {
    int reg = iocSide(c.port()) + (c.key == KEY_SEQERR ? 1 : 2);
    int32_t v = qub_acmd(p, kCmdIocRead, reg, 0, 1);
    // Series 5 cards return both bytes in one word: 0x05030000 gives 3 for KEY_SEQERR and 5 for
    // KEY_SEQFILL.
    if (p->isY5) v = int32_t(uint32_t(v) >> (c.key == KEY_SEQERR ? 16 : 24));
    c.putl(v & 0xFF);
    return 1;
  }
  case KEY_PKTHDR: {
    if (!p->isY5) std::printf("Only supported on series 5+ cards\n");
    int32_t hdr[16] = {};
    // Sizes are in bytes. The larger, 64, fills the 16 words of hdr exactly, so a longer header
    // needs a larger array.
    int n = p->pktmode == qor::hw::kPktVrt ? 32 : 64;
    qub_rpm(p, 0, (c.port() & 1) ? 0x4000080 : 0x8000080, hdr, n, 0);
    if (p->verbose) {
      if (p->pktmode == qor::hw::kPktVrt) dump_vrt(p, hdr);
      else dump_sdds(p, hdr);
    }
    c.put(hdr, n);
    return 1;
  }
  case KEY_NRATIO: c.putd(qub_tuner_ratio(p, c.port(), 0x1000000, c.dbl())); return 1;
  case KEY_RFFREQ:
  case KEY_RFGAIN:
  case KEY_RFBW:
  case KEY_RFOPTS:
  case KEY_RFATTN:
  case KEY_RFPWR: return getRf(c);
  case KEY_TCXO: return 1;
  case KEY_MFREQ: c.putd(mfreq(c)); return 1;
  case KEY_NTPOFF: {
    if (!moduleGet(c, KEY_NTPOFF)) c.putd(p->ntpoff);
    return 1;
  }
  case KEY_GPS: moduleGet(c, KEY_GPS); return 1;
  case KEY_SYSMON: return getTemperature(c);
  case KEY_MCORES: {
    const int pm = pmNode(c);
    uint32_t w = core_addr(coreSlot(c));
    int32_t s = qub_rpb(p, pm, int32_t(w + uint32_t(hw::kMcSig)));
    c.putl(isMC(s) ? qub_rpb(p, pm, int32_t(w + uint32_t(hw::kMcChans))) : 0);
    return s;
  }
  case KEY_NFGAIN: c.putl(p->nfgain); return 1;
  default: handled = false; return -1;
  }
}

// Keys answered without the card lock.
bool lockFree(int key) {
  // A key listed here is answered before KeyLock is taken, so its reader may run while another
  // caller holds the lock.
  switch (key) {
  case KEY_STATUS:
  case KEY_DRIVER:
  case KEY_CONFIG:
  case KEY_DETECT:
  case KEY_QALLOC:
  case KEY_STATE:
  case KEY_EYESCAN:
  case KEY_NAME:
  case KEY_BREAK:
  case KEY_ACTIVE: return true;
  default: return false;
  }
}

} // namespace
} // namespace qor::card::keys

extern "C" int qub_getkey(QUBSTRUCT* p, int dmac, int key, void* data, int bytes) {
  using namespace qor::card::keys;
  // The handle is checked before anything else reads through p.
  if (!qor::good_magic(p)) return qub_badmagic(p);
  KeyCall c = KeyCall::of(p, dmac, key, data, bytes);
  if (dmac > QUB_MAXDMAC || resolve(c) < 0) return illegalGet(c);
  bool handled = false;
  // SPEEDS dumps the speeds without the lock, or reads the SPEEDCHAN one with it.
  const int speedChan = key == KEY_SPEEDS && p->config != nullptr ? findintflag("SPEEDCHAN", p->config) : 0;
  const bool speedsFree = key == KEY_SPEEDS && speedChan < 1;
  if (lockFree(key) || speedsFree) {
    if (key == KEY_BREAK) {
      c.putl(p->brk != nullptr ? *p->brk : 0);
      return 1;
    }
    if (key == KEY_ACTIVE) {
      c.putl(qub_active(p, dmac));
      return 1;
    }
    return getCardKey(c, handled);
  }
  KeyLock lock(p);
  if (key == KEY_SPEEDS) {
    c.putl(get_speed(p, speedChan));
    return 1;
  }
  // The register ranges go first. Keys 1-84 then go to getPortKey and the rest to getCardKey, so
  // an application word is reached only when getCardKey leaves its key unhandled.
  if (key >= KEY_CORE || key > 380) return getRegisters(c);
  if (key <= 0) return illegalGet(c);
  int r = key <= 84 ? getPortKey(c, handled) : getCardKey(c, handled);
  if (handled) return r;
  if (key >= 300 && key <= 315) return getApp(c);
  return illegalGet(c);
}
