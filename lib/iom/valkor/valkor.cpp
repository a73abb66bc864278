// The ES serial module of revision 1 (valkor): its Si5326 clock multiplier
// through module register 0, its set-up and enable.
#include "iom/valkor/valkor.h"

#include <cstdio>

#include "bus/modreg.h"
#include "iom/modclock.h"
#include "part/si5326.h"

namespace {

// Bit 14 tells a value write from a register-address write; bit 29 is set in both.
constexpr uint32_t kSiAddr = 0x20000000u, kSiData = 0x20004000u;
constexpr uint32_t kSetup = 0x10000000u, kMsbFirst = 2, kOwnClock = 1;
constexpr int64_t kSiWordUs = 1000;
constexpr int kSiType = 128, kSiBandwidth = 7, kSiInput = 2;
constexpr double kSiRefHz = 10e6;
// The words of the module's own clock.
constexpr uint32_t kOwnClockWords[] = {0x8880, 0x8800, 0x0639, 0x157C, 0x0345, 0x0016};

// A null configuration string counts as having no flags.
bool has(const QUBSTRUCT* p, const char* name) { return p->config != nullptr && findflag(name, p->config) >= 0; }

} // namespace

extern "C" {

// The address half must go first, as the value half does not name its register. For example,
// 0x8880 is written as 0x20000088, then 0x20004080, with 1 ms after each.
int esxd_wmodreg_si5326(QUBSTRUCT* p, int site, uint32_t word) {
  qub_wmodreg(p, site, 0, int32_t(((word >> 8) & 0xFF) | kSiAddr), 32);
  udelay(kSiWordUs);
  qub_wmodreg(p, site, 0, int32_t((word & 0xFF) | kSiData), 32);
  udelay(kSiWordUs);
  return 0;
}

int qub_setup_valkor(QUBSTRUCT* p, int site, int dir, int rate) {
  const uint32_t msb = has(p, "MSBFIRST") ? kMsbFirst : 0u;
  qub_wmodreg(p, site, 0, 0, 32);
  // This direction reads neither the rate nor MUXCLK: a single Si5326 word goes out, then the
  // set-up word.
  if (dir <= 0) {
    esxd_wmodreg_si5326(p, site, 0x8880);
    qub_wmodreg(p, site, 0, int32_t(kSetup | msb), 32);
    return 0;
  }
  const char m = qor::iom::muxclk_letter(p);
  if (m == 'P') {
    // PREFX sets the same bit 0 as kOwnClock does on the other path. With MSBFIRST as well, the
    // word is 0x10000003.
    qub_wmodreg(p, site, 0, int32_t(kSetup | msb | (has(p, "PREFX") ? 1u : 0u)), 32);
    udelay(kSiWordUs);
    si5326_regcfg rc{};
    rc.fref = kSiRefHz;
    // Both outputs are asked for eight times the rate, so a rate of 10 MHz asks for 80 MHz.
    rc.dclk1 = rc.dclk2 = 8.0 * rate;
    rc.dwght1 = rc.dwght2 = 1.0;
    si5326_regcfg_init(&rc, kSiType);
    rc.debuglevel = -1;
    si5326_regcfg_bwsel(&rc, kSiBandwidth);
    si5326_regcfg_clkin(&rc, kSiInput);
    // A rate the dividers cannot meet only gives a warning; the planned words are still written
    // and the set-up returns 0.
    if (si5326_regcfg_dividers(&rc) != 0) std::printf("D2ES Warning: Sample rate not possible. Using %f\n", rc.fclk2);
    qor::iom::si5326_print_debug(&rc);
    for (int i = 0; i < rc.count; ++i) esxd_wmodreg_si5326(p, site, rc.regs[i]);
    return 0;
  }
  // A refused letter is reported, then treated like N.
  if (m != 0 && !((m == 'A' && site == 1) || (m == 'B' && site == 2) || m == 'N'))
    qor::iom::muxclk_refused(m, site, "N,P,or P w/flag PREFX");
  // The rate plays no part from here on, since the words are a fixed list.
  qub_wmodreg(p, site, 0, int32_t(kSetup | kOwnClock | msb), 32);
  udelay(kSiWordUs);
  for (uint32_t w : kOwnClockWords) esxd_wmodreg_si5326(p, site, w);
  return 0;
}

int qub_enable_valkor(QUBSTRUCT* p, int site, int on) { return qor::iom::reg_enable(p, site, 0, on); }

} // extern "C"
