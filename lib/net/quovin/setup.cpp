// The 10 GbE SDDS module's stream set-up of a port: PHY and clocks, port
// sharing, the receive mode or the transmit templates, and the port's
// settings on module port 2 for the enable to apply.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bus/modreg.h"
#include "net/access.h"
#include "net/nio/ipaddr.h"
#include "net/quovin/quovin.h"
#include "net/quovin/regs.h"
#include "net/sdds/header.h"
#include "net/sdds/sdds.h"
#include "net/sdds/words.h"

namespace qor::net {
namespace {

using namespace quovin;

void wr(QUBSTRUCT* p, int port, int32_t reg, uint32_t v) { mwr(p, port, reg, v); }
uint32_t rd(QUBSTRUCT* p, int port, int32_t reg) { return mrd(p, port, reg); }
bool has(const QUBSTRUCT* p, const char* name) { return has_flag(p, name); }
int val(const QUBSTRUCT* p, const char* name, int def) { return int_flag(p, name, def); }

// The set-up, receive and transmit gather these words and write them to module port 2 as the last
// step. Word 3 is absent because the set-up reads the other port's but writes none.
struct Words {
  uint32_t w0 = 1, w1 = 3, w2 = 0, w4 = 1;
};

// The IPv4 header into both banks: word k to 0x80200 + 7 + k and
// 0x90200 + 9 + k.
void header(QUBSTRUCT* p, int port, int length, uint32_t a, uint32_t d) {
  const moduleHeaderTemplate h = ipv4_header(length, 0, 64, 17, a, d);
  // The tagged bank holds the same header two words later, leaving room for the four-byte VLAN tag
  // in front of it.
  for (int k = 0; k < 10; ++k) {
    wr(p, port, kUntagged + 0x200 + 7 + k, h.w[size_t(k)]);
    wr(p, port, kTagged + 0x200 + 9 + k, h.w[size_t(k)]);
  }
}

// The receive mode word and the geometry registers by the first flag
// present; false for a failure (message printed).
bool receive(QUBSTRUCT* p, int port, int rev, int rate, int bits, int tgports, int hs, int ps, bool big, Words& w,
             uint32_t a, int v) {
  w.w2 |= (tgports == 1 || tgports == 2) ? 4u : 0x0Cu;
  if (has(p, "RXCHALIGN")) w.w0 |= 8;
  if (has(p, "ENPFRAME")) w.w0 |= 0x10;
  uint32_t r = (rev > 1 && !has(p, "RXNOMEMBUF")) ? 0x2000u : 0u;
  const bool strict = !has(p, "RXSTRICTOFF");
  // All three values go to one register address, so their order is what tells them apart.
  auto geom = [&](uint32_t x, uint32_t y, uint32_t z) {
    wr(p, port, kRxGeom, x);
    wr(p, port, kRxGeom, y);
    wr(p, port, kRxGeom, z);
  };
  // Stays true for the modes that take the optional bits after the chain; a branch that settles
  // those bits itself clears it.
  bool tail = true;
  // The first flag found in this order wins: RXRAWBITS overrides every later mode flag that is
  // also present.
  if (has(p, "RXRAWBITS")) {
    r |= 1;
    // Takes back the bit that ENPFRAME may have set above.
    w.w0 &= ~0x10u;
  } else if (has(p, "RXRAWDATA")) {
    const bool user = has(p, "RXUSERHDR");
    r |= user ? 0x802u : 2u;
    wr(p, port, kRxRaw, 0);
    w.w0 &= ~0x10u;
    if (user) {
      const uint32_t u = uint32_t(val(p, "RXUSERHDR", 0));
      wr(p, port, kRxUser, u);
      wr(p, port, kRxUser, u >> 16);
    }
  } else if (has(p, "RXPKTDATA")) {
    geom(0, uint32_t(ps + 48), uint32_t(ps + 44));
    r |= 0x1000;
    w.w0 &= ~0x10u;
  } else if (has(p, "RXUDPPKT") || has(p, "RXRAWUDP")) {
    geom(4, uint32_t(ps + 14), uint32_t(ps + 10));
    r |= strict ? 0x4010u : 0x4000u;
    if (has(p, "RXQORSDDS")) {
      r += 8;
      tail = has(p, "RXPKTSDDS");
    }
  } else if (has(p, "RXRAWPKTSDDS")) {
    geom(0, uint32_t(ps + 48), uint32_t(ps + 44));
    r |= strict ? 0x8010u : 0x8000u;
  } else if (has(p, "RXRAWSDDS") || has(p, "RXUDPDATA")) {
    geom(5, uint32_t(ps + 6), uint32_t(ps + 2));
    r |= strict ? 0x14u : 4u;
  } else if (has(p, "RXSDDSDATA")) {
    // With the default 56-byte header and 1080-byte packet this writes 12, 1030 and 1026; with 32
    // and 2080 it writes 9, 2054 and 2050.
    geom(uint32_t(hs / 8 + 5), uint32_t(ps - hs + 6), uint32_t(ps - hs + 2));
    r |= strict ? 0x30u : 0x20u;
  } else if (has(p, "RXPKTSDDS")) {
    r |= 8;
  } else {
    geom(5, uint32_t(ps + 6), uint32_t(ps + 2));
    r |= has(p, "RXNOSEQFILL") ? 0x18u : 0x418u;
    // These two bits are opt-in here, while the tail below sets them unless a REMOVE flag is
    // present. That is why this branch clears tail.
    if (has(p, "RXALLOWPRYPKT")) r += 0x80;
    if (has(p, "RXALLOWNSPKT")) r += 0x40;
    if (strict) {
      wr(p, port, kJoin, a & 0xFFFF);
      wr(p, port, kJoin, a >> 16);
      if (v == -1) {
        for (size_t i = 0; i < sdds::kGeneralProgram.size(); ++i)
          wr(p, port, (kUntagged | 0x100) | int32_t(sdds::kProgramFirst + i), sdds::kGeneralProgram[i]);
      } else {
        for (size_t i = 0; i < sdds::kGeneralProgramVlan.size(); ++i)
          wr(p, port, (kTagged | 0x100) | int32_t(sdds::kProgramFirstVlan + i), sdds::kGeneralProgramVlan[i]);
      }
    } else {
      // The value chosen above already includes bit 4, so RXSTRICTOFF has to clear it again.
      r &= ~0x10u;
    }
    tail = false;
  }
  if (tail) {
    if (has(p, "RXSEQFILL")) r |= 0x400;
    if (!has(p, "RXREMOVEPRYPKT")) r |= 0x80;
    if (!has(p, "RXREMOVENSPKT")) r |= 0x40;
    if (has(p, "RXSTRICTON")) r |= 0x10;
  }
  // The group to join on this port.
  const char *j1 = port == 1 ? "IPCONN1" : "IPCONN2", *j2 = port == 1 ? "JOIN1" : "JOIN2";
  // A flag naming this port takes precedence; the unnumbered pair is the fallback. With neither
  // present no group is joined.
  if (!has(p, j1) && !has(p, j2)) j1 = "IPCONN", j2 = "JOIN";
  if (has(p, j1) || has(p, j2)) sdds_join_leave_group(p, port, 1, convert_ip_addr2(j1, j2, p->config), 0);
  if (big) {
    // The large packet format fixes these three bits, whatever the flags chose before.
    r &= ~0x400u;
    r |= 0xC0;
  }
  wr(p, port, kRxMode, r);
  // Test output.
  uint32_t gap = 0x3AA, burst = 1;
  if (has(p, "TXTESTOUT")) {
    // The gap divides by the data rate in MB/s.
    const int64_t bps = int64_t(rate) * (bits == 16 ? 2 : 1);
    // Below 1 MB/s the whole-megabyte rate would be 0 and the divisions below would fail. Revision
    // 1 is exempt because its rate is raised to 150 MB/s instead.
    if (bps < 1000000 && rev != 1) {
      std::printf("ERR: Tx Test Data Rate %lld Bytes Per Second Below 1 MB/s\n", static_cast<long long>(bps));
      return false;
    }
    if (rev == 1) {
      int64_t rr = bps;
      if (rr < 150000000) {
        std::printf("WARN: Lowest Tx Test Data Rate 150MBytes Per Second\n");
        std::printf("WARN: Setting Tx Test Data Rate To 150MB Per Second\n");
        rr = 150000000;
      }
      // At the 150 MB/s floor: 1280000 / 150 = 8533, less 1136 is 7397, and an eighth of that
      // gives a gap of 924, which fits the ten bits below bit 18.
      gap = uint32_t((1280000 / (rr / 1000000) - 1136) / 8);
    } else {
      int n = val(p, "TXTPKTCNT", 1);
      if (n < 1) n = 1;
      if (n > 256) {
        std::printf("Requested Pkt Burst = %d Maximum Pkt Burst = 255\n", n);
        return false;
      }
      const int64_t m = bps / 1000000;
      // One packet at 400 MB/s gives (1280000 - 460800) / 400 = 2048, stored as 2048 >> 3 = 256.
      // At 100 MB/s it gives 11648, which is past 0x1FFF and so is stored as 11648 >> 10 = 11 with
      // bit 30 set.
      const int64_t un = (int64_t(n) * 1280000 - int64_t(n) * m * 1152) / m;
      const uint32_t u = uint32_t(un);
      if (u < 0x2000) {
        gap = u >> 3;
      } else {
        gap = u >> 10;
        w.w2 |= 0x40000000u;
        // Above this value even the coarse unit of 1024 would overflow the ten-bit gap.
        if (u > 0xFFFFF) {
          std::printf("Rate = %d Not Possible\n", int(m));
          std::printf("Lowest Rate Possible = %d MBytes/Sec For Pkts %d\n", n * 1280000 / (n * 1152 + 0x100000), n);
          return false;
        }
      }
      burst = uint32_t(n);
    }
    w.w2 |= 0x40;
  }
  // The gap occupies bits 8-17 and the burst, stored less one, bits 22-29. Without TXTESTOUT the
  // defaults 0x3AA and 1 are written.
  w.w2 = gap << 8 | w.w2 | (burst - 1) << 22;
  if (has(p, "TXTESTENOVR")) w.w2 |= 0x100000;
  return true;
}

// The transmit templates of port q; false for a failure (message printed).
bool transmit(QUBSTRUCT* p, int q, int rev, int bits, int ps, bool big, uint32_t a, int v, Words& w) {
  const uint32_t h = rev == 1 ? 0x7F : 0x7A;
  if (sdds_vlan_refused(p, v)) return false;
  wr(p, q, kRxMode, 2);
  char name[16];
  const char* flag = raw_dest_flag(p, q, name);
  if (flag == nullptr) return false;
  const uint32_t d = convert_ip_addr(flag, p->config);
  // A port of 0 leaves the destination port word as it is. The swap puts the port's high byte
  // first on the wire.
  if (const int udp = convert_ip_port(flag, p->config); udp != 0) {
    wr(p, q, kUntagged + 0x212, swap16(uint32_t(udp)));
    wr(p, q, kTagged + 0x214, swap16(uint32_t(udp)));
  }
  // The total length is the 1080 or 2080 byte payload plus 20 bytes of IPv4 and 8 of UDP header.
  // TXRAWUDP rewrites the header below with its own length.
  header(p, q, big ? 2108 : 1108, a, d);
  if (is_multicast(d)) {
    for (int32_t b : {kUntagged, kTagged}) {
      wr(p, q, b + 0x200, 0x0001);
      wr(p, q, b + 0x201, 0x5E | ((d >> 8) & 0x7F) << 8);
      wr(p, q, b + 0x202, d >> 16);
    }
  } else {
    char mac[32];
    std::snprintf(name, sizeof name, "TXDESTMAC%d", q);
    uint8_t b[6];
    // Without a TXDESTMAC flag for this port the unicast destination MAC words are not written
    // here; a malformed one ends the set-up.
    if (p->config != nullptr && findstrflagn(name, p->config, mac, sizeof mac, 0) > 0) {
      if (!qor::net::parse_mac(mac, b)) {
        std::printf("Err: %s=%s is not a MAC address xx:xx:xx:xx:xx:xx\n", name, mac);
        return false;
      }
      for (int32_t base : {kUntagged, kTagged})
        for (int i = 0; i < 3; ++i) wr(p, q, base + 0x200 + i, uint32_t(b[2 * i]) | uint32_t(b[2 * i + 1]) << 8);
    }
  }
  // A tagged port adds two to the header code, matching the two-word shift of the tagged bank.
  const uint32_t vt = v == -1 ? 0 : 2;
  uint32_t l = 0;
  auto prog = [&](uint32_t third) {
    for (int32_t base : {kUntagged, kTagged}) {
      wr(p, q, base + 0x102, 0xE500);
      wr(p, q, base + 0x103, 0xF600);
      wr(p, q, base + 0x104, third);
      wr(p, q, base + 0x105, 0xF0FF);
    }
  };
  if (has(p, "TXRAWDATA")) {
    w.w0 |= 0x20;
    prog(h + 7);
    l = vt + 0x15;
  } else if (has(p, "TXRAWUDP")) {
    w.w0 |= 0x100;
    prog(h + 8);
    const int given = val(p, "TXRAWUDP", 0);
    // A TXRAWUDP value below 2 counts as a bare flag and keeps the packet size already chosen.
    const int s = given >= 2 ? given : ps;
    // The IPv4 total length (s + 28) must fit its 16 bits.
    if (s % 8 != 0 || s + 28 > 0xFFFF) {
      std::printf("Err: UDP Packet Size Must Be a Multiple of * Bytes, Size = %d Invalid\n", s);
      return false;
    }
    wr(p, q, kUdpLen, uint32_t(s + 8) / 2);
    header(p, q, s + 28, a, d);
    l = vt + 0x11;
    if (has(p, "TXUDPCHKSUM")) {
      l |= 0x400;
      wr(p, q, kUdpSum, uint32_t(s + 8) / 2);
      // Sums the UDP pseudo-header: both addresses, the protocol and the UDP length. The addresses
      // already hold their first octet in the low byte, so the protocol and length are swapped to
      // match. The folded sum is written without the final complement.
      uint64_t sum = (a & 0xFFFF) + (a >> 16) + (d & 0xFFFF) + (d >> 16) + swap16(17) + swap16(uint32_t(s + 8));
      while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
      wr(p, q, kUdpSum, uint32_t(sum));
    }
  } else {
    wr(p, q, kUntagged + 0x102, 0xC500);
    wr(p, q, kUntagged + 0x103, 0xF600);
    wr(p, q, kUntagged + 0x104, h);
    wr(p, q, kUntagged + 0x105, 0xF0FF);
    wr(p, q, kTagged + 0x102, 0xE500);
    wr(p, q, kTagged + 0x103, 0xF600);
    wr(p, q, kTagged + 0x104, h);
    wr(p, q, kTagged + 0x105, 0xF0FF);
    const bool bigend = has(p, "BIGEND");
    // The low byte is the SDDS format byte and the high byte the bits per sample, so 0x1082 below
    // goes out as 0x82, then 16.
    uint32_t format = uint32_t(bits) << 8 | 0x80;
    if (big) {
      l = vt + 0x25;
    } else if (bits == 16) {
      format = 0x1082;
      l = (bigend ? 0x2C0u : 0xC0u) | (vt + 0x31);
    } else if (bits == 8) {
      format = 0x0881;
      l = 0x80 | (vt + 0x31);
    } else if (bits == 4) {
      format = 0x0480;
      l = (bigend ? 0x40u : 0x140u) | (vt + 0x31);
    } else {
      l = uint32_t(bits / 4) << 6 | (vt + 0x31);
    }
    wr(p, q, kUntagged + 0x215, format);
    wr(p, q, kTagged + 0x217, format);
    if (has(p, "TXTESTOUT")) w.w2 |= 0x40000;
  }
  wr(p, q, kHdrCode, l);
  wr(p, q, kHdrTag, v == -1 ? 0 : 1);
  return true;
}

} // namespace
} // namespace qor::net

using namespace qor::net;
using namespace qor::net::quovin;

extern "C" {

// Returns mode 0, 1 or 3, or -1 after a failure. The port's settings words are written last, so a
// failure leaves them unchanged, though module registers may already have been written.
int qub_setup_tgsdds(QUBSTRUCT* p, int port, int dir, int rate, int bits, int tgports) {
  const int rev = p->mrev[port == 2 ? 1 : 0];
  const int abits = bits < 0 ? -bits : bits;
  if (rd(p, 2, kPhyReady) == 0) {
    if (qub_initAMCC_tgsdds(p) < 0) return -1;
    // Marked after a successful load, so a failed one is tried again at the next set-up.
    wr(p, 2, kPhyReady, kPhyLoaded);
  }
  const bool big = rev > 1 && (rd(p, port, kVersion) >> 16) == 0x000B;
  int hs = big ? 32 : 56, ps = big ? 2080 : 1080;
  if (const int v = val(p, "RXUDPHDRSZ", 0); v > 0) hs = v;
  if (const int v = val(p, "RXUDPPKTSZ", 0); v > 0) ps = v;
  // The header must leave room in the packet.
  if (hs >= ps) {
    std::printf("Err: RXUDPHDRSZ=%d Must Be Below RXUDPPKTSZ=%d\n", hs, ps);
    return -1;
  }
  // The 28 bytes are the IPv4 and UDP headers; the default 1080 gives 1108.
  wr(p, port, kPayload, uint32_t(ps + 28));
  const int other = port == 2 ? 1 : 2;
  // Bit 1 of word 2 is set by the TGPORTS 0 and 3 set-ups but not by 1 and 2, so two ports set up
  // with 1 or 2 do not block each other.
  if ((rd(p, 2, setting(other, 2)) & 2) && rd(p, 2, setting(other, 3)) != 0) {
    std::printf("Err: Port/Module %d Already In Use By Module %d Data Transfer\n", port, other);
    std::printf("Err: Stop Port %d Use And Re-Start Module %d Data Transfer\n", other, port == 2 ? 2 : 0);
    return -1;
  }
  uint32_t a = 0;
  int v = -1;
  init_addrvlan_regs(p, port, &a, &v);
  Words w;
  w.w2 = rd(p, 2, setting(port, 2));
  int mode = 0;
  bool clocks = true;
  if (tgports == 1 || tgports == 2) {
    w.w0 = 2, w.w1 = 1, w.w2 = 1;
    mode = 1;
  } else if (tgports == 3) {
    w.w0 = uint32_t(abits / 8) << 6 | 4, w.w2 = 3;
    if (port == 2) {
      std::printf("Err: Flag TGPORTS=3 Only Valid For Module Port 1 -Not Module Port 2\n");
      return -1;
    }
    mode = 3;
    if (rev > 1) {
      if (qub_setup_tgsdds_clks(p, port, dir, rate / 2, bits) < 0) return -1;
      wr(p, port, kClkEn, 1);
      // The half-rate clocks just set must not be replaced by the full-rate set-up below.
      clocks = false;
      if (dir < 1) w.w2 = 3 | 0x0C;
    }
  } else {
    w.w0 = uint32_t(abits / 8) << 6 | 1, w.w2 = 3;
    if (port == 2) {
      std::printf("Err: Flag TGPORTS=0 Only Valid For Module Port 1-NOT Module Port 2\n");
      return -1;
    }
  }
  if (clocks) {
    if (qub_setup_tgsdds_clks(p, port, dir, rate, bits) < 0) return -1;
    wr(p, port, kClkEn, 1);
  }
  if (dir < 1) {
    if (!receive(p, port, rev, rate, abits, tgports, hs, ps, big, w, a, v)) return -1;
  } else {
    if (rev > 1 && tgports != 1 && tgports != 2) w.w4 |= 2;
    if (has(p, "TXCHALIGN")) w.w0 |= 8;
    // Here port is 1, since port 2 was refused above, so the loop fills the templates of both
    // ports. Port 2 uses its own address and VLAN, and the returned mode becomes 3.
    const bool two = rev > 1 && tgports != 1 && tgports != 2 && tgports != 3;
    for (int q = port; q <= (two ? 2 : port); ++q) {
      uint32_t qa = a;
      int qv = v;
      if (two && q == 2) {
        init_addrvlan_regs(p, 2, &qa, &qv);
        mode = 3;
      }
      if (!transmit(p, q, rev, abits, ps, big, qa, qv, w)) return -1;
    }
  }
  wr(p, 2, setting(port, 0), w.w0);
  wr(p, 2, setting(port, 4), w.w4);
  wr(p, 2, setting(port, 1), w.w1);
  wr(p, 2, setting(port, 2), w.w2);
  return mode;
}

} // extern "C"

namespace qor::net {

bool parse_mac(const char* text, uint8_t mac[6]) {
  if (text == nullptr) return false;
  const char* t = text;
  for (int i = 0; i < 6; ++i) {
    // Text that ends early fails here on its terminator, so the scan does not run past the end.
    if (i > 0 && *t++ != ':') return false;
    int digits = 0, v = 0;
    // Stops after two digits, so a third one fails the colon or end test that follows. The casts
    // keep negative char values out of the ctype calls.
    for (; digits < 2 && std::isxdigit(static_cast<unsigned char>(*t)); ++digits, ++t) {
      const int c = std::toupper(static_cast<unsigned char>(*t));
      v = v << 4 | (c <= '9' ? c - '0' : c - 'A' + 10);
    }
    if (digits == 0) return false;
    mac[i] = uint8_t(v);
  }
  return *t == '\0';
}

} // namespace qor::net
