// Bringing the card's QSFP ports up: each port's engine channel reset and
// given its own address, then started after the engine code is loaded.
#include <cstdio>
#include <initializer_list>

#include "net/net.h"
#include "net/qsfp/qsfp.h"

namespace {

constexpr int32_t kPortControl = 0x508000; // | c << 12
constexpr int32_t kPortRegs = 0x508102;    // | c << 12, receive registers
constexpr int32_t kBlocks = 0x500000;      // | c << 12, channel control word
constexpr int32_t kSysReg = 0x510000;
constexpr int32_t kCleared = 0x52000C;
constexpr int32_t kReset = 0x800000;

uint32_t own_address(QUBSTRUCT* p, int isfp) {
  char v[QUB_FLAGVAL];
  if (p->config == nullptr || findstrflagxn("IPADDRx", p->config, v, sizeof v, 1, isfp) <= 0) return 0xFFFFFFFFu;
  return parseIPaddr(v);
}

} // namespace

extern "C" int qub_ifup_qsfp(QUBSTRUCT* p, int n, int up) {
  for (int isfp = p->siop + 1; isfp <= p->siop + n; ++isfp) {
    const int m = isfp2pm(p, isfp);
    const int c = isfp2chn(p, isfp);
    // A port whose processor module is absent has no engine to set up.
    if (m > 0 && m > p->npm) continue;
    const bool loop = m == 1 && p->config != nullptr && findintflagdef("NIOLOOP", p->config, 0) > 0;
    const int32_t flags = loop ? 14 : 0;
    const uint32_t myip = own_address(p, isfp);
    if (c == 0) {
      qub_wpb(p, m, kSysReg, p->config != nullptr ? findintflagdef("RXRAWBITS", p->config, 0) : 0);
      qub_wpb(p, m, kCleared, 0);
    }
    const int32_t ctl = kPortControl | c << 12;
    const int32_t r = kPortRegs | c << 12;
    if (up == 0) {
      qub_wpb(p, m, ctl, kReset);
      qub_wpb(p, m, r + 0, loop ? 1 : 0);
      qub_wpb(p, m, r + 4, int32_t(myip));
      qub_wpb(p, m, r + 8, -1);
      qub_wpb(p, m, r + 12, -1);
      qub_wpb(p, m, r + 16, flags);
      for (int off : {20, 24, 28, 52}) qub_wpb(p, m, r + off, 0);
      qub_wpb(p, m, ctl, 0);
    } else {
      qub_wpb(p, m, ctl, 1);
      qub_wpb(p, m, kBlocks | c << 12, loop ? 3 : 0);
      if (p->verbose & QUBV_PROGRESS)
        std::printf("QSFP ifup=%d isfp=%d dn=%d pm=%d ichn=%d myip=%08x flgs=%04x\n", up, isfp, p->devno, m, c, myip,
                    unsigned(flags));
    }
  }
  return n;
}
