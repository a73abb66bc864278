// Processor-module identity by IDCODE, FPGA configuration status, the IOC
// signature and its capability queries, processor-module temperatures.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bus/pmbus.h"
#include "bus/pmident.h"
#include "device/jtag.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/keys_hw.h"
#include "hw/modfacts.h"
#include "hw/names.h"
#include "hw/pm_hw.h"

namespace hw = qor::hw;

namespace {

// IDCODE of the chain of a PM site with the site's type set to `type`
// (the type chooses the chain and instruction set JTAG uses).
uint32_t site_idcode(QUBSTRUCT* p, int site, int type) {
  // The type must be stored before the JTAG call, which depends on it. It is not restored
  // afterwards, and getPMsig relies on that: when a probe matches, the type is already in place.
  p->pmtype[site] = uint8_t(type);
  int32_t id = 0;
  qub_jtag(p, hw::kPmPortBase + site, hw::kIrIdcode, &id, -32, 0);
  return uint32_t(id) & hw::kIdMask;
}

char sig_char(const QUBSTRUCT* p, int i) { return p->ioccode[i]; }

// The mode character of side s (0 or 1).
char mode_char(const QUBSTRUCT* p, int s) {
  const char c3 = sig_char(p, 3);
  // One of these letters in the fourth character means each side has its own mode: in "TTWR" side
  // 0 has W and side 1 has R. Otherwise both sides share the third character.
  if (c3 == 'R' || c3 == 'W' || c3 == 'X' || c3 == 'Z') return sig_char(p, 2 + s);
  return sig_char(p, 2);
}

// Shared by all cards in the process. Its 16 bits wrap to 0 after 65535, which ptemp uses to start
// warning again.
std::atomic<uint16_t> g_temp_warnings{0};

} // namespace

extern "C" {

const char* getPmName(int type) {
  // One static buffer serves every call, so a name lasts only until the next call and is cut to 15
  // characters.
  static char name[16];
  std::snprintf(name, sizeof name, "%s", qor::hw::pm_type_name(type));
  return name;
}

int getPMsig(QUBSTRUCT* p) {
  // Every site is cleared first, so sites beyond npm end up with type 0.
  for (auto& t : p->pmtype) t = 0;
  // The handle has four PM sites, whatever NPM says.
  const int n = std::clamp(int(p->npm), 0, 4);
  for (int i = 0; i < n; ++i) {
    p->pmrev[i] = 0;
    uint32_t id = site_idcode(p, i, hw::kPmHestrax);
    if (id == hw::kIdHestrax) continue;
    // This probe can also reveal three other ids. Two of them replace the type that the probe left
    // behind; kIdJadrik2 keeps it and only sets the revision to 2.
    id = site_idcode(p, i, hw::kPmJadrik);
    if (id == hw::kIdMorvan) {
      p->pmtype[i] = hw::kPmMorvan;
      int32_t rev = ::qub_getkeyl(p, -(hw::kPmPortBase + i), KEY_HWREV);
      // A revision key of 7 is stored as revision 0; other values are kept, narrowed to 8 bits.
      p->pmrev[i] = int8_t(rev == 7 ? 0 : rev);
      continue;
    }
    if (id == hw::kIdNalvik) {
      p->pmtype[i] = hw::kPmNalvik;
      continue;
    }
    if (id == hw::kIdJadrik) continue;
    if (id == hw::kIdJadrik2) {
      p->pmrev[i] = 2;
      continue;
    }
    if (site_idcode(p, i, hw::kPmOrvek) == hw::kIdOrvek) continue;
    // The last probe: its id either confirms the type just set or replaces it. An id that is not
    // listed ends as kPmNone, like an empty site, but is printed when progress output is on.
    id = site_idcode(p, i, hw::kPmHestra);
    switch (id) {
    case hw::kIdHestra: break;
    case hw::kIdKolvar: p->pmtype[i] = hw::kPmKolvar; break;
    case hw::kIdIlvan: p->pmtype[i] = hw::kPmIlvan; break;
    case hw::kIdLenvik: {
      p->pmtype[i] = hw::kPmLenvik;
      uint32_t sel = getJTAGsel(p, hw::kPmPortBase + i);
      int32_t r = qub_acmd(p, hw::kCmdNodeRead, int32_t(sel | hw::kLenvikRevReg), 0, 1);
      p->pmrev[i] = r == hw::kLenvikRev2 ? 2 : 0;
      break;
    }
    case hw::kIdNone: p->pmtype[i] = hw::kPmNone; break;
    default:
      p->pmtype[i] = hw::kPmNone;
      if (p->verbose & QUBV_PROGRESS) std::printf("Bad PM signature read=%08x\n", id);
      break;
    }
  }
  return 0;
}

// Site 2 reads the second entry and any other number the first.
int isPMx(QUBSTRUCT* p, int site) { return p->pmtype[site == 2 ? 1 : 0] != hw::kPmOrvek ? 1 : 0; }

// Sends a status request into the configuration logic over JTAG, reads the answer and reverses its
// bits. The port decides between 16-bit and 32-bit packets; a port that matches no case uses the
// short 32-bit form.
int qub_pmstat(QUBSTRUCT* p, int port) {
  enum { Short32, Long32, K16a, K16b } kind = Short32; // K16a: kind 1, K16b: kind 2
  if (port == 1 || port == 2) {
    if (qor::device::jtag::site_has_processor(*p, port))
      kind = hw::module_status_extended(p->mtype[port - 1]) ? K16a : K16b;
  } else if (port >= 11 && port <= 14) {
    const int t = p->pmtype[port - 11];
    if (t == hw::kPmJadrik) kind = K16b;
    else if (t == hw::kPmMorvan || t == hw::kPmNalvik || t == hw::kPmLenvik) kind = Long32;
  } else if (port == 0) {
    kind = p->fgen != 0 ? Long32 : Short32;
  } else if (port == 9 && qub_usblink_isopen()) {
    kind = K16b;
  }
  uint32_t status;
  bool good;
  if (kind == K16a || kind == K16b) {
    uint32_t pkt[4] = {hw::kCfgSync0, hw::kCfgSync1, hw::kCfg16Read, hw::kCfgNoop16};
    prepBitStream(pkt, sizeof pkt);
    qub_jtag(p, port, hw::kJtagCfgIn, reinterpret_cast<int32_t*>(pkt), 128, 0);
    // Negative bit counts are the reads here and positive ones the writes.
    int32_t v = 0;
    qub_jtag(p, port, hw::kJtagCfgOut, &v, -16, 0);
    // The 16 bits arrive in reverse order: 0x0001 becomes 0x80000000 and, after the shift, 0x8000.
    status = brev4(uint32_t(v) & 0xFFFFu) >> 16;
    good = kind == K16b ? (status & hw::kCfgGood16Mask2) == hw::kCfgGood16Want2
                        : (status & hw::kCfgGood16Mask1) == hw::kCfgGood16Want1;
  } else {
    uint32_t pkt[6] = {hw::kCfgSync0, hw::kCfgSync1, hw::kCfg32Read, 0, 0, 0};
    if (kind == Long32) {
      pkt[2] = hw::kCfgNoop32;
      pkt[3] = hw::kCfg32Read;
      pkt[4] = hw::kCfgNoop32;
      pkt[5] = hw::kCfgNoop32;
    }
    prepBitStream(pkt, sizeof pkt);
    qub_jtag(p, port, hw::kJtagCfgIn, reinterpret_cast<int32_t*>(pkt), 192, 0);
    int32_t v = 0;
    qub_jtag(p, port, hw::kJtagCfgOut, &v, -32, 0);
    status = brev4(uint32_t(v));
    good = (status & hw::kCfgGood32Mask) == hw::kCfgGood32Want;
  }
  // The status bits are kept in both cases; kCfgBad is added when the expected pattern is not
  // there.
  return int(good ? status : status | hw::kCfgBad);
}

int getIOCsig(QUBSTRUCT* p, int q) {
  // "XXXX" marks a signature not read yet. The first query fetches it and keeps it in the handle,
  // so later ones need no card access.
  if (std::memcmp(p->ioccode, "XXXX", 4) == 0) {
    int32_t w = qub_acmd(p, hw::kCmdRead, int32_t(uint32_t(p->cbase) | hw::kIocTypeWord), 0, 4);
    std::memcpy(p->ioccode, &w, 4);
  }
  if (p->isY5) {
    int32_t xxxx;
    std::memcpy(&xxxx, "XXXX", 4);
    if (p->dsig == xxxx) p->dsig = qub_acmd(p, hw::kCmdRead, int32_t(uint32_t(p->cbase) | hw::kIocDesignWord), 0, 4);
  }
  // The low byte of q picks the side and the high byte the question: 0x102 asks question 0x100
  // about the second side.
  const int s = (q & 0xFF) == 2 ? 1 : 0;
  const char c0 = sig_char(p, 0), c1 = sig_char(p, 1), cs = sig_char(p, s), m = mode_char(p, s);
  auto q200 = [&]() -> int {
    if (p->muxclk == 0) return 0;
    if (m == 'W') return 2;
    if (m == 'R') return 1;
    return c0 == 'T';
  };
  // O, X and Z answer 1 even when muxclk is 0; everything else depends on q200.
  auto q100 = [&]() -> int { return (cs == 'O' || m == 'X' || m == 'Z') ? 1 : q200(); };
  auto two = [&](char a) { return c0 == 'T' && c1 == a; };
  switch (q & 0xFF00) {
  case 0x400: return c0 == 'T';
  case 0x100: return q100();
  case 0x200: return q200();
  // Can be nonzero only when both sides have the same letter and it is not T.
  case 0x300: return (c0 == 'T' || c0 != c1) ? 0 : q100();
  // A leading T makes the second character give the direction: "T1" answers 1 to 0x501 and to
  // 0x602, so the first side is input and the second output.
  case 0x500: return cs == 'I' ? 1 : s ? two('2') : two('1');
  case 0x600: return cs == 'O' ? 1 : s ? two('1') : two('2');
  case 0x700: return hw::module_data_clock(p->mtype[s], p->mrev[s]) ? 1 : 0;
  default: return 0;
  }
}

int qub_setup_sysmon(QUBSTRUCT* p, int port) {
  if (p->fgen == 8) {
    if (port != 0) return 0;
    qub_wpb(p, 0, hw::kSysmonCfg0, 0x9000);
    qub_wpb(p, 0, hw::kSysmonCfg1, 0x2FD0);
    qub_wpb(p, 0, hw::kSysmonCfg2, 0x2000);
    qub_wpb(p, 0, hw::kSysmonSeq, 0x4701);
    // The reset follows the four settings, and the wait after it comes before anyone reads the
    // monitor.
    qub_wpb(p, 0, hw::kSysmonReset, 0);
    udelay(10000);
  }
  const bool pm = port != 0 && port > 10 && port <= 14 && p->pmtype[port - 11] > 2;
  const bool main7 = port == 0 && p->fgen == 7 && p->revision < 5;
  if (pm || main7) {
    for (int32_t w : {0x08400000, 0x08410000, 0x08420000}) qub_jtag(p, port, hw::kIrSysmon, &w, 32, 0);
  }
  return 0;
}

int ptemp(QUBSTRUCT* p, int node) {
  auto read = [&] {
    double v = ::qub_getkeyd(p, node, KEY_TEMP);
    // Clamping before the cast keeps the value within int range, and the fraction is dropped: 41.9
    // gives 41. NaN and infinity become -3, which the code below treats as a spurious reading.
    return std::isfinite(v) ? int(std::trunc(std::clamp(v, -1e9, 1e9))) : -3;
  };
  int t = read();
  // The first reading may be -1 and is returned as such; the later ones must be 0 or more to be
  // accepted.
  if (t >= -1) return t;
  t = read();
  if (t >= 0) return t;
  // Only the main node of generation 8 gets its monitor set up again, and only until the warning
  // count passes its limit.
  if (node == 0 && p->fgen == 8 && g_temp_warnings.load() <= hw::kPtempWarnings) {
    qub_setup_sysmon(p, 0);
    if (p->verbose & QUBV_PROGRESS)
      std::fprintf(stderr, "WARNING: Rebooting SYSMON to fix spurious temp reading on devno=%d node=%d\n", p->devno,
                   node);
    udelay(10000);
    t = read();
    if (t >= 0) return t;
  }
  // fetch_add returns the old count, so 1 is added to get this warning's own number. After 65535
  // the cast gives 0, which announces that the messages are back.
  const uint16_t w = uint16_t(g_temp_warnings.fetch_add(1) + 1);
  if (w == 0)
    std::printf("WARNING: Enabling ZORODO spurious temp readings after 64k ignores on devno=%d node=%d\n", p->devno,
                node);
  if (w <= hw::kPtempWarnings) {
    std::printf("WARNING: ZORODO spurious temp reading on devno=%d node=%d status=%d\n", p->devno, node, t);
    if (w == hw::kPtempWarnings)
      std::printf("WARNING: Ignoring future ZORODO spurious temp readings on devno=%d node=%d\n", p->devno, node);
  }
  return -3;
}

} // extern "C"

namespace qor::bus {
// Resets the process-wide temperature warning counter (tests).
void reset_temp_warnings() { g_temp_warnings.store(0); }
} // namespace qor::bus
