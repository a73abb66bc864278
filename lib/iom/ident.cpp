// Module identification: which module sits in each site, from the JTAG
// identification codes of the module FPGAs, the design ids of the older
// module FPGAs, the module probe of card type 9 and the controller's status
// word of card type 6.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bus/modclass.h"
#include "bus/pmbus.h"
#include "bus/qub9.h"
#include "hw/classcodes.h"
#include "hw/iocport.h"
#include "hw/iom_hw.h"
#include "iom/gps/gps.h"
#include "iom/iom.h"
#include "iom/upcalls.h"

namespace {

using namespace qor::hw;

const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }

void set_site(QUBSTRUCT* p, int site, int code, int rev) {
  p->mtype[site - 1] = int8_t(code);
  p->mrev[site - 1] = int8_t(rev);
}

void set_both(QUBSTRUCT* p, int code, int rev) {
  set_site(p, 1, code, rev);
  set_site(p, 2, code, rev);
}

int site_count(const QUBSTRUCT* p) { return p->nmods < 2 ? (p->nmods < 0 ? 0 : p->nmods) : 2; }

// The top byte of the module word that carries the design id.
int design_word_id(QUBSTRUCT* p, int site) { return int(uint32_t(qub_jpmemrd(p, site, kModDesignWord, 4)) >> 24); }

// Card type 9: the module behind the part bridge answers a probe register
// and its id.
int ident_type9(QUBSTRUCT* p) {
  int32_t st = 0;
  uint32_t probe = uint32_t(part_qub9(p, 0, kPartReadX, kQ9Probe, 0, &st));
  if (probe != kQ9ProbeAnswer) {
    part_qub9(p, 0, kPartOpReset, kQ9Probe, kQ9ProbeReset, &st);
    probe = uint32_t(part_qub9(p, 0, kPartReadX, kQ9Probe, 0, &st));
    if (probe != kQ9ProbeAnswer) {
      set_both(p, kModNone, 0);
      return 0;
    }
  }
  const uint32_t id = uint32_t(part_qub9(p, 0, kPartReadX, kQ9ModuleId, 0, &st)) & kQ9IdMask;
  set_both(p, kModNone, 0);
  if (id == kQ9IdAxd) {
    set_both(p, kAxd, 6);
    return 2;
  }
  if (id == kQ9IdQsfp) {
    set_both(p, kQsfpxd, 28);
    return 2;
  }
  return 0;
}

// One site of the older cards by the IDCODE of its FPGA (version nibble
// dropped). The site's class code is RFXD while it is decided.
void decide_by_idcode(QUBSTRUCT* p, int site, uint32_t code) {
  switch (code) {
  case kIdRfxd: return; // RFXD, revision as it was
  case kIdPavik: set_site(p, site, kA2d, 14); return;
  case kIdQuenta:
    set_site(p, site, kA2d, 18);
    set_site(p, 1, kA2d, 18);
    return;
  case kIdSp6:
    switch (getSP6id(p, site)) {
    case kDsgBelmir1:
    case kDsgBelmir2:
    case kDsgBelmir3: set_site(p, site, kD2awg, 3); return;
    case kDsgCorvil1:
    case kDsgCorvil2: set_site(p, site, kLb2d, 3); return;
    case kDsgD2rf: set_site(p, site, kD2rf, 0); return;
    case kDsgQuenta:
      set_site(p, site, kA2d, 18);
      set_site(p, 1, kA2d, 18);
      return;
    default: p->mtype[site - 1] = int8_t(kModNone); return;
    }
  case kIdGps: set_site(p, site, kGps, std::max(1, qub_getGPSrev(p, site))); return; // 1 when it did not answer
  case kIdPreset: p->mtype[site - 1] = int8_t(kModTest); return; // the chain gave the preset back
  default: p->mtype[site - 1] = int8_t(kModNone); return;
  }
}

int field_in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Card type 6: the fiber and diode modules, which carry no JTAG device, by
// the controller's status word; only sites still NONE are decided.
void ident_type6(QUBSTRUCT* p) {
  int32_t w = int32_t(kT6StatusAsk);
  qub_msg(p, 0, kMsgNodeWrite, kT6StatusAddr, &w, 4, 0, -1);
  udelay(kT6StatusWaitUs);
  int32_t status = 0;
  qub_msg(p, 0, kMsgNodeRead, kT6StatusAddr, &status, 0, 4, -1);
  for (int site = 1; site <= 2; ++site) {
    if (p->mtype[site - 1] != 0) continue;
    const uint32_t f = (uint32_t(status) >> (16 * (site - 1))) & 0xFFFFu;
    const int a = int(f & 0xF), b = int((f >> 4) & 0xF), id = int(f >> 8);
    if (a == 0xF) {
      if (field_in(id, 167, 169)) {
        p->mtype[site - 1] = int8_t(b == 0xF ? kMsasxd : kDxmsas);
        continue;
      }
      if (field_in(id, 174, 176)) {
        p->mtype[site - 1] = int8_t(b == 0xF ? kSfppxd : kDxsfpp);
        continue;
      }
    } else if (!(a & 1)) {
      continue; // stays NONE
    }
    if (field_in(id, 139, 141)) {
      const int low = b & 3;
      p->mtype[site - 1] = int8_t(low == 3 ? kDsfpxd : low == 1 ? kSfpxd : kDxdsfp);
    }
  }
  w = 0;
  qub_msg(p, 0, kMsgNodeWrite, kT6StatusAddr, &w, 4, 0, -1);
  // A diode module in site 2 shows through its own identification code.
  const int former = p->mtype[1];
  if (former == kDxdsfp || former == kSfpxd) {
    p->mtype[1] = int8_t(kDiode);
    int32_t id = 0;
    qub_jtag(p, 2, kIrModIdcode, &id, -32, 0);
    if ((uint32_t(id) & kIdCodeMask) == kIdDiode) p->mtype[0] = int8_t(kSfpxd);
    else p->mtype[1] = int8_t(former);
  }
}

} // namespace

extern "C" {

int getIOMsig(QUBSTRUCT* p, int) {
  if (!p) return 0;
  if (p->type == 9) return ident_type9(p);
  const int sites = site_count(p);
  for (int site = 1; site <= sites; ++site) {
    p->mtype[site - 1] = int8_t(kRfxd);
    uint32_t word = kIdPreset;
    qub_jtag(p, site, kIrModIdcode, reinterpret_cast<int32_t*>(&word), -32, 0);
    if (p->verbose == 3) std::printf("JTag Mod=%d IDCode=%08x\n", site, unsigned(word));
    decide_by_idcode(p, site, word & kIdCodeMask);
  }
  int result = 0;
  if (findintflag("NOIOM", cfg(p)) <= 0) result = detect_galvor_mods(p);
  if (p->type == 6) ident_type6(p);
  if (p->type == 8)
    for (int site = 1; site <= 2; ++site)
      if (p->socletter[site - 1] == 'R') set_site(p, site, p->revision == 4 ? kUkebxd : kQsfpxd, 0);
  if (p->mrev[0] == 19) p->mrev[0] = p->mrev[1] = 20;
  return result;
}

int getSP6id(QUBSTRUCT* p, int site) {
  if (!p || (site != 1 && site != 2)) return 0;
  uint32_t user = 0;
  qub_jtag(p, site, kIrSp6User, reinterpret_cast<int32_t*>(&user), -32, 0);
  if (user == kIdPreset && findintflag("NOSP6ID", cfg(p)) <= 0) return design_word_id(p, site);
  const uint32_t word = uint32_t(qub_idbscan(p, site, 0));
  const uint32_t sig = word & kBscanSigMask;
  if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "BSID side=%d sig=%08x\n", site, unsigned(sig));
  if (sig == kBscanSigD2rf && (word & kBscanSelMask) == kBscanSelD2rf) return kDsgD2rf;
  if (sig == kBscanSigCorvil && (word & kBscanSelMask) == kBscanSelCorvil) return kDsgCorvil2;
  // Any other design shows its id once the identification image is loaded.
  qor::iom::up::files.load(p, "qorsp6_h", int(uint32_t(LOAD_IOMFPGA) | uint32_t(site)));
  return design_word_id(p, site);
}

} // extern "C"
