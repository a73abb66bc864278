// The 10 GbE VITA-49 module: port set-up, clocks, the multicast group table
// and its IGMP frames, enable, key access and the register dump. Only port 1
// is served.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bus/modreg.h"
#include "net/access.h"
#include "net/nio/ipaddr.h"
#include "net/sdds/header.h"
#include "net/sdds/sdds.h"
#include "net/torvik/regs.h"
#include "net/torvik/torvik.h"

namespace qor::net {
namespace {

using namespace torvik;

bool has(const QUBSTRUCT* p, const char* name) { return has_flag(p, name); }
void wr(QUBSTRUCT* p, int32_t reg, uint32_t v) { mwr(p, 1, reg, v); }
uint32_t rd(QUBSTRUCT* p, int32_t reg) { return mrd(p, 1, reg); }

// Frame bytes into big-endian register words, written from reg on.
void write_words(QUBSTRUCT* p, int32_t reg, const std::vector<uint8_t>& b) {
  // A tail of fewer than four bytes is not written, so callers must pass whole words.
  for (size_t i = 0; i + 3 < b.size(); i += 4)
    wr(p, reg + int32_t(i / 4), uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3]);
}

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put_ip(std::vector<uint8_t>& b, uint32_t ip) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(ip >> (8 * i)));
}
void put_header(std::vector<uint8_t>& b, const moduleHeaderTemplate& h) {
  for (uint16_t w : h.w) {
    b.push_back(uint8_t(w));
    b.push_back(uint8_t(w >> 8));
  }
}
void put_group_mac(std::vector<uint8_t>& b, uint32_t group) {
  for (uint8_t v : {uint8_t(0x01), uint8_t(0x00), uint8_t(0x5E), uint8_t((group >> 8) & 0x7F), uint8_t(group >> 16),
                    uint8_t(group >> 24)})
    b.push_back(v);
}
void put_own_mac(std::vector<uint8_t>& b, uint32_t own) {
  b.push_back(0x00);
  b.push_back(0x60);
  put_ip(b, own);
}

// Behind the destination MAC: the own MAC, the tag where tagged
// (byte-swapped as the module keeps it) and the IPv4 EtherType.
void put_source(std::vector<uint8_t>& b, uint32_t own, bool tagged, uint32_t tag) {
  put_own_mac(b, own);
  if (tagged) {
    put16(b, 0x8100);
    // Sending the swapped tag low byte first restores network order: VLAN 5 is kept as 0x0500 and
    // goes out as 00 05.
    b.push_back(uint8_t(tag));
    b.push_back(uint8_t(tag >> 8));
  }
  put16(b, 0x0800);
}

// A group for the table: multicast, else the messages (verb: "Join" or
// "Leave"; the join's text is the module's own).
bool group_ok(uint32_t group, bool join) {
  if (is_multicast(group)) return true;
  std::printf(join ? "Error: User Must Specify Valid Multicast Addres For Join!\n"
                   : "Error: User Must Specify Valid Multicast Address For Leave!\n");
  std::printf("Error: Address Range 224.xx.yy.zz To 239.xx.yy.zz\n");
  return false;
}

// Functions that ask this return 0 for another port: success, with no register touched.
bool slot_ok(int port) { return port == 1; }

} // namespace
} // namespace qor::net

using namespace qor::net;
using namespace qor::net::torvik;

extern "C" {

void tgvita_synclk_cfg(QUBSTRUCT* p, int port, int32_t reg, int word) { synth_word(p, port, reg, word); }

int qub_setup_tgvita(QUBSTRUCT* p, int port, int dir, int rate, int bits, int tgports) {
  if (!slot_ok(port)) return 0;
  // Empties the group table along with the tag and the own address, which share these 16
  // registers, so it must come before the writes to them below.
  for (int32_t r = kBlock; r < kBlock + 16; ++r) wr(p, r, 0);
  const uint32_t own = sdds_own_address(p, port);
  wr(p, kOwnIp, own);
  const int vlan = sdds_vlan(p, port);
  const bool tagged = vlan != -1;
  const uint16_t tag = tagged ? swap16(uint32_t(vlan)) : 0;
  wr(p, kHdrCtl, tagged ? kHdrTagged : kHdrUntagged);
  wr(p, kTag, tag);
  uint32_t dest = kDefaultDest;
  int udp = kUdpPort;
  std::vector<uint8_t> mac(6, 0xFF);
  if (dir > 0) {
    char name[16];
    const char* flag = raw_dest_flag(p, port, name);
    if (flag == nullptr) return -1;
    dest = convert_ip_addr(flag, p->config);
    if (!is_multicast(dest)) {
      std::printf("Error: User Must Specify Valid Multicast Address For Transmit!\n");
      return -1;
    }
    if (const int port_given = convert_ip_port(flag, p->config); port_given != 0) udp = port_given;
    mac.clear();
    put_group_mac(mac, dest);
  }
  // The output clock divides by the sample width: refused before anything
  // runs where it cannot.
  if (dir > 0 && (bits <= 0 || bits > 64 || rate <= 0)) {
    std::printf("ERR: TGVITA Output Needs A Positive Rate And 1 To 64 Bits (rate=%d bits=%d)\n", rate, bits);
    return -1;
  }
  std::vector<uint8_t> t = mac;
  put_source(t, own, tagged, tag);
  // The lengths fit a payload of 1472 bytes: 1500 with the IPv4 and UDP headers (20 + 8), 1480
  // with the UDP header alone. tgvita_pktsize rewrites both, and the IPv4 checksum, in place.
  put_header(t, ipv4_header(1500, 0x5698, 64, 17, own, dest));
  put16(t, 0);
  put16(t, uint32_t(udp));
  put16(t, 1480);
  put16(t, 0);
  // Two bytes of padding after the UDP checksum bring 42 header bytes to 44, or 46 to 48 when
  // tagged; without them write_words would drop the last two.
  put16(t, 0);
  write_words(p, kHdr, t);
  wr(p, kClear, 0);
  wr(p, kPktSize, kPktSizeDefault);
  // Clears the low four bits, the enable bit 0 among them, and sets bits 28 and 25; the value read
  // back is the base for both directions.
  wr(p, kCtl, (rd(p, kCtl) & 0xEDFFFFF0u) | 0x12000000u);
  const uint32_t r = rd(p, kCtl);
  if (dir > 0) {
    // 64 / bits is an integer division: 16 bits at a rate of 100000000 give 25 MHz, and 24 bits
    // divide by 2. The range check above keeps the divisor from being 0.
    const double clock = double(float(rate) / float(64 / bits));
    bool exact = true;
    const double got = tengig_synth(p, 512, clock, has(p, "PREFX") ? 1 : 2, kSynthOut, false, exact);
    if (!exact) std::printf("TGVITA Warning: TGVITA Output rate %f not possible. Using %f\n", clock, got);
    udelay(5000);
    wr(p, kCtl, r | (tgports == 3 ? 0x12080032u : 0x12080030u));
    wr(p, kHdrCtl, rd(p, kHdrCtl) & ~kHdrIgmp);
  } else {
    // The masks clear the bits the sums then set, so no carry can occur and the addition acts as
    // an OR. They also clear bit 19, which the output branch sets; a tgports of 3 adds bit 1.
    wr(p, kCtl, tgports == 3 ? (r & 0xEDF7FFE9u) + 0x12000016u : (r & 0xEDF7FFEBu) + 0x12000014u);
    uint32_t group = 0;
    // Flags numbered for the port win over the plain ones. The group is just entered in the table
    // here; its report goes out when qub_enable_torvik starts the module.
    if (has(p, "IPCONN1") || has(p, "JOIN1")) group = convert_ip_addr2("IPCONN1", "JOIN1", p->config);
    else if (has(p, "IPCONN") || has(p, "JOIN")) group = convert_ip_addr2("IPCONN", "JOIN", p->config);
    if ((has(p, "IPCONN1") || has(p, "JOIN1") || has(p, "IPCONN") || has(p, "JOIN")) &&
        tgvita_add_mcgroup(p, port, group) < 0)
      return -1;
  }
  for (int32_t reg : kStatusRegs) rd(p, reg);
  return tgports;
}

int qub_setup_tgvita_clks(QUBSTRUCT* p) {
  constexpr double kPhyHz = 644.53125e6;
  bool exact = true;
  const double got = tengig_synth(p, 1024, kPhyHz, 2, kSynthPhy, true, exact);
  if (!exact) std::printf("TGVITA Warning: TGVITA PHY rate not possible. Using %f\n", got);
  udelay(1000000);
  for (int port = 1; port <= 2; ++port) {
    auto clr = [&](uint32_t bits) { mwr(p, port, kCtl, mrd(p, port, kCtl) & ~bits); };
    clr(1u << 8);
    qub_wmodreg(p, port, kPhyCtl, 14, 32);
    // Bits 11, 10 and 9 are cleared one at a time with 4 ms after each, while kPhyCtl holds 14; it
    // returns to 0 after the last wait.
    for (int b : {11, 10, 9}) {
      clr(1u << b);
      udelay(4000);
    }
    qub_wmodreg(p, port, kPhyCtl, 0, 32);
    mwr(p, port, kCtl, (mrd(p, port, kCtl) & ~(1u << 12)) | (1u << 17));
    clr((1u << 13) | (1u << 14));
  }
  return 0;
}

int tgvita_add_mcgroup(QUBSTRUCT* p, int port, uint32_t group) {
  if (!slot_ok(port)) return 0;
  if (!group_ok(group, true)) return -1;
  for (int32_t s = kBlock; s < kBlock + kSlots; ++s) {
    // Zero marks a free slot, which no multicast group can equal. The table is not searched for
    // the group first, so joining twice takes two slots.
    if (rd(p, s) == 0) {
      wr(p, s, group);
      return 0;
    }
  }
  std::printf("Error: Join Request Ignored, Join Requests Limited To Maximum of %d\n", kSlots);
  return -1;
}

// Frees the first slot that holds the group; a duplicate stays. An unknown group gives a warning
// and 0, so torvik_set_key still sends its leaves while the link is up; -1 means the address is
// not multicast.
int tgvita_delete_mcgroup(QUBSTRUCT* p, int port, uint32_t group) {
  if (!slot_ok(port)) return 0;
  if (!group_ok(group, false)) return -1;
  for (int32_t s = kBlock; s < kBlock + kSlots; ++s) {
    if (rd(p, s) == group) {
      wr(p, s, 0);
      return 0;
    }
  }
  std::printf("Warn: Leave Request Ignored, Module Not Joined To Requested Leave Address\n");
  return 0;
}

int tgvita_join_leave_pkt(QUBSTRUCT* p, int port, int dir, uint32_t group) {
  constexpr size_t kFrame = 64;
  if (!slot_ok(port)) return 0;
  // Both values come from registers that qub_setup_tgvita fills, so set-up has to run before a
  // frame is sent.
  const uint32_t tag = rd(p, kTag), own = rd(p, kOwnIp);
  const bool tagged = tag != 0;
  std::vector<uint8_t> f;
  put_group_mac(f, group);
  put_source(f, own, tagged, tag);
  put_header(f, ipv4_header(28, 0x0012, 1, 2, own, group));
  // Type 0x16 is the IGMPv2 membership report and 0x17 the leave; a dir of 0 counts as a report.
  // The checksum word is 0 while the sum is taken.
  std::array<uint16_t, 4> igmp = {uint16_t(dir >= 0 ? 0x16 : 0x17), 0, uint16_t(group), uint16_t(group >> 16)};
  igmp[1] = sdds_compute_checksum(4, igmp.data());
  for (uint16_t w : igmp) {
    f.push_back(uint8_t(w));
    f.push_back(uint8_t(w >> 8));
  }
  f.resize(kFrame, 0);
  wr(p, kHdrCtl, rd(p, kHdrCtl) | kHdrIgmp);
  wr(p, kIgmpCtlB, tagged ? kIgmpCtlTaggedB : kIgmpCtlUntaggedB);
  wr(p, kIgmpCtlA, tagged ? kIgmpCtlTaggedA : kIgmpCtlUntaggedA);
  write_words(p, kIgmpA, f);
  write_words(p, kIgmpB, f);
  // Written last, once both control words and both copies of the frame are in place.
  wr(p, kIgmpSend, kIgmpSendValue);
  return 0;
}

int qub_enable_torvik(QUBSTRUCT* p, int port, int on) {
  if (!slot_ok(port)) return 0;
  const uint32_t r = rd(p, kCtl);
  if (on) {
    wr(p, kCtl, r | 1);
    for (int32_t s = kBlock; s < kBlock + kSlots; ++s)
      if (const uint32_t g = rd(p, s); g != 0) tgvita_join_leave_pkt(p, port, 1, g);
  } else {
    for (int32_t s = kBlock; s < kBlock + kSlots; ++s) {
      if (const uint32_t g = rd(p, s); g != 0) {
        tgvita_delete_mcgroup(p, port, g);
        tgvita_join_leave_pkt(p, port, -1, g);
        tgvita_join_leave_pkt(p, port, -1, g);
      }
    }
    // Cleared after the leaves, so they go out before the enable bit drops. The table is empty by
    // now: a later start reports nothing until groups are joined again.
    wr(p, kCtl, r & ~3u);
  }
  return 0;
}

} // extern "C"
