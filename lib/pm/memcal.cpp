// Memory reset, clock-phase calibration and link calibration of the card's
// memories and its processor modules' memories and links: the controller
// reset, the clock-adjust message, the window search over a sweep of error
// counts, the host-driven memory sweep, the link sweeps and the umbrella
// memory test with its modes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bus/pmbus.h"
#include "bus/rio3.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/pm_hw.h"
#include "pm/pm.h"
#include "pm/upcalls.h"

namespace hw = qor::hw;

namespace {

// Memory initialisation tables.
constexpr std::array<uint32_t, 7> kInitFamily7 = {0x82002000, 0x82080080, 0x800000C0, 0x80000040,
                                                  0x80B80000, 0x82000100, 0x82002000};
constexpr uint32_t kInitFamily7Test = 0x800200C0; // word 2 when MEMTST bit 4 is set
constexpr std::array<uint32_t, 5> kInitType5 = {0x82002000, 0x80010040, 0x80B10000, 0x80310000, 0x82001000};
constexpr std::array<uint32_t, 9> kInitType6 = {0x82002000, 0x80000080, 0x800000C0, 0x82050040, 0x83990000,
                                                0x82002000, 0x83C50040, 0x83C40040, 0x82003000};
constexpr std::array<uint32_t, 3> kInitPm12 = {0x80000014, 0x80000010, 0x80000408};

// Test patterns 1-3 and the alternative set of their first 8 words.
constexpr uint32_t kPatterns[3][16] = {
    {0x01234567, 0x76543210, 0x12345678, 0x87654321, 0x23456789, 0x98765432, 0x34567890, 0x09876543, 0x45678901,
     0x10987654, 0x56789012, 0x21098765, 0x67890123, 0x32109876, 0x78901234, 0x43210987},
    {0x1E1E1E1E, 0x2D2D2D2D, 0x3C3C3C3C, 0x4B4B4B4B, 0x5A5A5A5A, 0x69696969, 0x78787878, 0x87878787, 0x96969696,
     0xA5A5A5A5, 0xB4B4B4B4, 0xC3C3C3C3, 0xD2D2D2D2, 0xE1E1E1E1, 0xF0F0F0F0, 0x0F0F0F0F},
    {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777, 0x88888888, 0x99999999,
     0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD, 0xEEEEEEEE, 0xFFFFFFFF, 0x00000000},
};
constexpr uint32_t kAltPatterns[8][3] = {
    {0x6B34359A, 0xB8D2DC69, 0xDD466BA3}, {0x6F18BA8C, 0xC862E431, 0x1B8690C3}, {0x6E19370C, 0xC463E232, 0x0B8E88C7},
    {0x2E37171B, 0xBEDB5C6D, 0xF56B77B5}, {0xD5AAEAD5, 0x50A9AB55, 0x48A5A752}, {0x28939749, 0xA84C5126, 0x9B304A98},
    {0x60BE305F, 0x8EF9C77C, 0x2FE217F1}, {0xC58A5FC5, 0x10278B13, 0x409B204D},
};

// Whether the alternative set is loaded (mode 15): one choice for the
// process, as the patterns are the process's.
std::atomic<bool> g_alt_patterns{false};

// The alternative table is indexed word first, then pattern, the other way round from kPatterns.
// It covers words 0-7; words 8-15 stay as they are.
uint32_t pattern_word(int k, int i) {
  if (g_alt_patterns.load() && i < 8) return kAltPatterns[i][k];
  return kPatterns[k][i];
}

int flag(QUBSTRUCT* p, const char* name, int def) { return findintflagdef(name, p->config, def); }

// Ports 11-14 are a second way to sites 1-4, so ports 3 and 13 both give site 3.
int site_of(int port) { return port > 10 ? port - 10 : port; }

// PM type of the site behind a port (0 for the card's own node).
int pm_type_of(const QUBSTRUCT* p, int port) {
  const int site = site_of(port);
  return site >= 1 && site <= 4 ? p->pmtype[site - 1] : 0;
}

void bus_write(QUBSTRUCT* p, int node, int32_t address, int32_t data) { qub_wpbx(p, node, address, data); }

// The table is copied because the message call takes a writable buffer and the tables are
// constant.
template <size_t N> int send_table(QUBSTRUCT* p, int node, const std::array<uint32_t, N>& t) {
  std::array<uint32_t, N> w = t;
  return qub_msg(p, node, hw::kMsgInitTable, 0, w.data(), int(4 * N), 0, -1);
}

// The short reset pulse of the clock-adjust register.
void short_pulse(QUBSTRUCT* p, int node) {
  bus_write(p, node, hw::kClkAdj, hw::kAdjPulse);
  udelay(hw::kAdjPulseUs);
  bus_write(p, node, hw::kClkAdj, 0);
  udelay(hw::kAdjSettleUs);
}

// The 64-byte calibration pattern: the first 8 words of pattern 3, each
// followed by its complement (or walking ones).
std::array<uint32_t, 16> cal_pattern(bool walking) {
  std::array<uint32_t, 16> w{};
  // Complement pairs flip all 32 data lines between neighbouring words: the standard set starts
  // 0x11111111, 0xEEEEEEEE.
  for (int i = 0; i < 8; ++i) {
    const uint32_t v = pattern_word(2, i);
    w[size_t(2 * i)] = v;
    w[size_t(2 * i + 1)] = ~v;
  }
  if (walking)
    for (int i = 0; i < 16; ++i) w[size_t(i)] = 0x10001u << i;
  // One bit walks through both 16-bit halves at once: word 3 is 0x00080008, word 15 is 0x80008000.
  return w;
}

int differing(const std::array<uint32_t, 16>& a, const std::array<uint32_t, 16>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// Sends a type-14 pair {reg, cmd} count times to a node at an address;
// the node's one answer word per application fills `answers` (those not
// answered stay -1). The message result.
int send_pairs(QUBSTRUCT* p, int node, int32_t address, int32_t reg, int32_t cmd, int count, int tries,
               int32_t* answers = nullptr) {
  // Callers rely on this: a step count of zero, or a negative tap from a failed search, sends
  // nothing.
  if (count <= 0) return 0;
  constexpr int kMaxPerMessage = QUB_MSG_MAXBYTES / 4;
  int done = 0, r = 0;
  while (done < count) {
    const int k = std::min(count - done, kMaxPerMessage);
    // One buffer carries the pair out and the answers back, so it needs two words even when a
    // single answer is due. The answer length, 4 * k, sets how often the pair is applied.
    std::vector<int32_t> buf(size_t(std::max(k, 2)), -1);
    buf[0] = reg;
    buf[1] = cmd;
    r = qub_msg(p, node, hw::kMsgPair, address, buf.data(), 8, 4 * k, tries);
    if (answers) {
      // Cuts off at what was really answered. Otherwise the reg and cmd still lying in the buffer
      // could pass for error counts.
      const int got = r > 0 ? std::min(r / 4, k) : 0;
      for (int i = 0; i < k; ++i) answers[done + i] = i < got ? buf[size_t(i)] : -1;
    }
    done += k;
  }
  return r;
}

void print_map(const char* name, int port, const int32_t* e, int n, int s, int tap) {
  std::printf("Set %s port=%d DDR clock tap window:", name, port);
  for (int i = 0; i < n; ++i) {
    if (i % 64 == 0) std::printf("\n   ");
    const int32_t v = e[i] & 0xFF;
    char ch;
    // The order of the tests matters: the chosen tap hides whatever was counted there. '^' covers
    // the first s / 64 columns (4, 1 or 0), '.' is a tap with no answer and '+' a count of 10 or
    // more.
    if (i == tap) ch = '#';
    else if (i < s / 64) ch = '^';
    else if (e[i] == -1) ch = '.';
    else if (v <= 9) ch = char('0' + v);
    else ch = '+';
    std::putchar(ch);
  }
  std::printf("\n");
}

int restart(QUBSTRUCT* p, int node) { return qub_msg(p, node, hw::kMsgRestart, 0, nullptr, 0, 0, -1); }

// The card-memory route word of the link tests.
void route_word(QUBSTRUCT* p, int32_t v) { qub_acmd(p, hw::kCmdWrite, int32_t(p->cbase | hw::kLinkRouteWord), v, -1); }

int mem_test_message(QUBSTRUCT* p, int port, int32_t address, int32_t* w, int bytes) {
  return qub_msg(p, port, hw::kMsgMemTest, address, w, 0, bytes, -1);
}

// Writes the three patterns that mode_compare later expects. Loading the alternative set between
// the two would make the first 8 words count as errors.
int mode_write(QUBSTRUCT* p, int port) {
  const int bytes = p->fgen ? 64 : 32;
  for (int k = 0; k < 3; ++k) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = pattern_word(k, i);
    qor::bus::wpm(p, port, hw::kMemPatternAt[k], w, bytes, 0);
  }
  return 0;
}

int mode_compare(QUBSTRUCT* p, int port) {
  const int bytes = p->fgen ? 64 : 32, words = bytes / 4;
  // Cleared so that a read that stores nothing is compared with zeros and not with stack contents.
  uint32_t got[3][16] = {};
  int errors = 0;
  for (int k = 0; k < 3; ++k) {
    qub_rpm(p, port, hw::kMemPatternAt[k], got[k], bytes, 0);
    for (int i = 0; i < words; ++i) errors += got[k][i] != pattern_word(k, i);
  }
  if (p->verbose != 0 || errors != 0)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < words; ++i) {
        const uint32_t put = pattern_word(k, i);
        std::printf("PM%d Mem %x %08x %08x %08x\n", site_of(port), unsigned(hw::kMemPatternAt[k] + 4 * i), put,
                    got[k][i], put ^ got[k][i]);
      }
  return errors;
}

// The node runs the sweep itself and returns one count per tap; calibrate then finds the window in
// it. The result is the scaled window width, so larger is better and negative means no window,
// unlike the error counts of the other memory modes. Types with 0 taps are done after the reset.
int mode_calibrate(QUBSTRUCT* p, int port) {
  const int t = pm_type_of(p, port);
  resetMem(p, port, 0);
  int taps = 160, steps = 0;
  int32_t address = -1;
  if (port == 0) {
    if (p->type == 5 || p->type == 6) steps = 10;
    else if (p->type == 7) taps = 32;
    else if (p->type == 8) taps = 0;
  } else if (t == hw::kPmHestra) {
    steps = 10;
  } else if (t == hw::kPmKolvar) {
    steps = 40;
  } else if (t == hw::kPmLenvik) {
    taps = 100;
    steps = 50;
  } else if (t == hw::kPmMorvan || t == hw::kPmNalvik) {
    taps = 0;
  } else {
    address = hw::kMemCalDefault;
  }
  if (taps == 0) return 0;
  // The sweep's shape travels in the address: 160 taps and 10 steps give 0xA00A plus the flag.
  // Modules not listed above have set a ready-made address instead.
  if (address < 0) address = taps << 8 | steps | hw::kMemCalFlag;
  std::vector<int32_t> e(hw::kMemTaps, -1);
  qub_msg(p, port, hw::kMsgMemCal, address, e.data(), 0, 4 * hw::kMemTaps, hw::kCalMsgTries);
  calibrate(p, "MEM", port, e.data(), taps, -1);
  const bool quiet_card = port == 0 && p->type >= 5 && p->type <= 7;
  if (flag(p, "TRSM", quiet_card || t == hw::kPmHestra ? 0 : 1) != 0) {
    int32_t w = p->type == 6 ? hw::kAdjTrsm6 : hw::kAdjTrsm;
    qub_msg(p, port, hw::kMsgWriteFixed, hw::kClkAdj, &w, 4, 0, -1);
  }
  if (!(port == 0 && p->type == 7)) resetMem(p, port, 0);
  return e[1];
}

// The message result doubles as the run time in ms, and w[0] is the error count that is returned.
// The meaning of w[2] to w[4] depends on the address: details of the failure for kMemStatus, the
// failing address and its data for the long test.
int mode_memtest(QUBSTRUCT* p, int port, int pass, int32_t address, int bytes) {
  int32_t w[5] = {0, 0, 0, 0, 0};
  const int r = mem_test_message(p, port, address, w, bytes);
  if (r < 0) return -1;
  const int site = site_of(port);
  std::printf("PM%d MemTest pass=%d bytes=%d msec=%d errs=%d\n", site, pass, w[1], r, w[0]);
  if (address == hw::kMemStatus) {
    if (w[0] != 0) std::printf("PM%d MemTest i=%08x k1=%08x k2=%08x\n", site, w[2], w[3], w[4]);
    return w[0];
  }
  if (w[0] != 0 && pass < 1 && p->verbose == 2) {
    std::printf("PM%d MemTest last err data %x at %x\n", site, unsigned(w[3]), unsigned(w[2]));
    const uint32_t at = uint32_t(w[2]) & ~0xFu;
    uint32_t got[16] = {};
    qub_rpm(p, port, int32_t(at), got, 64, 0);
    for (uint32_t i = 0; i < 16; ++i) {
      // Memory is expected to hold its own address and the complement in turn: for i=3 that is
      // ~(at + 8). The start was rounded down to 16 bytes to keep the pairs aligned.
      const uint32_t a = at + 8 * (i / 2), s = i & 1 ? ~a : a; // pairs a, ~a
      std::printf("PM%d Mem %x s=%08x r=%08x x=%08x\n", site, a, s, got[i], s ^ got[i]);
    }
  }
  return w[0];
}

// Writes a counter in the upper half of each word and prints what comes back beside it. The
// printout is the result; the return value is 0 whatever was read.
int mode_softmem(QUBSTRUCT* p) {
  qub_acmd(p, hw::kCmdNodeWrite, int32_t(hw::kSoftMemWrite), 0, 2);
  for (int i = 0; i < hw::kSoftMemWords; ++i) qub_acmd(p, hw::kCmdNodeWrite, 0, 0x10000 * i, 4);
  qub_acmd(p, hw::kCmdNodeWrite, int32_t(hw::kSoftMemRead), 0, 2);
  for (int i = 0; i < hw::kSoftMemWords; ++i) {
    const int32_t v = qub_acmd(p, hw::kCmdNodeRead, 0, 0, 4);
    std::printf("Readback at %x  got=%08x put=%08x\n", unsigned(i), unsigned(v), unsigned(i));
  }
  return 0;
}

void retry_line(QUBSTRUCT* p, const char* name, int port, int tries, int width) {
  // By default silent up to three tries, so the line appears from the fourth on.
  if (tries > flag(p, "RETRYWARN", 3))
    std::printf("Retry %s link calib on port=%d n=%d times. Final width=%d\n", name, port, tries, width);
}

// On Y4 cards one message makes the node sweep its link. On Y5 cards the host steps the clock
// through linkcal and starts over while the window is too narrow. Other cards have nothing to do
// and return 0.
int mode_pmi(QUBSTRUCT* p, int port) {
  std::vector<int32_t> e(hw::kMemTaps, -1);
  if (p->isY4) {
    qub_acmd(p, hw::kCmdIocWrite, hw::kIocLinkReg, 1, 1);
    std::vector<int32_t> buf(hw::kMemTaps, -1);
    buf[0] = 0;
    const int r = qub_msg(p, port, hw::kMsgMemSweep4, hw::kMemSweep4At, buf.data(), 4, 4 * hw::kMemTaps, -1);
    const int got = r > 0 ? std::min(r / 4, hw::kMemTaps) : 0;
    // Unanswered taps are set to -1, which calibrate skips; the request word in buf[0] must not
    // count as a result.
    for (int i = 0; i < hw::kMemTaps; ++i) e[size_t(i)] = i < got ? buf[size_t(i)] : -1;
    calibrate(p, "PMI", port, e.data(), hw::kMemTaps, -1);
    qub_acmd(p, hw::kCmdIocWrite, hw::kIocLinkReg, 0, 1);
    restart(p, port);
    return 0;
  }
  if (!p->isY5) return 0;
  const qor::pm::LinkBits b = qor::pm::link_bits(port);
  const int t = pm_type_of(p, port);
  // 0 taps means the link finds its own clock: linkcal then returns 0 at once and the loop ends
  // after one try.
  int taps = 240;
  if (t == hw::kPmJadrik) taps = 63;
  else if (t == hw::kPmLenvik) taps = 127;
  else if (t == hw::kPmHestra) taps = 192;
  else if (t == hw::kPmMorvan || t == hw::kPmNalvik) taps = 0;
  const int toff = flag(p, "TOFF", 0);
  int r = -1, tries = 0;
  // A retry repeats the whole bring-up, link pulse, retraining and restart, so that it doesn't
  // start from the state the failed sweep left.
  while (r != 0 && tries < hw::kLinkCalTries) {
    ++tries;
    bus_write(p, 0, b.x, hw::kLinkBusOn);
    bus_write(p, 0, b.x, 0);
    if (p->type == 8)
      for (int k = 0; k < hw::kLinkRetrains && rio3_reboot_xb(p, port, 0) != 0; ++k) {}
    restart(p, port);
    r = linkcal(p, port, "PMI", hw::kClkAdj, hw::kLinkPmiAt, 1, toff, e.data(), taps);
  }
  retry_line(p, "PMI", port, tries, e[1]);
  if (flag(p, "TRSV", taps == 240 ? 1 : 0) != 0) clkadj(p, port, hw::kClkAdj, hw::kAdjTrsv, 1);
  return r == 0 ? 0 : -1;
}

// The opposite direction to mode_pmi: the tap count follows the card type, since the card's own
// node steps the clock. What the loop switches on is switched off after it, whether or not a
// window was found.
int mode_pmo(QUBSTRUCT* p, int port) {
  int taps = 64;
  if (p->type == 5) taps = 256;
  else if (p->type == 6) taps = 52;
  else if (p->type == 7) taps = 32;
  else if (p->type == 8) taps = 0;
  const int toff = flag(p, "TOFF", p->type == 6 ? 12 : 0);
  const qor::pm::LinkBits b = qor::pm::link_bits(port);
  std::vector<int32_t> e(hw::kMemTaps, -1);
  int r = -1, tries = 0;
  while (r != 0 && tries < hw::kLinkCalTries) {
    ++tries;
    // The link block, the enable bits and the module side are set before the restart and any
    // retraining; the link goes to its run state last, just before the sweep.
    route_word(p, hw::kLinkRoutePmo);
    qor::pm::link_block(p, b, hw::kLinkBlockOn, -1);
    bus_write(p, 0, hw::kLinkSet, b.y);
    bus_write(p, port, hw::kLinkPmEnable, 1);
    restart(p, port);
    if (p->type == 8)
      for (int k = 0; k < hw::kLinkRetrains && rio3_reboot_pm(p, port, 0) != 0; ++k) {}
    bus_write(p, 0, b.x, hw::kLinkPmoOn);
    bus_write(p, 0, b.x, hw::kLinkPmoRun);
    // The negative port sends the stepping to node 0, while the messages still name the module's
    // port.
    r = linkcal(p, -port, "PMO", b.x | 6, hw::kMemCfg, 1, toff, e.data(), taps);
  }
  restart(p, port);
  retry_line(p, "PMO", port, tries, e[1]);
  bus_write(p, port, hw::kLinkPmEnable, 0);
  bus_write(p, 0, hw::kLinkClear, b.y);
  bus_write(p, 0, b.x, 1);
  bus_write(p, 0, hw::kLinkCtl, -1);
  qor::pm::link_block(p, b, 0, 0);
  return r == 0 ? 0 : -1;
}

} // namespace

namespace qor::pm {

// Undoes mode 15 for the whole process, so it affects every open card.
void reset_patterns() { g_alt_patterns.store(false); }

// Ports up to 8 have a bit pair and a block of their own: port 3 gives index 2, bits 26 and 18.
// Ports above 10 share two by site parity, so 11 and 13 use index 6, and 12 and 14 index 7. The
// clamp keeps port 0 from shifting by too little.
LinkBits link_bits(int port) {
  const int site = site_of(port);
  const int idx = port > 10 ? (site & 1 ? 6 : 7) : port - 1;
  const int i = std::clamp(idx, 0, 7);
  return {int32_t(1u << (i + 24)), int32_t(1u << (i + 16)), hw::kLinkBlock + uint32_t(hw::kLinkBlockStride * i)};
}

void link_block(QUBSTRUCT* p, const LinkBits& b, int32_t w0, int32_t w1) {
  bus_write(p, 0, int32_t(b.block), w0);
  bus_write(p, 0, int32_t(b.block + 4), w1);
}

} // namespace qor::pm

extern "C" {

// Applies the value n times and asks for no answers. It returns n, not the message result.
int clkadj(QUBSTRUCT* p, int node, int32_t reg, int32_t value, int n) {
  send_pairs(p, node, 0, reg, value, n, hw::kClkAdjTries);
  return n;
}

// Finds the widest usable run near the start of a sweep and returns its middle. Entries are error
// counts in the low byte, or -1 for no answer. The tap and the scaled width replace e[0] and e[1],
// so a caller that still needs the sweep must copy it first.
int calibrate(QUBSTRUCT* p, const char* name, int port, int32_t* e, int n, int flags) {
  if (flags < 0) flags = p->verbose;
  if (name == nullptr) name = "";
  // An empty sweep has no window (and no entries to take the tap and width).
  if (n <= 0 || e == nullptr) {
    if (flags & QUBV_DETAIL) std::printf("Set %s port=%d DDR clock tap window:\n", name, port);
    return -1;
  }
  // c is the shortest run that counts as a window and s the nominal sweep length; both grow with
  // n, so 160 taps need a run of 16.
  int c = 2, s = 32;
  if (n > 128) c = 16, s = 256;
  else if (n > 32) c = 4, s = 64;
  int start = -1, last = -1, lastv = 0;
  for (int i = 0; i < n; ++i) {
    if (e[i] == -1) continue;
    const int v = e[i] & 0xFF;
    if (flags & QUBV_DUMP) std::printf("Set %s port=%d DDR clock tap=%d errs=%08x\n", name, port, i, unsigned(e[i]));
    if (start < 0) {
      if (v == 0) start = i;
    } else if (v != 0 && i - start < c) {
      start = -1;
    } else if (v >= 2 && lastv >= 1 && i - start >= c) {
      break;
    }
    last = i;
    lastv = v;
  }
  int tap, width;
  if (start >= 0) {
    tap = (start + last - 1) / 2;
    width = last - start;
  } else {
    // With no window the middle of the answered taps is the fallback, and the negative width tells
    // callers that the tap was not measured as good.
    tap = (last - 2) / 2;
    width = -1;
  }
  // Put on a scale of 256 so that one minimum suits sweeps of different lengths: 11 of 32 taps
  // give 88, and 20 of 160 give 20.
  const int scaled = width * 256 / s;
  if (flags & QUBV_DETAIL) print_map(name, port, e, n, s, tap);
  if (flags & QUBV_PROGRESS) std::printf("Set %s port=%d DDR clock taps=%d width=%d\n", name, port, tap, scaled);
  e[0] = tap;
  if (n > 1) e[1] = scaled;
  return tap;
}

// Configuration word first, then the long pulses (mode 0), a short pulse, and the start-up table
// or wait for this memory. The return value depends on the path: a message result, the status word
// on fgen 8, or the configuration word, 0 if none was written.
int resetMem(QUBSTRUCT* p, int node, int mode) {
  const int f = p->fgen;
  int result = 0;
  int test = 0;
  bool cfg = false;
  int32_t word = 0;
  if (node != 0 && f == 8) {
    test = flag(p, "PMEMTST", 0);
    word = flag(p, "MEMCFG", hw::kMemCfg8);
    cfg = true;
  } else if (node == 0 && (f == 7 || f == 8)) {
    test = flag(p, "MEMTST", 0);
    const int speed = flag(p, "MEMSPEED", hw::kMemSpeed);
    word = flag(p, "MEMCFG", f == 8 ? hw::kMemCfg8 : speed == hw::kMemSpeedFast ? hw::kMemCfg7Fast : hw::kMemCfg7);
    cfg = true;
  }
  if (cfg) {
    // Bits 8-15 of the test flag land in bits 16-23 of the word: 0x1200 adds 0x120000.
    word |= ((test >> 8) & 0xFF) << 16;
    bus_write(p, node, hw::kMemCfg, word);
    result = word;
  }
  // Modules on other cards skip the long pulses and get the short one below. calibMem passes mode
  // 1 to avoid them between sweeps.
  if (mode == 0 && (node == 0 || f == 8)) {
    bus_write(p, node, hw::kClkAdj, hw::kAdjReset1);
    udelay(hw::kAdjResetUs);
    bus_write(p, node, hw::kClkAdj, 0);
    udelay(hw::kAdjResetUs);
    bus_write(p, node, hw::kClkAdj, hw::kAdjReset2);
    udelay(hw::kAdjReset2Us);
    bus_write(p, node, hw::kClkAdj, 0);
    udelay(hw::kAdjResetUs);
  }
  short_pulse(p, node);
  // Tested before the fgen cases, so a type 6 card gets its own table whatever its fgen.
  if (node == 0 && p->type == 6) return send_table(p, 0, kInitType6);
  if (node == 0 && f == 7) {
    std::array<uint32_t, 7> t = kInitFamily7;
    if (test & 0x10) t[2] = kInitFamily7Test;
    return send_table(p, 0, t);
  }
  if (f == 8) {
    uint32_t st = 0;
    int polls = 0;
    // Waits for the done bit for at most kMemPolls reads. A timeout prints a message and still
    // returns the last status, so a caller has to look at the done bit.
    for (; polls < hw::kMemPolls; ++polls) {
      st = uint32_t(qub_rpbx(p, node, hw::kMemStatus));
      if (st != 0 && (st & hw::kMemCalDone)) break;
      udelay(hw::kMemPollUs);
    }
    if (polls < hw::kMemPolls) {
      if (p->verbose & QUBV_PROGRESS)
        std::fprintf(stderr, "Memory calibration complete on port=%d srcfg=%08x time=%d\n", node, st, polls * 10);
    } else {
      std::printf("Problem with memory calibration on port=%d srcfg=%08x\n", node, st);
    }
    return int32_t(st);
  }
  if (node == 0 && p->type == 5) return send_table(p, 0, kInitType5);
  if (node >= hw::kPmPortBase && node < hw::kPmPortBase + 4) {
    const int t = pm_type_of(p, node);
    if (t == hw::kPmHestra || t == hw::kPmHestrax) return send_table(p, node, kInitPm12);
    if (t == hw::kPmIlvan || t == hw::kPmKolvar || t == hw::kPmLenvik) return send_table(p, node, kInitType6);
  }
  return result;
}

// Sweeps the read clock from the host: write a pattern, then read it and advance one tap at a
// time, counting wrong words. e must have room for kMemTaps entries whatever n is. A negative n
// makes one comparison without moving the clock and reports it in e[0] to e[3].
int calibMem(QUBSTRUCT* p, int node, int32_t* e, int steps, int n) {
  if (e == nullptr) return -1;
  const bool f7 = node == 0 && p->fgen == 7;
  const int tst = flag(p, "MEMTST", 0);
  std::array<uint32_t, 16> pat = cal_pattern((tst & 8) != 0);
  std::array<uint32_t, 16> got{};
  auto write = [&] { qor::bus::wpm(p, node, hw::kMemWindow, pat.data(), hw::kMemWindowBytes, 0); };
  auto read = [&] {
    got.fill(0);
    qub_rpm(p, node, hw::kMemWindow, got.data(), hw::kMemWindowBytes, 0);
  };
  if (n < 0) {
    if (f7) resetMem(p, 0, 1);
    write();
    read();
    e[0] = differing(pat, got);
    e[1] = hw::kMemWindowBytes;
    e[2] = hw::kMemWindow;
    e[3] = int32_t(got[0]);
    return 0;
  }
  n = std::min(n, hw::kMemTaps);
  // At least one sweep is made even if the flag says 0 or less.
  const int retries = std::max(1, flag(p, "MEMRETRY", 1));
  int tap = -1, tries = 0;
  std::vector<int32_t> sweep(size_t(hw::kMemTaps), -1);
  for (;;) {
    ++tries;
    if (f7) resetMem(p, 0, 1);
    // Returns to the starting point, then moves on by steps; the same two calls come again before
    // the final setting, so both count taps from one place.
    clkadj(p, node, hw::kClkAdj, hw::kAdjTapReset, 1);
    clkadj(p, node, hw::kClkAdj, hw::kAdjStep, steps);
    pat = cal_pattern((tst & 8) != 0);
    if (!(tst & 16)) write();
    for (int j = 0; j < n; ++j) {
      // Bit 2 inverts the pattern before each tap, so data left from the previous tap can't pass
      // as good. Bit 4 rewrites it unchanged. With neither, one write serves the whole sweep.
      if (tst & 2) {
        for (auto& w : pat) w = ~w;
        write();
      } else if (tst & 4) {
        write();
      }
      // Read before advancing, so e[j] belongs to tap j.
      read();
      clkadj(p, node, hw::kClkAdj, hw::kAdjAdvance, 1);
      e[j] = differing(pat, got);
      if (tst) {
        std::printf("I=%d ", j);
        for (uint32_t w : got) std::printf(" %08x", w);
        std::printf("\n");
      }
    }
    for (int j = n; j < hw::kMemTaps; ++j) e[j] = -1;
    // The copy keeps the counts that calibrate is about to overwrite in e[0] and e[1]. A retry
    // uses it to show the failed sweep at the card's verbosity, as the first call is silent.
    std::copy(e, e + hw::kMemTaps, sweep.begin());
    tap = calibrate(p, "MEM", node, e, n, 0);
    if (e[1] >= hw::kMemMinWidth || tries >= retries) break;
    std::vector<int32_t> again = sweep;
    calibrate(p, "MEM", node, again.data(), n, -1);
  }
  if ((p->verbose & QUBV_PROGRESS) && tries > 1) std::printf("Retry memory calibration %d times\n", tries);
  // The sweep left the clock n taps on, so it is brought back and advanced to the chosen tap.
  // MEMTAPS overrides that choice.
  clkadj(p, node, hw::kClkAdj, hw::kAdjTapReset, 1);
  clkadj(p, node, hw::kClkAdj, hw::kAdjStep, steps);
  clkadj(p, node, hw::kClkAdj, hw::kAdjAdvance, flag(p, "MEMTAPS", tap));
  if (f7) write();
  return 0;
}

// Sweeps a link clock and leaves it at the middle of the window. Returns 0 for a wide enough
// window and -1 otherwise, which the callers take as a reason to retry. With n of 0 or less
// nothing is sent and e[0] becomes 0.
int linkcal(QUBSTRUCT* p, int port, const char* name, int32_t reg, int32_t address, int pre, int off, int32_t* e,
            int n) {
  if (name == nullptr || e == nullptr) return -1;
  if (n <= 0) {
    e[0] = 0;
    if (p->verbose & QUBV_PROGRESS) std::printf("Set %s port=%d clock AUTO\n", name, port);
    return 0;
  }
  n = std::min(n, hw::kMemTaps);
  int32_t cpre = 1, cback = 2, cstep = 0x102;
  // The first letter of the name selects the command codes, so renaming a link changes what is
  // sent, not just what is printed.
  if (name[0] == 'I') cpre = 1, cback = 2, cstep = 6;
  else if (name[0] == 'O') cpre = 2, cback = 4, cstep = 12;
  const int node = std::max(port, 0);
  const int tries = hw::kCalMsgTries;
  // Run before the sweep and again before the final move, so tap numbers mean the same in both. A
  // negative off moves back by its size, a positive one forward.
  auto lead_in = [&] {
    send_pairs(p, node, address, reg, cpre, pre, tries);
    if (off < 0) send_pairs(p, node, address, reg, cback, -off, tries);
    else send_pairs(p, node, address, reg, cstep, off, tries);
  };
  lead_in();
  for (int i = 0; i < n; ++i) e[i] = -1;
  send_pairs(p, node, address, reg, cstep, n, tries, e);
  const int tap = calibrate(p, name, port < 0 ? -port : port, e, n, -1);
  const int width = n > 1 ? e[1] : -1;
  // IOMTAPS sets the tap outright; IOMTAPOFF shifts the one found, so tap 20 with -3 gives 17
  // steps.
  const int m = flag(p, "IOMTAPS", flag(p, "IOMTAPOFF", 0) + tap);
  lead_in();
  send_pairs(p, node, address, reg, cstep, m, tries);
  // Links whose name starts with OI are judged by the width linktrack returns, taken after the
  // clock has been set, and not by the sweep.
  if (name[0] == 'O' && name[1] == 'I') return linktrack(p, node, off + m, n, p->verbose) < hw::kLinkMinWidth ? -1 : 0;
  return width < hw::kLinkMinWidth ? -1 : 0;
}

// A result of 0 also covers tests that don't apply to the card or module, and unknown modes. A
// negative port means the first module port.
int test_memory(QUBSTRUCT* p, int port, int mode, int pass) {
  if (p->fgen == 9) return 0;
  if (port < 0) port = hw::kPmPortBase;
  const int t = pm_type_of(p, port);
  if (mode <= 0) {
    // Type 8 cards get a quick look at the error count first and are calibrated only if it isn't
    // 0. MEMCALIB of 1 or more goes straight to the calibration.
    if (p->type == 8 && flag(p, "MEMCALIB", 0) < 1) {
      const int r = test_memory(p, port, 6, pass);
      if (r == 0) return 0;
    }
    mode = 5;
  }
  // Only the memory modes are dropped here; link modes from 10 up still run on this revision.
  if (mode < 10 && p->fgen == 8 && p->revision == 5) return 0;
  const bool skipped = mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 6 || mode == 7 || mode == 9;
  if (skipped && t == hw::kPmJadrik) return 0;
  switch (mode) {
  case 1: return mode_write(p, port);
  case 2: return mode_compare(p, port);
  case 3: mode_write(p, port); return mode_compare(p, port);
  case 5: return mode_calibrate(p, port);
  case 6: {
    // The pulse comes before the counts are read, and on fgen 8 cards only.
    if (p->fgen == 8) short_pulse(p, port);
    int32_t w[4] = {0, 0, 0, 0};
    if (mem_test_message(p, port, hw::kMemStatus, w, 16) < 0) return -1;
    return w[0];
  }
  case 7: return mode_memtest(p, port, pass, hw::kMemStatus, 20);
  case 8: return mode_softmem(p);
  case 9: return mode_memtest(p, port, pass, hw::kMemTestLong, 16);
  case 11: return mode_pmi(p, port);
  case 12: return mode_pmo(p, port);
  case 13: return qor::pm::oim_link_test(p, port);
  case 14: return qor::pm::up::module_link.calibrate(p, port);
  // Stays in force for later tests on any card until reset_patterns is called.
  case 15: g_alt_patterns.store(true); return 0;
  default: return 0;
  }
}

} // extern "C"
