// The pieces of a port set-up that sit in the data path: the channel
// block's record of a port, the QDR selection, and the STREAM ports' plain
// channel (qub_sport_). The port dispatcher (qub_ioport) is the channel
// layer's; link ports are the processor modules' (crossbar links), network
// stream ports the network layer's.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/pmident.h"
#include "datapath/dmacard.h"
#include "datapath/dmaflow.h"
#include "datapath/portblock.h"
#include "device/handle.h"
#include "hw/commands.h"
#include "hw/ioc.h"

namespace hw = qor::hw;

namespace qor::datapath {

int nodmaKey(QUBSTRUCT* p, int ch) {
  const int32_t* b = p->dmac[ch - 1];
  const char* cfg = p->config ? p->config : "";
  if (b[Dir] == 0 || findflag("NODMA", cfg) >= 0) return 1;
  char feed[QUB_FLAGVAL] = {};
  const char* name = b[Dir] > 0 ? "IPORT" : "OPORT";
  if (findstrflagn(name, cfg, feed, sizeof feed, 1) > 0 && std::strcmp(feed, "HOST") != 0 &&
      std::strcmp(feed, "THRUCORE") != 0)
    return 1;
  return 0;
}

int32_t fcyn_word(double fcny) {
  double v = std::nearbyint((fcny + 2.0) * 2147483648.0);
  if (!std::isfinite(v)) return 0;
  // Keep the low 32 bits of the rounded value.
  double m = std::fmod(v, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return int32_t(uint32_t(m));
}

int out_of_range(const QUBSTRUCT* p, int ch) {
  std::printf("DMA channel %d out of range [1-%d]\n", ch, channels(p));
  return -1;
}

const char* port_config(const QUBSTRUCT* p) { return p->config ? p->config : ""; }

// Records the port's parameters in the channel block and its Slave chain.
void fill_block(QUBSTRUCT* p, int chan, int ptype, int pindex, int bits, int rate, double fcny, int dec, int gain) {
  int32_t* b = block(p, chan);
  if (qor::datapath::nodmaKey(p, chan) > 1) b[blk::Mcfg] &= ~hw::kCfgResources;
  b[blk::Type] = ptype;
  if (b[blk::Port] == 0) b[blk::Port] = pindex;
  b[blk::Bits] = bits;
  b[blk::Rate] = rate;
  b[blk::Dec] = dec;
  b[blk::Gain] = gain;
  b[blk::Fcyn] = fcyn_word(fcny);
  // The Slave chain takes the same Type and Port; a chain never holds more
  // channels than the card has, which also stops a looped chain.
  int s = b[blk::Slave];
  for (int n = 0; channel_ok(p, s) && s != chan && n < channels(p); ++n) {
    int32_t* sb = block(p, s);
    sb[blk::Type] = ptype;
    sb[blk::Port] = b[blk::Port];
    if (ptype == PT_MODULE) sb[blk::Master] = chan;
    s = sb[blk::Slave];
  }
  if (ptype == PT_MODULE && channel_ok(p, b[blk::Slave])) b[blk::Master] = -1;
}

void select_qdr(QUBSTRUCT* p, int flags) {
  if (!(flags & kReinit) && p->qdrx > 0) {
    if (getIOCsig(p, 0x400) > 0) p->qdrx = 0;
    else if (getIOCsig(p, 0x201) > 0) p->qdrx = 2;
    else if (getIOCsig(p, 0x202) > 0) p->qdrx = 1;
    if ((p->flags & QUBF_LSBX) && p->qdrx > 0) {
      std::printf("Turning off QDRX=%d for LSBX flag operation.\n", p->qdrx);
      p->qdrx = 0;
    }
  }
}

} // namespace qor::datapath

using namespace qor::datapath;

extern "C" int qub_sport_(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int bits2, int rate, int flags) {
  (void)dmac, (void)bits, (void)bits2, (void)rate;
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (flags & kReinit) return 0;
  int chan = port + 12;
  if (port < 1 || !channel_ok(p, chan)) return out_of_range(p, chan);
  int32_t* b = block(p, chan);
  b[blk::Dir] = dir;
  b[blk::Reg] = b[blk::Enb] = b[blk::Enbx] = 0;
  b[blk::Mcfg] = (port & 1) ? 0x18000001 : 0x28000001;
  b[blk::Port] = port;
  b[blk::Flags] = flags;
  return chan;
}
