// Module firmware reload after the card's controller code was (re)loaded:
// per site, check the configured module against the detected one, load its
// FPGA image and module code, run its default set-up and leave it disabled;
// on series-5 cards then the controller's module control words, the IOC
// flag word and the module link tests; at the end the pause in which
// network modules find their links.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "iom/gps/gps.h"
#include "device/cardport.h"
#include "hw/driver.h"
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "bus/cmdmod.h"
#include "iom/iom.h"
#include "iom/belmir/belmir.h"
#include "iom/corvil/corvil.h"
#include "iom/d2awg/d2awg.h"
#include "iom/lb2d/lb2d.h"
#include "iom/pavik/pavik.h"
#include "iom/rovald/rovald.h"
#include "iom/selvik/selvik.h"
#include "iom/upcalls.h"
#include "pm/pm.h"
#include "bus/ioc.h"
#include "bus/modclass.h"
#include "bus/modreg.h"
#include "bus/pmident.h"

namespace {

using namespace qor::hw;
namespace up = qor::iom::up;

// Class magnitudes the reload goes by.
enum : int {
  kMagA2d = 3, kMagCxd = 4, kMagFpdp = 10, kMagFpqc = 11, kMagUdp = 12, kMagSonet = 13, kMagSdds = 14,
  kMagGxd = 15, kMagNf = 16, kMagCdr = 17, kMagLb2d = 18, kMagFlzr = 19, kMagRfxd = 20, kMagMsas = 21,
  kMagDsfp = 22, kMagSfp = 23, kMagSfpp = 24, kMagEs = 25, kMagTgSdds = 26, kMagD2awg = 27, kMagUflz = 28,
  kMagGps = 29, kMagDiode = 30, kMagTgVita = 31, kMagD2rf = 32, kMagQsfp = 33, kMagUkeb = 34, kMagD2pse = 9,
};

constexpr int kBoth = 3; // load and enable target of both sites
constexpr int kSecondUs = 1000000, kTenMsUs = 10000, kTgClkSettleUs = 100000;
constexpr int kSddsPauseSec = 5;
constexpr int kIocQueryServes = 0x200; // IOC query: the IOC serves the site's port

// Type-6 module control bits of a site's class.
uint32_t t6_bits(int mag, int site) {
  uint32_t b = 0;
  switch (mag) {
  case kMagMsas: b = kT6BitsMsas; break;
  case kMagDsfp: b = kT6BitsDsfp; break;
  case kMagSfp: case kMagDiode: b = kT6BitsSfp; break;
  case kMagSfpp: b = kT6BitsSfpp; break;
  default: return 0;
  }
  return site == 1 ? b : b << kT6Site2Shift;
}

int mag_of(int code) { return code < 0 ? -code : code; }
bool rev_checked(int mag) { return mag == kMagA2d || mag == kMagSonet || mag == kMagTgSdds || mag == kMagTgVita; }
bool exempt(int mag) {
  return mag == kMagDsfp || mag == kMagSfp || mag == kMagSfpp || mag == kMagDiode || mag == kMagQsfp ||
         mag == kMagUkeb;
}

struct Reload {
  QUBSTRUCT* p;
  int code[2] = {0, 0}, rev[2] = {0, 0};   // configured
  int dcode[2] = {0, 0}, drev[2] = {0, 0}; // detected
  uint32_t crc[2] = {0, 0};                // loaded-image CRCs at entry
  int result = 0, pause = 0;
  uint32_t t6 = 0;
  bool both_held = false; // the both-sites test of site 1's pass held
  bool load_failed = false;

  const char* cfg() const { return p->config ? p->config : ""; }
  char soc(int site) const { return p->ioccode[site - 1]; }
  bool qdrx_bit(int site) const { return (p->qdrx >> (site - 1)) & 1; }

  int load(const char* name, uint32_t kind, int target) {
    const int r = up::qub_loadfile(p, name, int(kind | uint32_t(target)));
    if (r < 0) load_failed = true;
    return r;
  }
  int image(const char* name, int target) { return load(name, LOAD_IOMFPGA, target); }
  int code_load(int target) { return load("qoriom", LOAD_JVM, target); }
  void enable(int target, int on) { qub_enable_module(p, target, on); }

  bool both_sites() const;
  bool matches(int site) const;
  void clear_sum(int site) {
    p->dataword = 0;
    io_ctl(p, kDrvRegWrite, kRegStateSumBase + 4 * site, &p->dataword, 4);
  }
  void d2rf_pulse(int target);
  void sdds(int site, int target);
  void tgsdds(int r);
  void tgvita(int r);
  void belmir(int target);
  // Loads and sets up the configured module of the pass; false when the
  // module's own steps already left it disabled (or enabled on purpose).
  bool load_and_setup(int site, int target, int ioc);
  void pass(int site, int target);
  void finish_series5();
  void end_pause();
};

bool Reload::both_sites() const {
  if (dcode[0] != dcode[1] || drev[0] != drev[1]) return false;
  if (soc(1) != soc(2)) return false;
  const int c1 = code[0], c2 = code[1], m = mag_of(c1);
  if (isBiDir(m) ? m != mag_of(c2) : c1 != c2) return false;
  if (rev_checked(m) && rev[0] != rev[1]) return false;
  return true;
}

bool Reload::matches(int s) const {
  const int c = code[s - 1], m = mag_of(c), d = dcode[s - 1];
  if (c == 0 || c == kModTest || exempt(m)) return true;
  if (mag_of(d) != m) return false;
  if (!isBiDir(m) && d != c) return false;
  if (rev_checked(m) && drev[s - 1] != rev[s - 1]) return false;
  return true;
}

// The D2RF module's reset: part 0 register 0 pulsed through a
// command-module session.
void Reload::d2rf_pulse(int target) {
  const module_target t{MODULE_TARGET_CMD, target, p};
  struct Free {
    void operator()(module_obj* o) const { module_free_obj(o, nullptr); }
  };
  std::unique_ptr<module_obj, Free> obj(module_alloc_obj(kD2rfModuleType, &t, nullptr));
  if (!obj) return;
  qor::CardLock lock(p);
  if (module_lock(obj.get(), nullptr) < 0) {
    std::printf("ERROR: ENABLE: Command Module Lock Failed!!\n");
    return;
  }
  cmdcfg_ctl(obj.get(), kPartMain, 0, kCmdOpRegWrite, 0, kD2rfPulseOn, kD2rfPulseMask);
  cmdcfg_delay(obj.get(), kD2rfPulseUs);
  cmdcfg_ctl(obj.get(), kPartMain, 0, kCmdOpRegWrite, 0, 0, kD2rfPulseMask);
  cmdcfg_delay(obj.get(), kD2rfPulseUs);
  cmdcfg_bufclr(obj.get());
  module_unlock(obj.get(), nullptr);
}

// SDDS modules: the image by revision and VLAN use; one image for both
// sites where both hold the same module.
void Reload::sdds(int s, int target) {
  auto name_of = [&](int site) {
    int r = rev[site - 1];
    if (r == 5) {
      int32_t id = 0;
      qub_jtag(p, site, kIrModIdcode, &id, -32, 0);
      if (uint32_t(id) == kSddsRev6Id) r = 6;
    }
    const bool vlan = up::sdds_vlan(p, site) != -1;
    return std::string("qorfenvik") + std::to_string(r) + (vlan ? "v" : "");
  };
  int r = 0;
  if (both_held && s == 1) {
    r = image(name_of(1).c_str(), kBoth);
  } else if (both_held && s == 2) {
    const bool vlan1 = up::sdds_vlan(p, 1) != -1, vlan2 = up::sdds_vlan(p, 2) != -1;
    if (vlan1 != vlan2) r = image(name_of(2).c_str(), 2);
  } else {
    r = image(name_of(s).c_str(), target);
  }
  up::qub_setup_sdds(p, s, 0, kSecondUs, 16);
  if (r > 0) pause = kSddsPauseSec;
}

// 10 GbE SDDS modules: after a fresh image the PHY clocks, and the PHY
// firmware where the PHY-ready register reads 0. The register is marked
// only after a good PHY load, so that a failed one is tried again at the
// next boot.
void Reload::tgsdds(int r) {
  if (r <= 0) return;
  udelay(kSecondUs);
  up::qub_setup_tgsdds_clks(p, 1, -1, kSecondUs, 0);
  udelay(kTgClkSettleUs);
  if (qor::bus::rmodreg_value(p, 2, kTgPhyReady, 32) != 0) return;
  if (up::qub_initAMCC_tgsdds(p) < 0) {
    std::printf("AMCC Load Failed\n");
    return;
  }
  qub_wmodreg(p, 2, kTgPhyReady, int32_t(kTgPhyLoaded), 32);
}

void Reload::tgvita(int r) {
  if (r <= 0) return;
  udelay(kSecondUs);
  up::qub_setup_tgvita_clks(p);
  for (int32_t reg = kTgVitaClear; reg <= kTgVitaClearEnd; ++reg) qub_wmodreg(p, 1, reg, 0, 32);
}

void Reload::belmir(int target) {
  const bool q = target == kBoth ? p->qdrx != 0 : qdrx_bit(target);
  image(q ? "qorbelmirx_hx" : "qorbelmirx_h", target);
  code_load(target);
  if (q) {
    belmir_setup(p, target, 1, -16, 250000000, -100, 0);
    enable(target, 1);
    udelay(kTenMsUs);
    enable(target, 0);
  }
  enable(target, 0);
  if (findintflag("AWGTONE", cfg()) > 0) {
    belmir_setup(p, target, 1, -16, 125000000, 0, 0);
    enable(target, 1);
  }
}

bool Reload::load_and_setup(int s, int target, int ioc) {
  const int c = code[s - 1], r = rev[s - 1], m = mag_of(c);
  switch (m) {
  case kMagA2d:
    if (c == kA2d) {
      if (r == 9) image("qorvelmor", target);
      else if (r == 10) image("qordovrel", target);
      else if (r == 13) image("qorostrel", target);
      else if (r == 11) image("qorlumbra", 2);
      else if (r == 14) {
        image(soc(s) == 'H' ? "qorpavik_h" : "qorpavik_d", target);
        code_load(target);
        pavik_setup(p, target, 0);
      } else if (r >= 15 && r <= 18) {
        image("qorrovald_hh", 2);
        rovald_reset(p);
      } else if (r == 20) {
        const char* name = isZarvik(p) ? "qorselvikxo_hh" : p->qdrx != 0 ? "qorselvikx_hh" : "qorselvikx_hh6";
        const int lr = image(name, 1);
        code_load(1);
        if (lr != 0) selvik_setup(p, 1, -1, -16, 250000000, -30, 0);
      }
    } else {
      if (r < 8) image("qord2a", target);
      else if (r == 9) image("qorulvek", target);
    }
    return true;
  case kMagCdr: image(c < 0 ? "qorcdr2d" : "qord2cdr", target); return true;
  case kMagCxd:
    if (c == kCxd) image("qorcxd", target);
    return true;
  case kMagGxd:
    if (c < 0) image("qorgxd", target);
    return true;
  case kMagFpdp: image(c > 0 ? "qorfpdpo" : "qorfpdpi", target); return true;
  case kMagUdp: image("qorsdds", target); return true;
  case kMagMsas: case kMagDsfp: case kMagSfp: case kMagSfpp: case kMagDiode:
    t6 |= t6_bits(m, s);
    if (target == kBoth) t6 |= t6_bits(mag_of(code[1]), 2);
    return true;
  case kMagRfxd:
    if (c == kRfxd) {
      if (r == 1) image("qorfaldir", s);
      else if (r == 2) image("qorgorvik", s);
      else if (r == 3) image("qoriskor", s);
    }
    return true;
  case kMagD2rf:
    image("qord2rf_h", target);
    code_load(target);
    d2rf_pulse(target);
    return true;
  case kMagSonet:
    if (r == 0 || r == 1) image("qorsonet", target);
    else if (r == 2) image("qorlorvik", kBoth);
    else if (r == 4) image("qormavrin", kBoth);
    else if (r == 5) image(p->isY5 ? "qornorvelp5" : "qornorvelp4", kBoth);
    else if (r == 6) image("qorostvik", 2);
    else if (r == 7) image("qorpelran", 2);
    return true;
  case kMagUflz:
    if (r == 1) image("qorcelvar", target);
    return true;
  case kMagFpqc: image(c > 0 ? "qorfpqco" : "qorfpqci", 1); return true;
  case kMagD2pse:
    if (c > 0) image("qord2pse", 2);
    return true;
  case kMagNf:
    if (p->isY5) image("qordrovik", kBoth);
    return true;
  case kMagFlzr:
    if (r == 1 && p->isY5) image("qorborvin", 2);
    return true;
  case kMagEs:
    if (r == 1) image(c < 0 ? "qoryostel" : "qorambrel", target);
    return true;
  case kMagD2awg:
    if (c != kD2awg) return true;
    if (r == 1) image("qorvadrin", target);
    else if (r == 2) {
      image("qoryarvo", target);
      if (ioc == 0) qub_setup_d2awg(p, target, 1, -16, 125000000, 0, 0);
    } else if (r == 3) {
      belmir(target);
      return false;
    }
    return true;
  case kMagGps: {
    if (c != kGps) return true;
    const int lr = image(qub_getGPSrev(p, s) == 2 ? "qorgpsx_d" : "qorgps_d", s);
    if (lr != 0 || crc[s - 1] == 0) qub_setup_gps(p, s);
    return true;
  }
  case kMagTgSdds: tgsdds(image(r == 3 ? "qorsulvan" : r == 2 ? "qorrastok" : "qortgsdds", 2)); return true;
  case kMagTgVita: tgvita(image("qortgvita", 2)); return true;
  case kMagLb2d:
    if (c != kLb2d) return true;
    if (r <= 2) {
      if (image("qordastra", target) >= 1) lb2d_setup(p, target, -1, -16, 10000000, 0, 0);
    } else if (r == 3) {
      image("qorcorvilx_h", target);
      code_load(target);
      corvil_setup(p, target, -1, -16, 10000000, 0, 0);
    }
    return true;
  case kMagSdds: sdds(s, target); return true;
  default: return true;
  }
}

void Reload::pass(int s, int target) {
  load_failed = false;
  const int ioc = getIOCsig(p, kIocQueryServes | s);
  if (target == kBoth) {
    clear_sum(1);
    clear_sum(2);
  } else {
    clear_sum(s);
  }
  if (!matches(s)) {
    const std::string config = getIomName(code[s - 1], rev[s - 1]);
    const std::string detect = getIomName(dcode[s - 1], drev[s - 1]);
    std::printf("Configuration mismatch on module=%d config=%s detect=%s\n", s, config.c_str(), detect.c_str());
    --result;
    return;
  }
  if (load_and_setup(s, target, ioc)) enable(target, 0);
  // A module left without its firmware counts like a mismatch.
  if (load_failed) --result;
}

void Reload::finish_series5() {
  uint32_t word = code[1] == kDiode ? kCtlDiode : (p->revision == kCtlRev15Card ? kCtlRev15 : kCtlOther) ^ t6;
  const int trx = findintflag("TRXPOL", cfg());
  if (trx > 0) word ^= uint32_t(trx) << kTrxPolShift;
  if (p->type == 6) {
    int32_t w = int32_t(word);
    qub_msg(p, 0, kMsgNodeWrite, kT6StatusAddr, &w, 4, 0, -1);
    int32_t rios = findintflagdef("RIOS", cfg(), kRiosDefault);
    qub_msg(p, 0, kMsgNodeWrite, kT6RiosAddr, &rios, 4, 0, -1);
  }
  udelay(kTenMsUs);
  getIOCsig(p, 0);
  char sig[5] = {p->ioccode[0], p->ioccode[1], p->ioccode[2], p->ioccode[3], 0};
  setIOCsig(p, kIocQueryServes, sig);
  for (int s = 1; s <= 2; ++s) {
    if (soc(s) != 'H' || code[s - 1] == 0) continue;
    test_memory(p, kSiteNodeBase + s, kLinkTestOut, 0);
    test_memory(p, kSiteNodeBase + s, kLinkTestIn, 0);
  }
}

void Reload::end_pause() {
  if (findflag("IOMWAIT", cfg()) < 0) {
    if (pause > 0) {
      std::printf("Pause %d sec for I/O module link discovery ... see IOMWAIT flag.\n", pause);
      udelay(int64_t(pause) * kSecondUs);
    }
    return;
  }
  const int n = findintflag("IOMWAIT", cfg());
  if (n >= 1) udelay(int64_t(n) * kSecondUs);
}

} // namespace

extern "C" {

int reloadModuleCode(QUBSTRUCT* p) {
  if (!p) return -1;
  Reload r{p};
  r.crc[0] = p->loadcrc[1];
  r.crc[1] = p->loadcrc[2];
  for (int i = 0; i < 2; ++i) {
    r.code[i] = r.dcode[i] = p->mtype[i];
    r.rev[i] = r.drev[i] = p->mrev[i];
  }
  if (p->isY5) {
    // Detect, keep what was found, and give the handle its configuration back.
    getIOMsig(p, 0);
    for (int i = 0; i < 2; ++i) {
      r.dcode[i] = p->mtype[i];
      r.drev[i] = p->mrev[i];
      p->mtype[i] = int8_t(r.code[i]);
      p->mrev[i] = int8_t(r.rev[i]);
    }
  }
  for (int s = 1; s <= 2; ++s) {
    int target = s;
    if (s == 1) {
      r.both_held = r.both_sites();
      const int c = r.code[0];
      const bool apart = r.soc(1) == 'R' || mag_of(c) == kMagSdds || c == kRfxd || c == kGps;
      if (r.both_held && (p->qdrx == 0 || p->qdrx == 3) && !apart) target = kBoth;
    }
    r.pass(s, target);
    if (target == kBoth) break;
  }
  if (p->isY5) r.finish_series5();
  r.end_pause();
  return r.result;
}

} // extern "C"
