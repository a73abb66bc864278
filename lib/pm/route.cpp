// Crossbar routes of the processor modules: the route word of a channel from
// its feed word, the card's route-control word, the channel's enable word,
// and the activate or deactivate message to the hosting processor module.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bus/pmbus.h"
#include "hw/blocks.h"
#include "hw/commands.h"
#include "hw/keys_hw.h"
#include "hw/memory.h"
#include "hw/route_hw.h"
#include "pm/pm.h"

namespace hw = qor::hw;

namespace {

// The in and inpm pair names the source, out and outpm the destination, and pm with code the
// channel's own place; pm 0 is the card's main FPGA.
struct FeedFields {
  int pm, code, in, inpm, out, outpm;
};

// The shifts work on the unsigned word, so a feed word with its top bit set brings in zeros and
// not copies of the sign.
FeedFields split(int32_t word) {
  const uint32_t w = uint32_t(word);
  auto f = [w](int shift) { return int((w >> shift) & hw::kFeedField); };
  return {f(hw::kFeedPmShift),   f(hw::kFeedCodeShift), f(hw::kFeedInShift),
          f(hw::kFeedInPmShift), f(hw::kFeedOutShift),  f(hw::kFeedOutPmShift)};
}

bool is_site(int code) { return code == hw::kRcSite1 || code == hw::kRcSite2; }

// Sets bits of the card's route-control word. The read and the write happen
// under the card lock, so that two channels starting at once cannot lose
// each other's bits. Without the lock, or when the card does not answer
// the read, nothing is written.
void set_route_control(QUBSTRUCT* p, uint32_t bits) {
  const int32_t at = int32_t(p->cbase | hw::kRouteControl);
  if (qub_lock(p, 3) < 0) {
    std::printf("Err: route-control word left as it is: card lock not taken\n");
    return;
  }
  // Bits are only ever added here: the old word is read, the new bits are ORed in and the result
  // is written back. The lock is released whether or not the write took place.
  const int32_t w = qub_acmd(p, hw::kCmdRead, at, 0, 0);
  if (uint32_t(w) != hw::kAnswerTimeout) qub_acmd(p, hw::kCmdWrite, at, int32_t(uint32_t(w) | bits), -1);
  qub_lock(p, 4);
}

// The route word of the table rows.
uint32_t route_rows(int type, int code, int in, int out, bool delayline) {
  uint32_t r = 0;
  // The bits of each matching row are collected by OR, so the order of the rows does not matter.
  // Rows marked for delay drop out when a delay line is in use, and the type test splits
  // tuner-bank rows from the rest.
  for (const hw::RouteRow& row : hw::kRouteRows) {
    if (row.delay && delayline) continue;
    if (row.type == hw::RouteType::Tbank && type != hw::kRouteTbank) continue;
    if (row.type == hw::RouteType::NotTbank && type == hw::kRouteTbank) continue;
    // A row that is not unconditional needs two matches: its code against the channel's own, and
    // its other end against the source or the destination, as its side says.
    const bool hit = row.side == hw::RouteSide::Always ||
                     (row.code == code && (row.side == hw::RouteSide::In ? in : out) == row.other);
    if (hit) r |= row.bits;
  }
  return r;
}

// Replaces route bit `from` by the bits `to`.
uint32_t swap_bit(uint32_t r, uint32_t from, uint32_t to) { return (r & from) ? (r & ~from) | to : r; }

} // namespace

// Works from the channel block b and changes b[Enb] in place. A positive activate sets the route
// up and a negative one takes it down; with 0, a processor-module port gets its enable word
// settled and returns 0 before any route message. Other paths return the route word, or the enable
// word where no route is needed.
extern "C" int32_t activatePM(QUBSTRUCT* p, int32_t* b, int activate) {
  using namespace qor::hw;
  if (p == nullptr || b == nullptr) return -1;
  const int delayport = qub_getintflagdef(p, "DELAYPORT", 0);
  const int delayline = qub_getintflagdef(p, "DELAYLINE", 0);
  const int prer2c = qub_getintflagdef(p, "PRER2C", 0);
  const int ctag = qub_getintflagdef(p, "CTAG", 0);
  char iport[QUB_FLAGVAL] = "";
  const bool has_iport = findflag("IPORT", p->config ? p->config : "") >= 0;
  if (has_iport && p->config) findstrflagn("IPORT", p->config, iport, sizeof iport, 1);
  const bool iport_host = !has_iport || std::strcmp(iport, "HOST") == 0;

  // Zero and negative activate both pick the clear register.
  const int32_t reg = activate > 0 ? kPmRouteSet : kPmRouteClear;
  FeedFields f = split(b[Feed]);
  const int dir = b[Dir], type = b[Type];
  uint32_t enb = uint32_t(b[Enb]);

  // An input not fed by a site loses the site bits of its enable word, and so does an output that
  // does not end at one. A dir of 0 keeps both.
  if (dir < 0 && !is_site(f.in)) enb &= kEnbInNoSite;
  if (dir > 0 && !is_site(f.out)) enb &= kEnbOutNoSite;
  b[Enb] = int32_t(enb);
  if (activate == 0 && (p->verbose & QUBV_PROGRESS))
    std::fprintf(stderr, "Activate=%d dir=%d iport=%d:%d cport=%d:%d oport=%d:%d enb=%08x\n", 0, dir, f.inpm, f.in,
                 f.pm, f.code, f.outpm, f.out, enb);

  // Core to core on the card's main FPGA.
  if (f.pm == 0) {
    // The first two cases only raise the control bits and go on to the route table. An output fed
    // by the host needs no route, so it ends here with its enable word.
    if (f.code == kRcCore1 && f.in == kRcCore2) set_route_control(p, kRcwCore1ToCore2);
    else if (f.code == kRcCore2 && f.in == kRcCore1) set_route_control(p, kRcwCore2ToCore1);
    else if (dir > 0 && f.in == kRcHost) return int32_t(enb);
  }

  // DELAYPORT of 1 or more replaces the block's port in the route message; the tuner-bank test
  // further down still reads b[Port].
  int port = delayport >= 1 ? delayport : b[Port];

  // A source on the other processor module: its PM sends the route across.
  if (f.inpm != 0 && f.inpm != f.pm) {
    uint32_t rcw = 0;
    if (f.pm == 2) {
      rcw = kRcwPm1ToPm2;
      enb &= kEnbPm2FromPm1;
    } else if (f.pm == 1) {
      rcw = kRcwPm2ToPm1;
      enb &= kEnbPm1FromPm2;
    }
    // The masked enable word has to be in the block before qub_stkupd is handed its address.
    b[Enb] = int32_t(enb);
    qub_stkupd(p, &b[Enb], 1, 1);
    set_route_control(p, rcw);
    // The other module is told which of its cores to send across; a source that is none of the
    // four cores writes 0.
    const int32_t v = f.in == kRcCore3   ? kXpmCore3
                      : f.in == kRcCore4 ? kXpmCore4
                      : f.in == kRcCore2 ? kXpmCore2
                      : f.in == kRcCore1 ? kXpmCore1
                                         : 0;
    qub_wpb(p, f.inpm, reg, v);
    // From here on the crossing data counts as a site input: an even source code becomes kRcSite1
    // and an odd one the code after it, which is what the route rows are matched against.
    f.in = kRcSite1 + (f.in & 1);
  }

  if (f.pm == 0) {
    if (dir < 0 && f.out == kRcHost) return int32_t(enb);
  } else {
    if (dir > 0 && is_site(f.out)) {
      // A take-down skips this, so control bits raised earlier for the site stay set.
      if (activate >= 0) set_route_control(p, f.pm == 1 ? kRcwPm1ToSite : f.pm == 2 ? kRcwPm2ToSite : 0);
      if (iport_host) {
        const uint32_t base = f.out == kRcSite1 ? kSiteCore1 : kSiteCore2;
        // The signature read at the site decides the set-up: an MC gets one register value, while
        // a plain core has its register zeroed before its on or off word is written.
        if (isMC(qub_rpb(p, 0, int32_t(base | uint32_t(kMcSig))))) {
          qub_wpb(p, 0, int32_t(base | kSiteMcReg), kSiteMcValue);
        } else {
          qub_wpb(p, 0, int32_t(base + kSiteCoreReg), 0);
          qub_wpb(p, 0, int32_t(base), activate > 0 ? kSiteCoreOn : kSiteCoreOff);
        }
      }
    }
    if (ctag > 0) set_route_control(p, kRcwCtag);
    // A core on the main FPGA feeding this module replaces the whole core field of the enable
    // word. Cores 3 and 4 have no value of their own and leave the field zero. The source is then
    // treated as a site, as for a crossing from the other module.
    if (f.inpm == 0 && f.in >= kRcCore1 && f.in <= kRcCore4) {
      const uint32_t v = f.pm == 1 && f.in == kRcCore2   ? kEnbPm1Core2
                         : f.pm == 1 && f.in == kRcCore1 ? kEnbPm1Core1
                         : f.pm == 2 && f.in == kRcCore2 ? kEnbPm2Core2
                         : f.pm == 2 && f.in == kRcCore1 ? kEnbPm2Core1
                                                         : 0;
      enb = (enb & ~kEnbCoreField) | v;
      b[Enb] = int32_t(enb);
      f.in = kRcSite1 + (f.in & 1);
    }
    if (activate == 0) return 0;
  }

  // This must follow the rewrites of f.in above, since the rows are matched against the adjusted
  // source.
  uint32_t route = route_rows(type, f.code, f.in, f.out, delayline != 0);

  if (type == kRouteTbank) {
    // The last digit picks the sub-port, so ports 13 and 23 both test as 3 whatever their module.
    const bool third = b[Port] % 10 == kTbankThirdPort;
    if (p->tkind == 4) {
      if (f.in != kRcSite2) {
        if (f.in == kRcSite1 && p->fttm < kTbankModeWide && third) route |= kRouteTbSite1;
      } else if (p->fttm < kTbankModeWide) {
        if (third) route |= kRouteTbSite2;
      } else {
        // In the wide modes a site 2 source uses the alternative bit in place of the normal one,
        // whichever sub-port it is.
        route = (route & ~kRouteTbSite2) | kRouteTbAlt;
      }
    } else {
      if (f.in == kRcSite1 && third) route |= kRouteTbSite1;
      if (f.in == kRcSite2 && third) route |= kRouteTbSite2;
    }
  } else {
    if (f.code == kRcCore4 && f.out == kRcSite1) std::printf("Route TB2HA not supported\n");
    if (f.code == kRcCore3 && f.out == kRcSite2) std::printf("Route TA2HB not supported\n");
  }

  // On the main FPGA the route word is itself the enable word, and no message is sent for it.
  if (f.pm == 0) {
    b[Enb] = int32_t(route);
    if (prer2c == 0) return int32_t(route);
  }

  if (prer2c != 0) {
    bool wrote = false;
    // The core is switched through its key, addressed by the negated port: on module 2 the two
    // groups go to -21 and -22.
    if (route & kRouteCore3Group) {
      qub_setkeyl(p, -(10 * f.pm + 1), KEY_CORE, 1);
      wrote = true;
    }
    if (route & kRouteCore4Group) {
      qub_setkeyl(p, -(10 * f.pm + 2), KEY_CORE, 1);
      wrote = true;
    }
    if (wrote) {
      // Bits 12 and 15 move only when a core key was written; bits 14 and 13 move whenever PRER2C
      // is set.
      route = swap_bit(route, kRouteBit12, kRouteBit12As);
      route = swap_bit(route, kRouteBit15, kRouteBit15As);
    }
    route = swap_bit(route, kRouteBit14, kRouteBit14As);
    route = swap_bit(route, kRouteBit13, kRouteBit13As);
    if (f.pm == 0) return int32_t(route);
  }

  // The message wants a port number local to the module: core port 21 on module 2 becomes 1. Tuner
  // ports reduce to their parity, so 5 gives 1 and 6 gives 2.
  if ((type == kRouteCore || type == kRouteMcore) && port >= 11) port -= 10 * f.pm;
  else if (type == kRouteTbank && port > 10) port -= 10 * f.pm;
  else if (type == kRouteTuner) port = 2 - (port & 1);

  // A block with Master of 1 or more gets its route word returned but sends no message.
  if (b[Master] < 1) {
    // Without a delay line the words are the route and two zeros. With one, a bit chosen by the
    // source is added to the route, the second word packs source and code, and the third carries
    // the flag's value.
    int32_t words[kRouteWords] = {int32_t(delayline != 0 ? route | 1u << (f.in + kRouteDelayBit) : route),
                                  delayline != 0 ? int32_t(uint32_t(f.in) << kRouteDelaySrcShift |
                                                           uint32_t(f.code) << kRouteDelayCodeShift | kRouteDelayLow)
                                                 : 0,
                                  delayline};
    if (p->verbose & QUBV_PROGRESS)
      std::fprintf(stderr, "Activate=%d Port=%d Type=%d Enb=%08x Route=%08x on Processor=%d\n", activate, port, type,
                   unsigned(b[Enb]), route, f.pm);
    qub_msg(p, kRouteNodeBase + f.pm, activate > 0 ? kMsgRouteOn : kMsgRouteOff,
            int32_t(uint32_t(type) << kRouteAddrTypeShift | uint32_t(port)), words, int(sizeof words), 0, -1);
  }
  return int32_t(route);
}
