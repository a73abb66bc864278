// Live updates of running VITA-49 streams: a context field rewritten in the
// context packet template after a key changed it, and the start time stamp
// loaded into each stream header of a DMA channel.
#include <cmath>
#include <cstdio>

#include "hw/pktmodes.h"
#include "net/net.h"
#include "net/qsfp/engine.h"
#include "net/qsfp/qsfp.h"

namespace {

using qor::net::qsfp::kBlocks;
using qor::net::qsfp::swap;

// Seconds from 1950 to 1970 (7305 days of 86400 s); subtracting them turns a count from 1950 into
// Unix time.
constexpr double kEpoch1950 = 631152000.0;
constexpr uint64_t kPicoPerSecond = 1000000000000ull;

} // namespace

extern "C" {

// Returns 0 on every path, so a caller cannot tell an update from a key, channel or field that was
// passed over. Rate and RF frequency are scaled by 1e6 before encoding; gain and temperature go in
// as given.
int qub_update_vctx(QUBSTRUCT* p, int dmac, int key, double value) {
  if (p == nullptr || dmac < 1 || dmac > 16) return 0;
  // Packed as instance in bits 0-3, channel in bits 4-7 and port module in bits 12-15; zero means
  // there is nothing to update.
  const uint16_t half = p->niohalf[dmac - 1];
  if (half == 0 || p->vctxi == 0) return 0;
  int field = 0;
  double v = value;
  switch (key) {
  case KEY_RATE:
    field = 10;
    v = value * 1e6;
    break;
  case KEY_GAIN:
  case KEY_RFGAIN:
  case KEY_MGAIN: field = 8; break;
  case KEY_RFFREQ:
    field = 4;
    v = value * 1e6;
    break;
  case KEY_TEMP: field = 13; break;
  default: return 0;
  }
  // Converting a double beyond the int64 range is undefined, so NaN, infinities and values near
  // 2^63 stop here.
  if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return 0;
  const uint32_t x = p->vctx;
  uint32_t words[2] = {};
  const int n = vctx_field(x, field, words, int64_t(v));
  if (n == 0) return 0;
  const int inst = half & 0xF, c = half >> 4 & 0xF, m = half >> 12 & 0xF;
  // Fields start 5 words into the context template, or 3 when bit 23 of the context word drops the
  // two class words; the words of lower-numbered fields come on top. With bits 2, 3 and 10 set and
  // bit 23 clear, the rate lies at vctxi + 5 + 4.
  const int at = p->vctxi + vctx_field_offset(x, field) + ((x >> 23 & 1) ? 3 : 5);
  for (int i = 0; i < n && at + i < kCBlockWords; ++i)
    qub_wpb(p, m, int32_t(uint32_t(at + i) << 2) | inst << 10 | c << 12 | kBlocks, int32_t(swap(words[i])));
  // The kick must follow the field writes, so that the packet it starts carries the new value.
  if (x & 1) {
    const int32_t iadr = kBlocks | 1 | c << 12;
    if (p->verbose & QUBV_DETAIL) std::printf("Kicking off a context packet for key=%d at iadr=%08x\n", key, iadr);
    qub_wpb(p, m, iadr, 33);
  }
  return 0;
}

int qub_tcupx_qsfp(QUBSTRUCT* p, int dmac, int32_t time, double fraction) {
  if (dmac < 1 || dmac > QUB_MAXDMAC) return 0;
  if (!std::isfinite(fraction) || fraction < 0 || fraction > 1) {
    std::printf("Err: time stamp fraction=%f is not 0-1 on dmac=%d\n", fraction, dmac);
    return -1;
  }
  const uint32_t route = p->nioroute[dmac - 1];
  const int pkty = qor::hw::packet_mode_of_nibble(route >> 16 & 0xF), nmux = int(route >> 24 & 0xF);
  if ((route & 0xF) == 0 || !qor::hw::packet_mode(pkty).vita) return 0;
  // The fraction is rounded to ticks of 250 ps: 0.5 gives 2000000000 ticks, or 500000000000 ps.
  // Even a fraction of 1 gives 4e9 ticks, which still fits 32 bits.
  uint64_t t = uint64_t(uint32_t(fraction * 4e9 + 0.5)) * 250u;
  // The seconds since 1950 come as an unsigned word (past 2^31 since 2018).
  uint32_t s = uint32_t(time) - uint32_t(kEpoch1950);
  // Word position of the time stamp, left in the handle by PKT_cblock, which must therefore have
  // built the block first.
  const int h = p->vctxh;
  const int streams = p->nioc > 1 ? p->nioc : 1;
  for (int i = 0; i < streams && i < int(sizeof p->niostream); ++i) {
    // With several streams, each niostream byte holds the port in its high nibble and the instance
    // in its low one; a single stream takes both from the route word.
    const int port = p->nioc > 1 ? p->niostream[i] >> 4 : int(route & 0xF);
    const int inst = p->nioc > 1 ? p->niostream[i] & 0xF : int(route >> 8 & 0xF);
    for (int j = 0; j < nmux; ++j) {
      const int isfp = port + j;
      if (isfp > p->siop && isfp <= p->siop + p->niop && h > 0 && h + 2 < kCBlockWords) {
        const int m = isfp2pm(p, isfp), c = isfp2chn(p, isfp);
        const uint32_t words[3] = {s, uint32_t(t >> 32), uint32_t(t)};
        for (int k = 0; k < 3; ++k)
          qub_wpb(p, m, kBlocks | c << 12 | inst << 10 | 4 * (h + k), int32_t(swap(words[k])));
      }
      // Each stream starts one packet time after the one before, and the step is taken even for a
      // port skipped above, so the later ones keep their place. With qsfpcb = 1000, 999999999500
      // ps becomes 500 ps of the next second.
      t += p->qsfpcb;
      if (t >= kPicoPerSecond) {
        t -= kPicoPerSecond;
        s += 1;
      }
    }
  }
  return 0;
}

} // extern "C"
