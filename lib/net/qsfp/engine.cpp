// The network engine's control traffic: its command handshake, address
// resolution (static table, gateway, ARP requests, the cache), echo
// requests, multicast membership frames and VITA-49 flow control.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bus/softmem.h"
#include "device/cardport.h"
#include "hw/blocks.h"
#include "net/net.h"
#include "net/qsfp/engine.h"
#include "net/qsfp/qsfp.h"
#include "os/backend.h"

namespace qor::net::qsfp {

namespace {

// Both marks leave the low 20 bits clear for the command (bits 16 up) and the channel (low bits),
// so a command word and its acknowledgement differ in the mark alone.
constexpr uint32_t kCmdMark = 0x5A700000u, kAckMark = 0x7A700000u;
constexpr int kPolls = 100;
// An entry beyond this many bytes is not seen, and its address counts as missing.
constexpr size_t kArpBytes = 2048;    // of the static table read at most
constexpr size_t kNetConfBytes = 256; // of the network settings read at most

// A frame of 16 words built into a buffer with room to spare.
struct Frame {
  uint32_t w[32] = {};
};

// The bytes of a small host file (at most `limit`), or false when absent.
bool read_config(const char* name, size_t limit, std::string& text) {
  std::FILE* f = qor::os::backend().open_net_config(name);
  if (f == nullptr) return false;
  // Sized to the limit first so that fread can fill it in place, then cut to the bytes really
  // read. An empty file still answers true with empty text; the callers test for that themselves.
  text.assign(limit, '\0');
  const size_t n = std::fread(text.data(), 1, limit, f);
  std::fclose(f);
  text.resize(n);
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The static table's MAC of ip: -1 missing file or address, -2 an empty
// file, no "lladdr" or bad bytes (message given when `say`).
int64_t arp_table(uint32_t ip, bool say) {
  static const char* const kName = "/var/etc/arptbl";
  std::string text;
  if (!read_config("arptbl", kArpBytes, text)) return -1;
  if (text.empty()) {
    if (say) std::printf("Err: Reading arp table file=%s or file is empty.\n", kName);
    return -2;
  }
  char dotted[20];
  std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
  const size_t len = std::strlen(dotted);
  // The whole address: no digit or dot right before or after it.
  size_t at = 0;
  for (;; ++at) {
    at = text.find(dotted, at);
    if (at == std::string::npos) return -1;
    const bool before = at > 0 && (is_digit(text[at - 1]) || text[at - 1] == '.');
    const size_t end = at + len;
    const bool after = end < text.size() && (is_digit(text[end]) || text[end] == '.');
    if (!before && !after) break;
  }
  const size_t ll = text.find("lladdr", at);
  if (ll == std::string::npos) {
    if (say) std::printf("Err: finding lladdr=%s keyword in arp table file=%s.\n", dotted, kName);
    return -2;
  }
  // Skips the six letters of the keyword and one separator. The address must then have its full 17
  // characters, as in 0a:1b:2c:3d:4e:5f, and this length check keeps the indexing below inside the
  // text.
  const size_t from = ll + 7;
  int64_t mac = 0;
  bool good = from + 17 <= text.size();
  for (int i = 0; good && i < 6; ++i) {
    const size_t b = from + size_t(3 * i);
    const int hi = hexval(text[b]), lo = hexval(text[b + 1]);
    // The last pair needs no colon after it. A bad digit or separator ends the loop, and the
    // partly built value is dropped below.
    good = hi >= 0 && lo >= 0 && (i == 5 || text[b + 2] == ':');
    mac = mac << 8 | (hi << 4 | lo);
  }
  if (!good) {
    if (say) std::printf("Err: converting %s in arp table file=%s.\n", text.substr(from, 17).c_str(), kName);
    return -2;
  }
  return mac;
}

// The value of one setting of the network configuration text, with 'X'
// standing for the port number; empty when absent.
std::string setting(const std::string& conf, const char* name, int isfp) {
  char v[QUB_FLAGVAL] = {};
  if (findstrflagn(name, conf.c_str(), v, sizeof v, 1) <= 0) return {};
  std::string s;
  for (const char* c = v; *c != '\0'; ++c) {
    if (*c == 'X') s += std::to_string(isfp);
    else s += *c;
  }
  return s;
}

uint64_t port_mac(uint32_t myip) { return 0x5A7000000000ull | myip; }

// Network order, first byte highest; the result fits in 48 bits and so is never negative, which
// leaves negative values free to mean failure.
int64_t get_mac(const uint8_t* b) {
  int64_t v = 0;
  for (int i = 0; i < 6; ++i) v = v << 8 | b[i];
  return v;
}

uint32_t get_ip(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

} // namespace

// Ports are numbered from siop + 1: with siop 2 and niop 2 the valid ones are 3 and 4. A card with
// no ports accepts none.
bool port_ok(const QUBSTRUCT* p, int isfp) {
  if (p->niop > 0 && isfp > p->siop && isfp <= p->siop + p->niop) return true;
  std::printf("Err: QSFP port=%d is not one of the card's ports %d-%d\n", isfp, p->siop + 1, p->siop + p->niop);
  return false;
}

// The sign of count gives the direction: the callers here pass 64 or 128 to write a frame and -4
// or -20 to read a reply.
int32_t engine_rw(QUBSTRUCT* p, int isfp, int32_t address, void* bytes, int count) {
  return ::jvm_rwmem(p, isfp2pm(p, isfp), address, bytes, count, int(kEngineWindow));
}

int32_t engine_read(QUBSTRUCT* p, int isfp, int32_t address) {
  return ::jvm_rmem(p, isfp2pm(p, isfp), address, int(kEngineWindow));
}

void engine_write(QUBSTRUCT* p, int isfp, int32_t address, int32_t value) {
  ::jvm_wmem(p, isfp2pm(p, isfp), address, value, int(kEngineWindow));
}

} // namespace qor::net::qsfp

using namespace qor::net::qsfp;

extern "C" {

// Command and status share one word of engine memory. The command is written there and the word
// polled until it holds the acknowledgement; command 3 on channel 1 writes 5A730001 and waits for
// 7A730001. After 100 polls without it the last status is printed and -1 returned.
int do_nio_command(QUBSTRUCT* p, int isfp, int command) {
  const uint32_t word = kCmdMark | uint32_t(command) << 16 | uint32_t(isfp2chn(p, isfp));
  const uint32_t ack = kAckMark | (word & 0xFFFFFu); // the command and channel, acknowledged
  engine_write(p, isfp, kEngineCommand, int32_t(word));
  uint32_t status = 0;
  for (int i = 0; i < kPolls; ++i) {
    status = uint32_t(engine_read(p, isfp, kEngineCommand));
    if (status == ack) return 0;
    udelay(1000);
  }
  std::printf("Error status=%08x running NIO command=%08x on isfp=%d\n", status, word, isfp);
  return -1;
}

// Loads the membership frame into the channel's own area but sends nothing: the join or leave
// command must follow. Addresses outside 224 to 239 in the first byte are not multicast and give
// -1. The frame is 13 words plus 3 of padding, hence the 16 expected and the 64 bytes written.
int qub_igmp_qsfp(QUBSTRUCT* p, PKTSTRUCT* rec, int isfp) {
  const uint32_t first = rec->mcip >> 24;
  if (first < 224 || first > 239) return -1;
  Frame f;
  const int n = PKT_ipeth(rec, f.w, 0, 0, 16, kFrameIgmp);
  if (n != 16) std::printf("IGMP padded size=%d not right=%d\n", n, 16);
  engine_rw(p, isfp, kEngineIgmp + 64 * isfp2chn(p, isfp), f.w, 64);
  return 0;
}

int64_t getARPtable(QUBSTRUCT* p, uint32_t ip) {
  const int64_t mac = arp_table(ip, true);
  if (p != nullptr && (p->verbose & QUBV_PROGRESS))
    std::printf("ARP for ip=%08x returned eth=%012lx\n", ip, (unsigned long)mac);
  return mac;
}

int64_t PKT_getMACaddr(uint32_t ip) { return arp_table(ip, true); }

// Answers 0 when no gateway is needed or the settings are missing, so the caller then asks for the
// destination itself.
uint32_t getGateway(QUBSTRUCT* p, int isfp, uint32_t myip, uint32_t ip) {
  std::string conf;
  if (!read_config("network.conf", kNetConfBytes, conf) || conf.empty()) {
    std::printf("Err: Reading network config file=%s or file is empty.\n", "/var/etc/network.conf");
    return 0;
  }
  // The text is read as a flag string: upper case, items by commas.
  for (char& c : conf) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') c = ',';
    else if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  const std::string mask = setting(conf, "QSFPMASK", isfp), gate = setting(conf, "QSFPGATE", isfp);
  if (mask.empty() || gate.empty()) return 0;
  const uint32_t m = parseIPaddr(mask.c_str()), g = parseIPaddr(gate.c_str());
  if (((myip ^ ip) & m) == 0) return 0;
  if (p->verbose & QUBV_PROGRESS)
    std::printf("Link from=%08x to=%08x with netmask=%08x through gateway=%08x\n", myip, ip, m, g);
  return g;
}

int64_t qub_arp_qsfp(QUBSTRUCT* p, PKTSTRUCT* rec, int isfp, uint32_t ip) {
  // The frame builder takes the target from the record, so mcip is lent to the asked address,
  // which may be a gateway. Both exits must put the caller's value back.
  const uint32_t kept = rec->mcip;
  rec->mcip = ip;
  Frame f;
  const int n = PKT_ipeth(rec, f.w, 0, 0, 20, kFrameArp);
  if (n != 16) std::printf("ARP padded size=%d not right=%d\n", n, 16);
  const uint64_t own = port_mac(rec->myip);
  // At most 100 polls, with the request sent at wait 0, 350 and 700.
  for (int wait = 0; wait < 1000; wait += 10) {
    // The engine puts what it receives in the send buffer: the request is
    // written again before each send, so that a reply that was not ours
    // is not sent in its place.
    if (wait % 350 == 0) {
      engine_rw(p, isfp, kEngineSend, f.w, 64);
      do_nio_command(p, isfp, kNioSend);
    }
    uint8_t head[4] = {}, body[20] = {};
    engine_rw(p, isfp, kEngineSend, head, -4);
    // The tail of an ARP header: address lengths 6 and 4, then operation 2, a reply. Our own
    // request cannot pass for one, as its first byte in this buffer is the length prefix, 64.
    if (head[0] == 6 && head[1] == 4 && head[2] == 0 && head[3] == 2) {
      engine_rw(p, isfp, kEngineReply, body, -20);
      const int64_t mac = get_mac(body);
      const uint32_t from = get_ip(body + 6);
      // The 20 bytes are sender MAC, sender IP, target MAC and target IP, at offsets 0, 6, 10 and
      // 16.
      const bool to_us = uint64_t(get_mac(body + 10)) == own && get_ip(body + 16) == rec->myip;
      // Zero, broadcast and group addresses (low bit of the first byte set) cannot belong to a
      // single host.
      const bool sender_ok = mac != 0 && mac != 0xFFFFFFFFFFFFll && !(body[0] & 1);
      if (from == ip && to_us && sender_ok) {
        if (p->verbose & QUBV_PROGRESS)
          std::printf("ARP response isfp=%d myip=%x mcip=%08x ires=%08x eres=%012lx wait=%d\n", isfp, rec->myip, ip,
                      from, (unsigned long)mac, wait);
        int64_t m = mac;
        doARPcache(p, from, &m, wait);
        rec->mcip = kept;
        return mac;
      }
    }
    qub_relock(p, 10);
  }
  // With no answer in time, an earlier one from the cache is used; -1 is left when there is none.
  int64_t cached = -1;
  if (doARPcache(p, ip, &cached, -1) < 0) cached = -1;
  std::printf("ARP recovery isfp=%d myip=%x mcip=%08x eres=%012lx wait=%d\n", isfp, rec->myip, ip,
              (unsigned long)cached, 1000);
  rec->mcip = kept;
  return cached;
}

// Returns the round trip in whole milliseconds, so 0 is a valid, fast answer; -1 means the send
// was not acknowledged or no reply was seen.
int qub_icmp_qsfp(QUBSTRUCT* p, PKTSTRUCT* rec, int isfp) {
  Frame f;
  const int n = PKT_ipeth(rec, f.w, 0, 0, 20, kFrameIcmp);
  if (n != 16) std::printf("ICMP padded size=%d not right=%d\n", n, 16);
  engine_rw(p, isfp, kEngineSend, f.w, 64);
  if (do_nio_command(p, isfp, kNioSend) < 0) return -1;
  const double start = qub_time();
  for (int i = 0; i < kPolls; ++i) {
    uint8_t b[4] = {};
    engine_rw(p, isfp, kEngineReply, b, -4);
    // The identifier 05A7 and sequence number 1 that PKT_ipeth puts in the request, echoed back.
    if (b[0] == 0x05 && b[1] == 0xA7 && b[2] == 0 && b[3] == 1) return int((qub_time() - start) * 1000.0);
    qub_relock(p, 10);
  }
  return -1;
}

// Tries the static table first, then ARP, asking for the gateway's MAC when the destination lies
// outside the subnet. The frame still carries the destination's IP address; only the MAC is the
// gateway's.
int64_t ip2eth(QUBSTRUCT* p, PKTSTRUCT* rec, int isfp) {
  const int64_t mac = getARPtable(p, rec->mcip);
  if (mac > 0) {
    if (p->verbose & QUBV_PROGRESS) std::printf("ArpTable IP=%08x ETH=%012lx\n", rec->mcip, (unsigned long)mac);
    return mac;
  }
  const uint32_t g = getGateway(p, isfp, rec->myip, rec->mcip);
  const uint32_t ask = g != 0 ? g : rec->mcip;
  const int64_t r = qub_arp_qsfp(p, rec, isfp, ask);
  if (r < 0) {
    std::printf("Unable to ARP ip=%08x from ip=%08x on isfp=%d\n", ask, rec->myip, isfp);
    return -1;
  }
  return r;
}

// Mode 0 pings and returns the milliseconds or -1; modes 1 and 2 join and leave a multicast group.
// The address comes byte-swapped: 0x0100000A stands for 10.0.0.1. A port of 0 or less means port
// 1.
int qub_send_qsfp(QUBSTRUCT* p, int isfp, uint32_t ip, int mode) {
  if (isfp <= 0) isfp = 1;
  const uint32_t dest = swap(ip);
  char v[QUB_FLAGVAL] = {};
  if (p->config == nullptr || findstrflagxn("IPADDRx", p->config, v, sizeof v, 1, isfp) <= 0) {
    std::printf("Unable to determine ip=%08x for qsfp on isfp=%d\n", dest, isfp);
    return -1;
  }
  if (!port_ok(p, isfp)) return -1;
  PKTSTRUCT rec{};
  rec.myip = parseIPaddr(v);
  rec.mcip = dest;
  rec.eth = 0;
  if (mode == 0) {
    int64_t mac = -1;
    // The cache goes first here, before the static table and a new request.
    if (doARPcache(p, dest, &mac, -1) < 0 || mac <= 0) mac = ip2eth(p, &rec, isfp);
    if (mac < 0) return -1;
    rec.eth = mac;
    const int ms = qub_icmp_qsfp(p, &rec, isfp);
    if (ms < 0) std::printf("Ping unable to ICMP ip=%08x eth=%012lx on isfp=%d\n", dest, (unsigned long)mac, isfp);
    else
      std::printf("Ping of ip=%08x eth=%012lx from ip=%08x on isfp=%d took %d ms\n", dest, (unsigned long)mac, rec.myip,
                  isfp, ms);
    return ms;
  }
  if (mode == 1 || mode == 2) {
    // Not a multicast address: no command is sent, and this is not reported as a failure.
    if (qub_igmp_qsfp(p, &rec, isfp) < 0) return 0;
    do_nio_command(p, isfp, mode == 1 ? kNioJoin : kNioLeave);
  }
  return 0;
}

int qub_vctl_qsfp(QUBSTRUCT* p, int dmac, PKTSTRUCT* rec, int isfp) {
  (void)dmac;
  if (p->verbose & QUBV_PROGRESS) std::printf("Enabling Vita flow control for isfp=%d at McIP=%08x\n", isfp, rec->mcip);
  uint32_t w[32] = {};
  // 76 bytes are the 19 packet words below. The headers take 11 words, so the packet starts at
  // byte 44, and the 30 words fit the channel's 128-byte area.
  const int at = PKT_ipeth(rec, w, 0, 76, 0, kFrameUdp);
  p->vctloff = 4 * at;
  p->vctlcount = 0;
  const uint32_t pkt[19] = {0x68600013u,
                            uint32_t(rec->chan < 0 ? 0 : rec->chan),
                            0x006A621Eu,
                            0x00030006u,
                            0,
                            0,
                            0,
                            0xA1081000u,
                            0,
                            0,
                            0,
                            0x40100002u,
                            2,
                            100,
                            0,
                            0,
                            0,
                            0,
                            0};
  // The low half of the first word, 0x13, is the packet's length of 19 words. Each word is swapped
  // because the packet travels in network order while engine memory is little-endian.
  for (int i = 0; i < 19; ++i) w[at + i] = swap(pkt[i]);
  engine_rw(p, isfp, kEngineFlow + 128 * isfp2chn(p, isfp), w, 128);
  p->vctllast = qub_time();
  return 0;
}

// Patches the changing words of the packet loaded by qub_vctl_qsfp, which must have run first
// because it sets vctloff, then has the engine send it. A channel without a routed port is skipped
// with 0.
int qub_send_vctl(QUBSTRUCT* p, int dmac, double level, double time) {
  if (dmac < 1 || dmac > QUB_MAXDMAC) return 0;
  const uint32_t route = p->nioroute[dmac - 1];
  const int isfp = int(route & 0xF);
  if (isfp == 0 || !port_ok(p, isfp)) return 0;
  const int32_t area = kEngineFlow + 128 * isfp2chn(p, isfp) + p->vctloff;
  // The level is a fraction of the buffer: kept to 0..1, anything else 0.
  if (!std::isfinite(level) || level < 0) level = 0;
  if (level > 1) level = 1;
  // Level 0.5 becomes 0x7FFF and is sent as 0x7FF0 with state 0; level 1 becomes 0xFFFF and is
  // sent as 0xFFFC. The state takes the low four bits, which the mask clears.
  const uint32_t value = uint32_t(level * 65535.0);
  uint32_t state = 0;
  if (value == 0) state = 3;
  else if (value <= 255) state = 2;
  else if (value > 65534) state = 12;
  else if (value > 0xFDFF) state = 4;
  const uint32_t fill = (value & 0xFFF0u) | state;
  p->vctllast = time;
  // From seconds since 1950 to seconds since 1970, the base the packet's time stamp uses.
  const double since = time - 631152000.0;
  const double whole = std::floor(since);
  const uint32_t s = uint32_t(int64_t(whole));
  // Picoseconds reach almost 1e12, more than 32 bits hold, so they go out as two words: half a
  // second is 0x74 and 0x6A528800.
  const uint64_t ps = uint64_t((since - whole) * 1e12);
  const uint32_t hsize = uint32_t(p->dmac[dmac - 1][qor::hw::Hsize]);
  const uint32_t count = p->vctlcount & 0xFFFF;
  {
    // Held over the writes and the command together, so that the packet is sent with fields of one
    // update.
    qor::device::CardLock lock(p);
    // The header carries the count modulo 16 in bits 16 to 19; the word at offset 32 carries all
    // 16 bits of it.
    engine_write(p, isfp, area, int32_t(swap(0x68600013u | (count & 0xF) << 16)));
    engine_write(p, isfp, area + 16, int32_t(swap(s)));
    engine_write(p, isfp, area + 20, int32_t(swap(uint32_t(ps >> 32))));
    engine_write(p, isfp, area + 24, int32_t(swap(uint32_t(ps))));
    engine_write(p, isfp, area + 32, int32_t(swap(count)));
    // Two words of one 64-bit value, hsize times 256: an hsize of 0x01000000 gives 1 and 0.
    engine_write(p, isfp, area + 64, int32_t(swap(hsize >> 24)));
    engine_write(p, isfp, area + 68, int32_t(swap(hsize << 8)));
    engine_write(p, isfp, area + 72, int32_t(swap(fill)));
    do_nio_command(p, isfp, kNioFlow);
  }
  p->vctlcount = (count + 1) & 0xFFFF;
  return 0;
}

} // extern "C"
