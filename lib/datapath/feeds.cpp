// Routing words of ports: the feed byte of the IPORT and OPORT flags, the
// feed word of a port, the channel that carries a feed, crossbar node names
// and port signatures.
//
// Feed byte: low nibble the source or sink, high nibble the processor module
// (or the first digit of a two-digit index):
//   0 NIO / NONE, 1 NIO index 2 or default output of a card input,
//   2-3 MODULE site 1-2, 4-5 CORE 1-2 (TUNER on the card),
//   6-7 MCORE/TBANK (TUNER on a PM), CORE 3-4, 8-9 THRUCORE 1-2.
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "datapath/portblock.h"
#include "device/handle.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "hw/names.h"

namespace hw = qor::hw;

namespace qor::datapath {

// substr clamps to the length of s, so a string shorter than the prefix compares unequal instead
// of throwing.
bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

} // namespace qor::datapath

using qor::datapath::starts;

extern "C" {

const char* getPortName(int node, int alt) { return qor::hw::node_name(node, alt); }

// Builds a feed byte from a flag value; def is returned when the flag is absent, HOST or of
// unknown type. PM2CORE1 gives module 2 and kind 4, so 0x24; MCORE12 gives kind 7 with first digit
// 1, so 0x17.
int parseioport(QUBSTRUCT* p, const char* name, int def) {
  if (p == nullptr || p->config == nullptr || name == nullptr) return def;
  char buf[QUB_FLAGVAL];
  int n = findstrflagn(name, p->config, buf, sizeof buf, 1);
  if (n <= 0) return def;
  std::string_view v(buf, size_t(n));
  if (v == "NONE") return 0;
  if (v == "HOST") return def;

  // Without a PMn prefix the module comes from def's high nibble, which also decides whether TUNER
  // means the card's or a module's.
  int pm = (def >> 4) & 15;
  bool pm_given = false;
  std::string_view w = v;
  if (w.size() >= 3 && starts(w, "PM") && w[2] >= '0' && w[2] <= '9') {
    pm = w[2] - '0';
    pm_given = true;
    w.remove_prefix(3);
  }
  int kind;
  bool core = false;
  if (starts(w, "NIO")) kind = 0;
  else if (starts(w, "CORE")) kind = 4, core = true;
  else if (starts(w, "TUNER")) kind = pm_given || pm > 0 ? 6 : 4;
  else if (starts(w, "MCORE") || starts(w, "TBANK")) kind = 6;
  else if (starts(w, "MODULE")) kind = 2;
  else if (starts(w, "THRUCORE")) kind = 8;
  else {
    std::printf("Illegal I/O port type flag=%s value=%s\n", name, buf);
    return def;
  }

  char last = v.back();
  switch (last) {
  case '1': break;
  case '2': kind += 1; break;
  case '3':
  case '4':
    // CORE 3 and 4 do not follow on from 4 and 5 but take 6 and 7; for other types these digits
    // are illegal.
    if (core) {
      kind = last == '3' ? 6 : 7;
      break;
    }
    [[fallthrough]];
  default:
    // X takes the index from def's low bit, which setupFeeds derives from the port's parity.
    if (last == 'X') {
      kind += def & 1;
    } else if (kind != 0) {
      std::printf("Illegal I/O port index flag=%s value=%s\n", name, buf);
    }
    break;
  }
  int high = pm;
  if (v.size() >= 2) {
    char c = v[v.size() - 2];
    // The digit before the last replaces the module number in the high nibble.
    if (c == '1' || c == '2') high = c - '0';
  }
  return (high & 15) << 4 | (kind & 15);
}

// Packs module, port, input feed and output feed into bytes 0 to 3. Port 1 as an input on the
// card, without flags and not series 5, gives feeds 3 and 1: 0x01030100.
int32_t setupFeeds(QUBSTRUCT* p, int pm, int port, int dir) {
  if (p == nullptr) return 0;
  int oport = (port & 1) | 2 | pm << 4;
  int iport = 1;
  if (dir < 0 || pm > 0) {
    int c = port;
    // On series 5 the selected input replaces the port's parity, unless IPORT is given.
    if (p->isY5 && p->inp > 0 && (p->config == nullptr || findflag("IPORT", p->config) < 0)) c = p->inp - 1;
    iport = (c & 1) | 2 | pm << 4;
    if (dir < 0 && pm == 0) oport = 1;
  }
  iport = parseioport(p, "IPORT", iport & 0xFF);
  oport = parseioport(p, "OPORT", oport & 0xFF);
  return int32_t(uint32_t(pm & 0xFF) | uint32_t(port & 0xFF) << 8 | uint32_t(iport & 0xFF) << 16 |
                 uint32_t(oport & 0xFF) << 24);
}

// Returns 0 when no channel carries the feed. 0x24 gives 3+2*2+0 = 7, and 0x17 gives 1+32-19 = 14.
int feed2dmac(QUBSTRUCT* p, int feed) {
  (void)p;
  int kind = feed & 15, pm = (feed >> 4) & 15, bit = feed & 1;
  switch (kind) {
  case 4:
  case 5: return 3 + 2 * pm + bit;
  case 2:
  case 3: return pm == 0 ? 1 + bit : 0;
  case 6:
  case 7: return pm == 0 ? (bit ? 7 : 5) : bit + 32 * pm - 19;
  default: return 0;
  }
}

int getPortSig(QUBSTRUCT* p, int port, int flag, int32_t* sig, int32_t* len) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  uint8_t s[4] = {0, 0, 0, 0}, l[4] = {0, 0, 0, 0};
  if (p->isY5 && port <= 10) {
    // The select write and the eight reads share one register, so the lock must span them all.
    qor::datapath::CardLock lock(p);
    int32_t w = flag ? 0x30000090 : 0x30000080;
    io_ctl(p, hw::kDrvRegWrite, hw::kRegIocByte, &w, 4);
    for (int i = 0; i < 8; ++i) {
      int32_t r = 0;
      io_ctl(p, hw::kDrvRegRead, hw::kRegIocByte, &r, 4);
      (i < 4 ? l[i] : s[i - 4]) = uint8_t(r);
    }
  } else if (p->type == 10 || (p->isY5 && port >= 11)) {
    int site = port >= 11 ? port - 11 : 0;
    // The range test comes first to keep the pmtype index valid. An empty site returns 0 and
    // leaves sig and len untouched.
    if (site > 3 || p->pmtype[site] == 0) return 0;
    const uint32_t jsel = getJTAGsel(p, port);
    uint32_t lw = uint32_t(qub_acmd(p, hw::kCmdNodeRead, int32_t((jsel & ~0xFFu) | 0x80u), 0, 0));
    uint32_t sw = uint32_t(qub_acmd(p, hw::kCmdNodeRead, int32_t((jsel & ~0xFFu) | 0x84u), 0, 0));
    std::memcpy(l, &lw, 4);
    std::memcpy(s, &sw, 4);
  } else {
    return 0;
  }
  // Unprintable bytes become '~', so the signature can be printed.
  for (uint8_t& c : s)
    if (c < 32 || c > 126) c = '~';
  if (sig) std::memcpy(sig, s, 4);
  if (len) std::memcpy(len, l, 4);
  return 0;
}

} // extern "C"
