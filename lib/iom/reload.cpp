// Module firmware reload after the card's controller code was (re)loaded:
// per site, check the configured module against the detected one, load its
// FPGA image and module code, run its default set-up and leave it disabled;
// on series-5 cards then the controller's module control words, the IOC
// flag word and the module link tests; at the end the pause in which
// network modules find their links.
#include <cstdint>
#include <cstdio>
#include <string>

#include "bus/ioc.h"
#include "bus/modclass.h"
#include "bus/pmident.h"
#include "device/cardport.h"
#include "hw/classcodes.h"
#include "hw/drvfunc.h"
#include "hw/iom_hw.h"
#include "hw/modfacts.h"
#include "iom/driver.h"
#include "iom/iom.h"
#include "iom/reload.h"
#include "iom/upcalls.h"
#include "pm/pm.h"

namespace qor::iom {

char Reload::soc(int site) const { return p->socletter[site - 1]; }

int Reload::load(const char* name, uint32_t kind, int target) {
  const int r = up::files.load(p, name, int(kind | uint32_t(target)));
  if (r < 0) load_failed = true;
  return r;
}
int Reload::image(const char* name, int target) { return load(name, LOAD_IOMFPGA, target); }
int Reload::code_load(int target) { return load("qoriom", LOAD_JVM, target); }
void Reload::enable(int target, int on) { qub_enable_module(p, target, on); }

} // namespace qor::iom

namespace {

using namespace qor::hw;
using qor::iom::Driver;
using qor::iom::find_driver;

constexpr int kBoth = qor::iom::Reload::kBoth;
constexpr int kSecondUs = 1000000, kTenMsUs = 10000;
constexpr int kIocQueryServes = 0x200; // IOC query: the IOC serves the site's port

int mag_of(int code) { return code < 0 ? -code : code; }
bool rev_checked(int code, int rev) {
  const Driver* d = find_driver(code, rev);
  return d && d->rev_checked;
}
bool exempt(int code, int rev) {
  const Driver* d = find_driver(code, rev);
  return d && d->unchecked;
}
// Both sites holding this module load site by site.
bool apart(int code, int rev) {
  const Driver* d = find_driver(code, rev);
  return d && (d->reload_apart == 2 || (d->reload_apart == 1 && code == d->klass));
}
// The type-6 module control bits of a site's module.
uint32_t t6_bits(const Driver* d, int site) {
  const uint32_t b = d ? d->t6_bits : 0;
  return site == 1 ? b : b << kT6Site2Shift;
}

struct Reload : qor::iom::Reload {
  bool both_sites() const;
  bool matches(int site) const;
  void clear_sum(int site) {
    p->dataword = 0;
    io_ctl(p, kDrvRegWrite, kRegStateSumBase + 4 * site, &p->dataword, 4);
  }
  // Loads and sets up the configured module of the pass; false when the
  // module's own steps already left it disabled (or enabled on purpose).
  bool load_and_setup(int site, int target);
  void pass(int site, int target);
  void finish_series5();
  void end_pause();
};

bool Reload::both_sites() const {
  if (dcode[0] != dcode[1] || drev[0] != drev[1]) return false;
  if (soc(1) != soc(2)) return false;
  const int c1 = code[0], c2 = code[1], m = mag_of(c1);
  if (isBiDir(m) ? m != mag_of(c2) : c1 != c2) return false;
  if (rev_checked(c1, rev[0]) && rev[0] != rev[1]) return false;
  return true;
}

bool Reload::matches(int s) const {
  const int c = code[s - 1], m = mag_of(c), d = dcode[s - 1];
  if (c == 0 || module_is_test(c) || exempt(c, rev[s - 1])) return true;
  if (mag_of(d) != m) return false;
  if (!isBiDir(m) && d != c) return false;
  if (rev_checked(c, rev[s - 1]) && drev[s - 1] != rev[s - 1]) return false;
  return true;
}

bool Reload::load_and_setup(int s, int target) {
  const Driver* d = find_driver(code[s - 1], rev[s - 1]);
  if (!d) return true;
  if (d->t6_bits) {
    t6 |= t6_bits(d, s);
    if (target == kBoth) t6 |= t6_bits(find_driver(code[1], rev[1]), 2);
  }
  if (d->reload) return d->reload(*this, s, target);
  if (d->image) image(d->image, target);
  if (d->code) code_load(target);
  return true;
}

void Reload::pass(int s, int target) {
  load_failed = false;
  ioc = getIOCsig(p, kIocQueryServes | s);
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
  if (load_and_setup(s, target)) enable(target, 0);
  // A module left without its firmware counts like a mismatch.
  if (load_failed) --result;
}

void Reload::finish_series5() {
  uint32_t word = module_is_diode(code[1]) ? kCtlDiode : (p->revision == kCtlRev15Card ? kCtlRev15 : kCtlOther) ^ t6;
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
    qor::iom::iom_link_test(p, kSiteNodeBase + s);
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
  Reload r;
  r.p = p;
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
      const bool alone = r.soc(1) == 'R' || apart(c, r.rev[0]);
      if (r.both_held && (p->qdrx == 0 || p->qdrx == 3) && !alone) target = kBoth;
    }
    r.pass(s, target);
    if (target == kBoth) break;
  }
  if (p->isY5) r.finish_series5();
  r.end_pause();
  return r.result;
}

} // extern "C"
