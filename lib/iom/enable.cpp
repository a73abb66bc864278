// Module enables (data flow on and off, or a reset, by class and revision)
// and the status word of the health record.
#include <cstdio>
#include <memory>

#include "device/cardport.h"
#include "hw/commands.h"
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "bus/cmdmod.h"
#include "iom/iom.h"
#include "iom/upcalls.h"
#include "bus/ioc.h"
#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "bus/modreg.h"

namespace {

using namespace qor::hw;

int magnitude(int code) { return code < 0 ? -code : code; }

const char* cfg(QUBSTRUCT* p) { return p->config ? p->config : ""; }

// The card status word of a site (base | 0x7FFC, plus the site).
int32_t card_status_word(QUBSTRUCT* p, int site) {
  return qub_acmd(p, kCmdRead, int32_t(uint32_t(p->cbase) | uint32_t(kCardStatusWord + site)), 0, 4);
}

// Belmir output on or off through its parts, with its state block; a site
// without a state block is left alone.
void belmir_enable(QUBSTRUCT* p, int site, int on) {
  int32_t* ss = iom_get_state(p, site);
  if (!ss) return;
  const int mode = iom_set_prt_jvm(p, site, 0);
  const bool qdrx = reinterpret_cast<const uint8_t*>(ss)[kBelmirQdrxByte] != 0;
  iom_prt_cmd(p, site, kBelmirSys, 0, 0, ss[kBelmirSysWord], 0xFF);
  if (on) {
    iom_prt_cmd(p, site, kPartMain, 0, 0, 2, 0xFF);
    if (!qdrx) iom_prt_cmd(p, site, kBelmirLink, 0, 0, 1, 0xFFFF);
    belmir_max5868_pin(p, site, int(kBelmirMutePin), (uint32_t(ss[kBelmirOptsWord]) & kBelmirOptMute) ? 1 : 0);
  } else {
    belmir_max5868_pin(p, site, int(kBelmirMutePin), 1);
    if (!qdrx) iom_prt_cmd(p, site, kBelmirLink, 0, 0, 0, 0xFFFF);
    iom_prt_cmd(p, site, kPartMain, 0, 0, 0, 0xFF);
    iom_prt_cmd(p, site, kPartMain, 0, 0, 5, 0xFF);
    iom_prt_cmd(p, site, kPartMain, 0, 0, 0, 0xFF);
  }
  iom_set_prt_jvm(p, site, mode);
}

// SDDS module: reset pulse, then run (on) or, for an input module, the
// input sync pair.
void sdds_enable(QUBSTRUCT* p, int site, int code, int on) {
  if (p->verbose & QUBV_PROGRESS) std::printf("SDDS Enable port=%d enable=%d\n", site, on);
  auto w = [&](int32_t v) { qub_wmodreg(p, site, kSddsCtlReg, v, 16); };
  w(kSddsReset);
  w(0);
  if (on) {
    w(kSddsRun);
    w(0);
    w(kSddsReset);
    w(1);
    w(kSddsRun);
    w(1);
  } else if (code < 0) {
    for (int i = 0; i < 2; ++i) {
      w(kSddsInputSync);
      w(kSddsSyncArg);
      udelay(kSddsSyncWaitUs);
    }
  }
}

// One site by its class code and revision; a 10 GbE enable leaves its
// result in *result.
int enable_site(QUBSTRUCT* p, int site, int on, int* result) {
  namespace up = qor::iom::up;
  const int code = p->mtype[site - 1], rev = p->mrev[site - 1], mag = magnitude(code);
  if (code == kA2d) {
    if (rev == 9) qub_enable_velmor(p, site, on);
    else if (rev == 10) qub_enable_dovrel(p, site, on);
    else if (rev == 13) qub_enable_ostrel(p, site, on);
    else if (rev == 11) qub_enable_lumbra(p, 2, on);
    else if (rev == 14) pavik_enable(p, site, on);
    else if (rev >= 15 && rev <= 18) rovald_enable(p, site, on);
    else if (rev == 20) {
      if (on) selvik_wr(p, 1, kPartMain, 0, 0, kSelvikOn, 0xFFFF);
      else if (card_status_word(p, 3 - site) == 0) selvik_wr(p, 1, kPartMain, 0, 0, kSelvikOff, 0xFFFF);
      iom_exec(p, 1);
      if (!on && p->nxcvr > 0) doXcvrFunc(p, "FREQ", 0.0);
    }
    return 0;
  }
  if (code == kD2a) {
    if (rev <= 7) qub_reset_d2a(p, site);
    else if (rev == 9) qub_enable_ulvek(p, site, on);
    return 0;
  }
  if (code == kD2awg) {
    if (rev == 3) belmir_enable(p, site, on);
    else qub_enable_d2awg(p, site, on);
    return 0;
  }
  if (code == kLb2d) {
    if (rev <= 2) lb2d_enable(p, site, on);
    else if (rev == 3) {
      const int mode = iom_set_prt_jvm(p, site, 0);
      iom_prt_cmd(p, site, kPartMain, 0, 0, on > 0 ? kCorvilOn : 0, int32_t(0xFFFFFFFF));
      iom_set_prt_jvm(p, site, mode);
    }
    return 0;
  }
  if (code == kD2rf) {
    d2rf_enable(p, site, on);
    return 0;
  }
  if (code == kD2pse) {
    if (!on) qub_reset_d2pse(p, site);
    return 0;
  }
  switch (mag) {
  case kMagFlzr: if (rev == 1) up::qub_enable_borvin(p, site, on); return 0;
  case kTgSdds: *result = up::qub_enable_quovin(p, site, on); return 0;
  case kTgVita: *result = up::qub_enable_torvik(p, site, on); return 0;
  case kMagCdr: if (!on) qub_reset_cdr2d(p, site); return 0;
  case kMagUdp: if (!on) up::qub_reset_sdds(p, site); return 0;
  case kMagNf: if (rev == 5 && !on) up::qub_reset_enkarfiber(p, site); return 0;
  case kSonet:
    if (rev <= 1) { if (!on) up::qub_reset_kalvan(p, site); }
    else if (rev == 2) { if (!on) up::qub_reset_lorvik(p, site); }
    else if (rev == 4) up::qub_enable_mavrin(p, site, on);
    else if (rev == 5) up::qub_enable_norvel(p, site, on);
    else if (rev == 6) up::qub_enable_ostvik(p, site, on);
    else if (rev == 7) up::qub_enable_pelran(p, site, on);
    return 0;
  case kMagEs: qub_enable_valkor(p, site, on); return 0;
  case kMagUflz: up::qub_enable_celvar(p, site, on); return 0;
  case kSdds: sdds_enable(p, site, code, on); return 0;
  case kMagQsfp: up::qub_enable_qsfp(p, site, on); return 0;
  default: return 0;
  }
}

// The clock status of a D2RF site through a command-module session: 254
// without a session, 255 when the module lock fails. The session and the
// card lock are given back on every path.
int d2rf_status(QUBSTRUCT* p, int site) {
  const module_target t{MODULE_TARGET_CMD, site, p};
  struct Free {
    void operator()(module_obj* o) const { module_free_obj(o, nullptr); }
  };
  std::unique_ptr<module_obj, Free> obj(module_alloc_obj(2, &t, nullptr));
  if (!obj) return kStatusNoSession;
  qor::CardLock lock(p);
  if (module_lock(obj.get(), nullptr) < 0) {
    std::printf("ERROR: ENABLE: Command Module Lock Failed!!\n");
    return kStatusNoLock;
  }
  cmdcfg_ctl(obj.get(), kD2rfStatusPart, 0, 1, 1, 0, 0xFF);
  cmdcfg_bufclr(obj.get());
  int op = 0, field = 0, arg = 0;
  int32_t d = 0;
  cmdcfg_stat(obj.get(), kCmdCorePart, 0, &op, &field, &arg, &d);
  cmdcfg_bufclr(obj.get());
  module_unlock(obj.get(), nullptr);
  const int pre = (findintflag("PREFX", cfg(p)) > 0 && !(d & 1)) ? 1 : 0;
  return (d & 2) ? pre : pre + 2;
}

int site_status(QUBSTRUCT* p, int site) {
  const int code = p->mtype[site - 1], rev = p->mrev[site - 1];
  if (code == kD2rf) return d2rf_status(p, site);
  if (code == kLb2d && rev == 3) {
    int32_t* ss = iom_get_state(p, site);
    return ss ? corvil_clkstat(p, site, ss) : kStatusNoLock;
  }
  if (code == kD2awg && rev == 3) {
    iom_get_state(p, site);
    return belmir_clkstat(p, site);
  }
  if (code == kA2d && rev == 14) {
    iom_get_state(p, site);
    return pavik_get_clkstat(p, site);
  }
  if (code == kA2d && rev == 20) {
    iom_get_state(p, 1);
    return selvik_get_clkstat(p, site);
  }
  return 0;
}

} // namespace

extern "C" {

int qub_enable_module(QUBSTRUCT* p, int port, int on) {
  if (!p) return -1;
  if (p->nxcvr > 0) doXcvrPrep(p, on);
  const int first = port == 2 ? 2 : 1, last = port == 1 ? 1 : 2;
  int result = 0;
  for (int site = first; site <= last; ++site) {
    if (p->flags & kHandleNoModules) continue;
    enable_site(p, site, on, &result);
  }
  return result;
}

int32_t status_flags(QUBSTRUCT* p) {
  if (!p) return 0;
  const uint32_t ioc = uint32_t(ioc_rd(p, kIocStatusFlags));
  uint32_t w = ((ioc >> 1) & 1u) | ((ioc & 1u) << 2);
  for (int site = 1; site <= 2; ++site)
    w |= (uint32_t(site_status(p, site)) & 0xFu) << (kStatusSiteShift + 4 * (site - 1));
  return int32_t(w);
}

} // extern "C"
