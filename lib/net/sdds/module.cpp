// The 1 GbE SDDS module: set-up, own address, multicast join and leave, the
// ARP request, the transmit time-code offset and the reset. Everything goes
// to the module as 16-bit writes to its register 0, in pairs of an address
// word and a data word.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "bus/modreg.h"
#include "hw/classcodes.h"
#include "iom/mport.h"
#include "net/access.h"
#include "net/net.h"
#include "net/nio/ipaddr.h"
#include "net/sdds/header.h"
#include "net/sdds/sdds.h"
#include "net/sdds/words.h"
#include "qub.h"

namespace qor::net {
namespace {

using namespace sdds;

bool has(const QUBSTRUCT* p, const char* name) { return has_flag(p, name); }

// The address word goes first and the data word second, through the same register, so nothing may
// write register 0 between them. Both are cut to 16 bits without notice: callers split wider
// values into halves or check their range beforehand.
void pair(QUBSTRUCT* p, int port, uint32_t addr, uint32_t data) {
  qub_wmodreg(p, port, 0, int32_t(addr & 0xFFFF), 16);
  qub_wmodreg(p, port, 0, int32_t(data & 0xFFFF), 16);
}
// Words must stay below 0x100. Word 0x200 would already form address 0x4400, which is the send
// command.
void tmpl(QUBSTRUCT* p, int port, uint32_t word, uint32_t value) { pair(p, port, kTemplate + word, value); }

// Program words from `first` on, 100 us after each.
template <size_t N> void program(QUBSTRUCT* p, int port, uint32_t first, const std::array<uint16_t, N>& words) {
  // The strict and the general program of one kind have equal length and start, so the later load
  // replaces the earlier one completely: words 0x58 to 0x69 untagged, 0x4B to 0x65 tagged. The
  // zeros that end the strict arrays are therefore needed, as they overwrite what the general
  // program left there.
  for (size_t i = 0; i < N; ++i) {
    pair(p, port, kProgram + first + uint32_t(i), words[i]);
    udelay(kPairUs);
  }
}

void nolink(QUBSTRUCT* p, int port) {
  std::printf("NOLINK******************************\n");
  pair(p, port, kCtlReg + 0xF4, 2);
  pair(p, port, kCtlReg + 0xF5, 0x4F);
  udelay(10);
  pair(p, port, kModCtl, 5);
}

// The receive configuration word by the flags' priority.
uint32_t rx_config(const QUBSTRUCT* p, bool& sdds_mode, bool& sdds_data) {
  // The three raw modes, RXRAWSDDS, RXPKTSDDS and RXSDDSDATA exclude one another, the first one
  // given winning. With none of them the SDDS mode applies, and the two outputs tell setup_input
  // whether the strict program and the leak may be used.
  uint32_t c = 0;
  sdds_mode = sdds_data = false;
  if (has(p, "RXRAWBITS")) c = 0x1000;
  else if (has(p, "RXRAWBURST")) c = 0x0001;
  else if (has(p, "RXRAWDATA")) c = 0x0002;
  else if (has(p, "RXRAWSDDS")) c = 0x0004;
  else if (has(p, "RXPKTSDDS")) c = has(p, "RXIPGDBG") ? 0x08CC : 0x00CC;
  else if (has(p, "RXSDDSDATA")) {
    sdds_data = true;
    c = has(p, "RXTCBSWAP") ? 0x0100 : 0;
  } else {
    sdds_mode = true;
    // Without further flags this gives 0x043C + 0x2000 = 0x243C. The sums work as bit settings
    // because no added bit is in the base value, and RXSTRICTOFF can subtract 0x0010 because both
    // bases contain it: 0x043C becomes 0x042C.
    c = has(p, "RXNOSEQFILL") ? 0x003C : 0x043C;
    if (has(p, "RXALLOWPRYPKT")) c += 0x0080;
    if (has(p, "RXALLOWNSPKT")) c += 0x0040;
    if (has(p, "RXIPGDBG")) c += 0x0800;
    if (has(p, "RXSTRICTOFF")) c -= 0x0010;
    else if (!has(p, "RXNOMEMBUF")) c += 0x2000;
  }
  if (has(p, "MODDEBUG")) c += 0x0200;
  return c;
}

// The group to join at set-up: port 1's own flags, else port 2's, else any
// port's.
uint32_t setup_group(const QUBSTRUCT* p, int port) {
  // A port's own flag settles the matter even when it converts to 0: the general IPCONN or JOIN is
  // then not consulted, and setup_input takes 0 as no join.
  if (port == 1 && (has(p, "IPCONN1") || has(p, "JOIN1"))) return convert_ip_addr2("IPCONN1", "JOIN1", p->config);
  if (port == 2 && (has(p, "IPCONN2") || has(p, "JOIN2"))) return convert_ip_addr2("IPCONN2", "JOIN2", p->config);
  if (has(p, "IPCONN") || has(p, "JOIN")) return convert_ip_addr2("IPCONN", "JOIN", p->config);
  return 0;
}

int setup_input(QUBSTRUCT* p, int port, int rate, int bits, uint32_t ip, int vlan) {
  pair(p, port, kCtlReg + 0x4C, 2);
  pair(p, port, kCtlReg + 0x4E, 3);
  bool sdds_mode = false, sdds_data = false;
  const uint32_t cfg = rx_config(p, sdds_mode, sdds_data);
  // The strict program replaces the general one that qub_setup_sdds has just loaded. It goes with
  // bit 0x0010 of the configuration word, which RXSTRICTOFF clears as well, so both tests must
  // stay in step. The own address goes out low half first, the order the join also uses.
  if (sdds_mode && !has(p, "RXSTRICTOFF")) {
    pair(p, port, kGroup, ip & 0xFFFF);
    pair(p, port, kGroup, ip >> 16);
    if (vlan == -1) program(p, port, kProgramFirst, kStrictProgram);
    else program(p, port, kProgramFirstVlan, kStrictProgramVlan);
  }
  // Both stay 0 without the SDDSLEAK flag and are still written below, which clears a leak set by
  // an earlier set-up.
  int leak_enable = 0, leak_count = 0;
  if ((sdds_mode || sdds_data) && has(p, "SDDSLEAK")) {
    // The leak cycle divides by the rate: refused where it is not positive.
    if (rate <= 0 || bits <= 0) {
      std::printf("ERR: SDDS Leak Needs A Positive Rate And Sample Width (rate=%d bits=%d)\n", rate, bits);
      return -1;
    }
    // k is the bytes per sample, and the product is formed in double because rate * 2 could
    // overflow an int. At 10 MHz and 16 bits, 6.144e10 / 2e7 = 3072, less 565 is 2507, and a
    // sixteenth of it truncates to 156. The leak count is then 154 in SDDS mode and 151 in data
    // mode.
    const int k = bits > 8 ? 2 : 1;
    const double cycle = std::trunc((6.144e10 / (double(rate) * k) - 53 - 512) * 0.0625);
    // The leak count is a 16-bit word: a rate so low that it does not fit
    // is refused, never cut to its low bits.
    if (cycle - (sdds_mode ? 2 : 5) > kMaxWord) {
      std::printf("ERR: SDDS Leak Cycle %.0f For Rate %d Does Not Fit 16 Bits\n", cycle, rate);
      return -1;
    }
    const int l = int(cycle);
    if (p->verbose & QUBV_PROGRESS) std::printf("Set SDDS leak cycle to %d every 32\n", l);
    // High rates make the cycle negative (100 MHz at 16 bits gives -16), so the floor of 4 keeps
    // the count from wrapping into a large 16-bit word.
    leak_count = sdds_mode ? std::max(4, l - 2) : std::max(4, l - 5);
    leak_enable = 4;
  }
  if (sdds_mode) pair(p, port, kCtlReg + 0x3F, 0x7F7F);
  const int wm = int_flag(p, "RXFFWM", kDefaultWatermark);
  if (wm < 1 || wm > 15) {
    std::printf("ERR: FLAG RXFFWM Out of Range!\n");
    std::printf("Valid Range 1 to 15\n");
    return -1;
  }
  pair(p, port, kWatermark, uint32_t(wm));
  pair(p, port, kConfig, cfg);
  udelay(10);
  pair(p, port, kLeak, uint32_t(leak_enable));
  pair(p, port, kLeak, uint32_t(leak_count));
  const uint32_t group = setup_group(p, port);
  if (group != 0) sdds_join_leave_group(p, port, 1, group, 0);
  if (has(p, "NOLINK")) nolink(p, port);
  return 0;
}

int setup_output(QUBSTRUCT* p, int port, int rate, int bits, uint32_t ip, int vlan) {
  // Refused tags, rates and widths end here before the module gets its first output word. The
  // later divisions by rate and bits rely on this check.
  if (sdds_vlan_refused(p, vlan)) return -1;
  // The packet period divides by the rate and the sample width.
  if (rate <= 0 || bits <= 0 || bits > 64) {
    std::printf("ERR: SDDS Output Needs A Positive Rate And A Sample Width Of 1 To 64 Bits (rate=%d bits=%d)\n", rate,
                bits);
    return -1;
  }
  // A VLAN tag takes two 16-bit words behind the MAC addresses, so what follows it in the data
  // frame moves by v. The UDP destination port, for instance, sits at word 0x12 untagged and at
  // 0x14 tagged.
  const uint32_t v = vlan == -1 ? 0 : 2;
  pair(p, port, kCtlReg + 0x4C, 0);
  pair(p, port, kCtlReg + 0x4E, 1);
  pair(p, port, kConfig, 2);
  if (!has(p, "TXPKTSDDS")) {
    char name[16];
    const char* flag = raw_dest_flag(p, port, name);
    if (flag == nullptr) return -1;
    const uint32_t dest = convert_ip_addr(flag, p->config);
    const int udp = convert_ip_port(flag, p->config);
    // Template words hold the first wire byte in their low half. Ports are therefore swapped
    // (29495 = 0x7337 goes out as 0x3773), while addresses already have their first octet lowest
    // and are not. A port of 0 leaves the template's port as it is.
    if (udp != 0) tmpl(p, port, 0x12 + v, swap16(uint32_t(udp)));
    const moduleHeaderTemplate h = ipv4_header(kDataIpLength, 0, 64, 17, ip, dest);
    for (uint32_t i = 0; i < 10; ++i) tmpl(p, port, 0x07 + v + i, h.w[i]);
    if (is_multicast(dest)) {
      tmpl(p, port, 0x00, 0x0001);
      tmpl(p, port, 0x01, (dest & 0x7F00) | 0x5E);
      tmpl(p, port, 0x02, dest >> 16);
    } else {
      // A unicast destination's MAC can't be computed from its address, so an ARP request asks for
      // it and template words 0 to 2 are not written here.
      send_ping(p, port, dest, ip, vlan);
    }
  }
  const bool series4 = iom::mport::series4(p);
  // The low bits of the mode word follow the sample width: 4 bits give 3 and 8 bits give 5. 16
  // bits is the exception, with 7 where the formula would give 9.
  uint32_t m = bits == 16 ? 7 : uint32_t((bits / 4) * 2 + 1);
  if (has(p, "TXRAWDATA")) {
    if (series4 && bits != 16) {
      std::printf("TXRAWDATA mode requires 16 bit output data!\n");
      return -1;
    }
    pair(p, port, kProgram + 0x02, 0xE500);
    pair(p, port, kProgram + 0x03, 0xF600);
    pair(p, port, kProgram + 0x04, 0x0086);
    pair(p, port, kProgram + 0x05, 0xF0FF);
    // 84 is 4 * 0x15, the first word behind the UDP header. The mask keeps the low three bits for
    // the width code: 0x50 untagged, 0x58 tagged.
    m |= (4 * v + 84) & 0xF8;
  } else if (has(p, "TXPKTSDDS")) {
    if (series4 && bits != 16) {
      std::printf("TXPKTSDDS mode requires 16 bit output data!\n");
      return -1;
    }
    pair(p, port, kProgram + 0x02, 0xA600);
    pair(p, port, kProgram + 0x03, v + 0x31);
    pair(p, port, kProgram + 0x04, 0xF600);
    pair(p, port, kProgram + 0x05, 0x007F);
    pair(p, port, kProgram + 0x06, 0xF0FF);
    m |= (4 * v + 84) & 0xF8;
  } else {
    pair(p, port, kProgram + 0x02, 0xC500);
    pair(p, port, kProgram + 0x03, 0xF600);
    pair(p, port, kProgram + 0x04, 0x007F);
    pair(p, port, kProgram + 0x05, 0xF0FF);
    const bool bigend = has(p, "BIGEND");
    // The high byte holds the sample width, so 4 bits give 0x0480. Widths 8 and 16 also put 1 or 2
    // into the low byte. The word lands directly behind the UDP header.
    uint32_t format = (uint32_t(bits) << 8) | 0x80;
    if (bits == 8) format = 0x0881;
    else if (bits == 16) {
      format = 0x1082;
      if (bigend) m |= 0x200;
    } else if (bits == 4 && !bigend) {
      m |= 0x101;
    }
    tmpl(p, port, 0x15 + v, format);
    // Word 0x31 is where the samples begin, 28 words (the 56 header bytes) behind word 0x15. For
    // 16 untagged bits the mode word becomes 0xC0 | 7 = 0xC7.
    m |= (4 * (v + 0x31)) & 0x1F8;
  }
  // -1 marks an absent flag, so a TXTCOFFSET of exactly -1 also sets nothing.
  const double tco = p->config == nullptr ? -1.0 : finddblflagdef("TXTCOFFSET", p->config, -1.0);
  if (tco != -1.0) {
    // Refused where it is no number or does not fit the 64-bit offset.
    if (!std::isfinite(tco) || tco >= 9.2e18 || tco <= -9.2e18) {
      std::printf("ERR: Flag TXTCOFFSET=%g Out Of Range\n", tco);
      return -1;
    }
    qub_set_sddstxtcoffset(p, port, int64_t(tco));
  }
  // The packet period goes out as two 16-bit words: a rate so low that it
  // does not fit 32 bits is refused before the rate words.
  const double period = std::trunc((4e9 / double(rate)) * double(8192 / bits));
  // At 16 bits a packet holds 8192 / 16 = 512 samples, so rates of 476 Hz and less are refused and
  // 477 Hz still fits.
  if (period > double(UINT32_MAX)) {
    std::printf("ERR: SDDS Output Rate %d Too Low For The Packet Period Of %d Bit Samples\n", rate, bits);
    return -1;
  }
  // The period counts quarter nanoseconds: 100 MHz at 16 bits gives 40 * 512 = 20480, which is
  // 5.12 us. It goes out as 0x0000 and 0x5000, high word first, with the mode word third at the
  // same address.
  const uint32_t w = uint32_t(period);
  pair(p, port, kRate, w >> 16);
  pair(p, port, kRate, w & 0xFFFF);
  pair(p, port, kRate, m);
  if (has(p, "NOLINK")) nolink(p, port);
  udelay(100000);
  return 0;
}

// The 1 GbE module's join (dir >= 0) or leave of a group, with the last-join
// registers of a series-5 card where regs says so (cleared by a leave).
int join_leave_1g(QUBSTRUCT* p, int port, int dir, uint32_t group, bool regs) {
  const bool join = dir >= 0;
  const uint32_t lo = group & 0xFFFF, hi = group >> 16;
  // A leave clears the group words unless SDDSGENLV is given. This comes before the range check,
  // so a group that is no multicast address still changes these words but sends no frame, and the
  // result is 0.
  if (join || !has(p, "SDDSGENLV")) {
    for (uint32_t w : {join ? lo : 0u, join ? hi : 0u}) {
      pair(p, port, kGroup, w);
      udelay(kPairUs);
    }
  }
  if (!join && regs) {
    qub_wmodreg(p, port, kRegJoinLo, 0, 16);
    qub_wmodreg(p, port, kRegJoinHi, 0, 16);
  }
  if (p->verbose & QUBV_PROGRESS) std::printf("JOIN/LEAVE mport=%d dir=%d addr=%08x\n", port, dir, group);
  if (!is_multicast(group)) {
    std::printf("Multicast Address %d.%d.%d.%d ", int(group & 0xFF), int((group >> 8) & 0xFF),
                int((group >> 16) & 0xFF), int(group >> 24));
    std::printf("Is Out Of Range Of 224.0.0.0 To 239.255.255.255\n");
    return 0;
  }
  // The group must be in the template before the send, because the frame is taken from there. A
  // join then sends 32 words from 0xAE, using address 0x44AE, and a leave from 0xB0.
  tmpl(p, port, kGroupWord, lo);
  tmpl(p, port, kGroupWord + 1, hi);
  pair(p, port, kSend + (join ? kJoinFrame : kLeaveFrame), 32);
  udelay(10000);
  if (join && regs) {
    qub_wmodreg(p, port, kRegJoinLo, int32_t(lo), 16);
    qub_wmodreg(p, port, kRegJoinHi, int32_t(hi), 16);
  }
  return 0;
}

} // namespace

uint32_t sdds_own_address(const QUBSTRUCT* p, int port) {
  uint32_t ip = 0;
  if (p->config != nullptr) {
    if (port == 1 && has(p, "IPADDR1")) ip = convert_ip_addr("IPADDR1", p->config);
    else if (port == 2 && has(p, "IPADDR2")) ip = convert_ip_addr("IPADDR2", p->config);
    else if (has(p, "IPADDR")) ip = convert_ip_addr("IPADDR", p->config);
  }
  // An address flag that converts to 0 gets the default just as a missing one does.
  return ip == 0 ? kDefaultAddress : ip;
}

} // namespace qor::net

using namespace qor::net;
using namespace qor::net::sdds;

extern "C" {

int sdds_vlan(QUBSTRUCT* p, int port) {
  if (p == nullptr || p->config == nullptr) return -1;
  // A port other than 1 or 2 may take either port's flag, IPVLAN1 first. The value is returned
  // without a range check.
  if (port != 2 && has(p, "IPVLAN1")) return findintflag("IPVLAN1", p->config);
  if (port != 1 && has(p, "IPVLAN2")) return findintflag("IPVLAN2", p->config);
  if (has(p, "IPVLAN")) return findintflag("IPVLAN", p->config);
  return -1;
}

int qub_reset_sdds(QUBSTRUCT* p, int port) {
  pair(p, port, kModCtl, 0);
  return 0;
}

int qub_setup_sdds(QUBSTRUCT* p, int port, int dir, int rate, int bits) {
  pair(p, port, kModCtl, 0);
  // The four triples fill words 0xAD to 0xB8 with 0xFFFF, 0xFFFF, 0, so no entries of an earlier
  // set-up stay behind.
  for (uint32_t g : kGroupTriples) {
    tmpl(p, port, g, 0xFFFF);
    tmpl(p, port, g + 1, 0xFFFF);
    tmpl(p, port, g + 2, 0);
  }
  const uint32_t ip = sdds_own_address(p, port);
  const int vlan = sdds_vlan(p, port);
  if (vlan == -1) program(p, port, kProgramFirst, kGeneralProgram);
  else program(p, port, kProgramFirstVlan, kGeneralProgramVlan);
  // The register holds 0 both for no VLAN and for VLAN 0, so a dump can't tell them apart.
  if (p->isY5) qub_wmodreg(p, port, kRegVlan, vlan == -1 ? 0 : vlan, 16);
  // This must precede the direction's set-up, since it puts control registers 0x4C and 0x4E to
  // their receive values, which setup_output then changes. The tag passed here is ignored: the
  // function asks sdds_vlan itself.
  set_module_HW_IP_addr(p, port, ip, vlan & 0xFFFF);
  pair(p, port, kDataCtl, 0);
  const int r = dir > 0 ? setup_output(p, port, rate, bits, ip, vlan) : setup_input(p, port, rate, bits, ip, vlan);
  if (r < 0) return -1;
  if (p->verbose & QUBV_PROGRESS) std::printf("Setup SDDS port=%d vlan=%d cfgbits=%d\n", port, vlan, 1);
  return 0;
}

int set_module_HW_IP_addr(QUBSTRUCT* p, int port, uint32_t ip, int) {
  udelay(50000);
  pair(p, port, kModCtl, 0);
  pair(p, port, kCtlReg + 0x4C, 2);
  pair(p, port, kCtlReg + 0x4E, 3);
  const int vlan = sdds_vlan(p, port);
  uint32_t v = 0;
  if (vlan != -1) {
    // The tag goes to word 7 of the five frames and to the group block's 0xAC. With v = 2 the IPv4
    // source address below moves from word 0x0D to 0x0F, and the ARP sender fields move alike.
    for (uint32_t w : {0x07u, 0x47u, 0x67u, 0x87u, 0xC7u, 0xACu}) tmpl(p, port, w, swap16(uint32_t(vlan)));
    v = 2;
  }
  const uint32_t lo = ip & 0xFFFF, hi = ip >> 16;
  // Source MAC (00:60 and the address) and source address of each frame.
  for (uint32_t f : {0x00u, 0x80u, 0xC0u}) {
    tmpl(p, port, f + 0x03, 0x6000);
    tmpl(p, port, f + 0x04, lo);
    tmpl(p, port, f + 0x05, hi);
    tmpl(p, port, f + 0x0D + v, lo);
    tmpl(p, port, f + 0x0E + v, hi);
    if (f == 0x00) {
      // The two ARP frames: sender MAC and address behind the source MAC.
      for (uint32_t a : {0x40u, 0x60u}) {
        tmpl(p, port, a + 0x03, 0x6000);
        tmpl(p, port, a + 0x04, lo);
        tmpl(p, port, a + 0x05, hi);
        tmpl(p, port, a + 0x0B + v, 0x6000);
        tmpl(p, port, a + 0x0C + v, lo);
        tmpl(p, port, a + 0x0D + v, hi);
        tmpl(p, port, a + 0x0E + v, lo);
        tmpl(p, port, a + 0x0F + v, hi);
      }
    }
  }
  pair(p, port, kRxAddr0, lo);
  pair(p, port, kRxAddr1, hi);
  pair(p, port, kRxAddr2, lo);
  pair(p, port, kRxAddr3, hi);
  return 0;
}

int qub_sdds_sendpkt(QUBSTRUCT* p, int port, int b, int n, const uint16_t* words) {
  // An ARP frame of 32 words at 0x40 ends at 0x5F, just short of the second ARP frame. A frame may
  // end at word 0xFF at the latest.
  if (words == nullptr || b < 0 || n <= 0 || b + n > int(kTemplateWords)) {
    std::printf("ERR: SDDS Template Frame At Word %d Of %d Words Does Not Fit\n", b, n);
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    tmpl(p, port, uint32_t(b + i), words[i]);
    udelay(kPairUs);
  }
  pair(p, port, kSend + uint32_t(b), uint32_t(n));
  udelay(1000);
  return 0;
}

int send_ping(QUBSTRUCT* p, int port, uint32_t dest, uint32_t own, int vlan) {
  std::array<uint16_t, kArpWords + 2> f{};
  f.fill(0);
  const uint16_t olo = uint16_t(own), ohi = uint16_t(own >> 16);
  size_t i = 0;
  for (uint16_t w : {uint16_t(0xFFFF), uint16_t(0xFFFF), uint16_t(0xFFFF), uint16_t(0x6000), olo, ohi}) f[i++] = w;
  if (vlan != -1) {
    f[i++] = swap16(kEtherVlan);
    f[i++] = swap16(uint32_t(vlan));
  }
  // These are the ARP fields in wire order: Ethernet, IPv4, lengths 6 and 4 (0x0406 has the 6 in
  // its low byte), operation 1 for a request, the sender, an empty target MAC and the wanted
  // address.
  for (uint16_t w : {swap16(kEtherArp), swap16(1), swap16(kEtherIpv4), uint16_t(0x0406), swap16(1), uint16_t(0x6000),
                     olo, ohi, olo, ohi, uint16_t(0), uint16_t(0), uint16_t(0), uint16_t(dest), uint16_t(dest >> 16)})
    f[i++] = w;
  // The frame's last word; with a tag the frame keeps its length and the
  // last two words as built drop off.
  f[kArpWords - 1 + (vlan != -1 ? 2 : 0)] = kArpTail;
  return qub_sdds_sendpkt(p, port, int(kArpFrame), int(kArpWords), f.data());
}

int sdds_join_leave_group(QUBSTRUCT* p, int port, int dir, uint32_t group, int) {
  const bool join = dir >= 0;
  const bool valid = is_multicast(group);
  // A negated type code marks the 10 GbE module, which takes plain 32-bit register writes and not
  // the pairs. Ports other than 2 use the first type entry.
  if (p->mtype[port == 2 ? 1 : 0] == -qor::hw::kTgSdds) {
    if (!join) {
      if (!has(p, "SDDSGENLV")) {
        for (int i = 0; i < 2; ++i) {
          qub_wmodreg(p, port, kTgJoinReg, 0, 32);
          udelay(kPairUs);
        }
      }
    } else {
      qub_wmodreg(p, port, kTgJoinReg, int32_t(group), 32);
      qub_wmodreg(p, port, kTgJoinReg, int32_t(group >> 16), 32);
    }
    if (p->verbose & QUBV_PROGRESS) std::printf("JOIN/LEAVE mport=%d dir=%d addr=%08x\n", port, dir, group);
    if (!valid) return 0;
    // The VLAN mode is read through port 2 whichever port joins. The offsets mirror the 1 GbE
    // layout: 0x2AA is group word 0xAA, and an untagged join sends through 0x804AE.
    const int32_t base = qor::bus::rmodreg_value(p, 2, kTgVlanMode, 32) != 0 ? kTgTagged : kTgUntagged;
    qub_wmodreg(p, port, base | 0x2AA, int32_t(group), 32);
    udelay(kPairUs);
    qub_wmodreg(p, port, base | 0x2AB, int32_t(group >> 16), 32);
    udelay(kPairUs);
    qub_wmodreg(p, port, base | 0x400 | (join ? 0xAE : 0xB0), 32, 32);
    udelay(10000);
    return 0;
  }
  return join_leave_1g(p, port, dir, group, p->isY5 != 0);
}

int xsdds_join_leave_group(QUBSTRUCT* p, int port, int dir, uint32_t group) {
  return join_leave_1g(p, port, dir, group, false);
}

int qub_set_sddstxtcoffset(QUBSTRUCT* p, int port, int64_t offset) {
  // Modules up to revision 4 get no offset, and the caller still sees success.
  if (p->mrev[port == 2 ? 1 : 0] <= 4) return 0;
  const uint64_t o = uint64_t(offset);
  // The highest word goes first. An offset of 4000000000, one second, is sent as 0, 0, 0xEE6B,
  // 0x2800. The unsigned copy makes the shifts well defined for negative offsets.
  for (int shift = 48; shift >= 0; shift -= 16) pair(p, port, kTcOffset, uint32_t(o >> shift) & 0xFFFF);
  return 0;
}

} // extern "C"
