// The records of the modules the framework drives itself, with no family
// folder of their own: the older data-link, fiber and SFP modules, the
// revisions of a class that no family of it answers for, and the input code
// of an output-only class. Their port set-ups are the framework's short ones
// (iom/mport_inline.cpp), their reloads at most an image by direction. They
// are searched after every family, so a family of some revisions of a class
// comes first.
#include <cstdint>
#include <cstdio>

#include "bus/modclass.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "hw/modfacts.h"
#include "iom/driver.h"
#include "iom/iom.h"
#include "iom/mport.h"
#include "iom/plain.h"
#include "iom/reload.h"
#include "pm/pm.h"

namespace qor::iom {

namespace {

using namespace qor::hw;
using mport::Ctx;

constexpr int kBoth = Reload::kBoth;

int magnitude(int v) { return v < 0 ? -v : v; }
bool input(const Ctx& c) { return module_is_input(c.eff); }

// --- Port set-ups.

int nothing_to_set_up(Ctx&) { return 0; }

// The serial-sample input module: its mode bits; the output module has
// nothing to set up.
int t2d_port(Ctx& c) {
  if (input(c)) c.word |= kMcfgT2d;
  return 0;
}

// A SONET module of a revision no family answers for: clocked as the
// families of its class.
int sonet_port(Ctx& c) {
  c.s4_inverted_clock = c.rev >= 1;
  return 0;
}

// The multi-stream module: its port moves bytes, so the rate counts the
// bytes of a sample (both halves of a complex one).
int msas_port(Ctx& c) {
  const int b = magnitude(c.bits);
  c.rate = int(int64_t(c.rate) * (mport::complex_bits(c) ? b * 2 : b) / 8);
  c.bits = 8;
  return 0;
}

int sfpp_input_port(Ctx& c) {
  mport::both_sites(c);
  return 0;
}

int ukeb_port(Ctx& c) { return !c.already && qub_setup_ukeb(c.p) < 0 ? -1 : 0; }

// The A2D modules of the revisions no family answers for: their mode and
// rate range.
int a2d_port(Ctx& c) {
  int lo = 5, hi = 65;
  bool complex_ok = true;
  const int rev = c.rev;
  mport::a2d_mode(c);
  if (rev == 1) {
    c.word |= kMcfgA2dRev1;
    lo = 1, hi = 100;
  } else if (rev == 5 || rev == 7) {
    lo = 1, hi = 105;
    complex_ok = false;
  } else if (rev == 6) {
    lo = 25, hi = 210;
    if (magnitude(c.bits) == 8 && c.own) {
      c.rate /= 2;
      c.bits = mport::signed16(c);
    }
  } else if (rev == 8) {
    lo = 2, hi = 125;
  }
  if (complex_ok || !mport::complex_bits(c)) return mport::a2d_range(c, 0, lo, hi);
  if (c.dir > 0) std::printf("Warn: %s does not support complex data output\n", getIomName(c.eff, c.rev));
  mport::range_warn(c, 0, 52);
  return 0;
}

// Named without a revision: the A2D module each card type came with.
int a2d_default_rev(int, int card_type, bool) {
  switch (card_type) {
  case 2: return 2;
  case 3: return 3;
  case 4:
  case 10: return 7;
  case 5:
  case 6:
  case 7:
  case 8: return 8;
  case 12: return 1;
  default: return 0;
  }
}

int lb2d_port(Ctx& c) {
  mport::range_warn(c, 10, 250);
  return 0;
}

// The input code of an output-only class: set up and loaded as its output
// module.
const Driver* output_module(int code, int rev) { return find_driver(magnitude(code), rev); }

int as_output_port(Ctx& c) {
  const Driver* d = output_module(c.eff, c.rev);
  return d && d->port_setup ? d->port_setup(c) : mport::unsupported(c);
}

// --- Reloads.

bool fpdp_reload(Reload& r, int site, int target) {
  r.image(r.code[site - 1] > 0 ? "qorfpdpo" : "qorfpdpi", target);
  return true;
}

// Its image goes to the first site whichever site holds it.
bool fpqc_reload(Reload& r, int site, int) {
  r.image(r.code[site - 1] > 0 ? "qorfpqco" : "qorfpqci", 1);
  return true;
}

bool gxd_reload(Reload& r, int site, int target) {
  if (module_is_input(r.code[site - 1])) r.image("qorgxd", target);
  return true;
}

bool nf_reload(Reload& r, int, int) {
  if (r.p->isY5) r.image("qordrovik", kBoth);
  return true;
}

bool as_output_reload(Reload& r, int site, int target) {
  const Driver* d = output_module(r.code[site - 1], r.rev[site - 1]);
  return d && d->reload ? d->reload(r, site, target) : true;
}

// --- The records.

constexpr Driver e2d_rec{.name = "e2d", .klass = 1, .both_dirs = true, .port_setup = &nothing_to_set_up};
constexpr Driver lv2d_rec{.name = "lv2d", .klass = 2, .both_dirs = true, .port_setup = &nothing_to_set_up};
constexpr Driver t2d_rec{.name = "t2d", .klass = 5, .both_dirs = true, .port_setup = &t2d_port};
constexpr Driver uxd_rec{.name = "uxd", .klass = 6, .both_dirs = true, .port_setup = &nothing_to_set_up};
constexpr Driver dr2d_rec{.name = "dr2d", .klass = kDr2d, .port_setup = &nothing_to_set_up};
constexpr Driver fpdp_rec{
    .name = "fpdp", .klass = 10, .both_dirs = true, .port_setup = &mport::setup_fpdp, .reload = &fpdp_reload};
constexpr Driver fpqc_rec{
    .name = "fpqc", .klass = 11, .both_dirs = true, .port_setup = &mport::setup_fpqc, .reload = &fpqc_reload};
constexpr Driver gxd_rec{
    .name = "gxd", .klass = 15, .both_dirs = true, .port_setup = &nothing_to_set_up, .reload = &gxd_reload};
constexpr Driver msas_rec{
    .name = "msas", .klass = 21, .both_dirs = true, .port_setup = &msas_port, .t6_bits = kT6BitsMsas};
constexpr Driver dsfp_rec{.name = "dsfp",
                          .klass = 22,
                          .both_dirs = true,
                          .port_setup = &nothing_to_set_up,
                          .unchecked = true,
                          .t6_bits = kT6BitsDsfp};
constexpr Driver sfp_rec{.name = "sfp",
                         .klass = 23,
                         .both_dirs = true,
                         .port_setup = &nothing_to_set_up,
                         .unchecked = true,
                         .t6_bits = kT6BitsSfp};
constexpr Driver sfpp_in_rec{
    .name = "sfpp-input", .klass = -24, .port_setup = &sfpp_input_port, .unchecked = true, .t6_bits = kT6BitsSfpp};
// Its output code has no port set-up.
constexpr Driver sfpp_out_rec{.name = "sfpp-output", .klass = 24, .unchecked = true, .t6_bits = kT6BitsSfpp};
constexpr Driver diode_rec{
    .name = "diode", .klass = kDiode, .port_setup = &nothing_to_set_up, .unchecked = true, .t6_bits = kT6BitsSfp};
// The other direction of its class code: no port set-up.
constexpr Driver diode_other_rec{.name = "diode-input", .klass = -kDiode, .unchecked = true, .t6_bits = kT6BitsSfp};
constexpr Driver ukeb_rec{.name = "ukeb", .klass = 34, .both_dirs = true, .port_setup = &ukeb_port, .unchecked = true};
constexpr Driver rf2d_rec{.name = "rf2d", .klass = -kD2rf, .port_setup = &as_output_port, .reload = &as_output_reload};

// Revisions of a class that no family of it answers for.
constexpr Driver a2d_other_rec{
    .name = "a2d-other", .klass = kA2d, .port_setup = &a2d_port, .rev_checked = true, .default_rev = &a2d_default_rev};
constexpr Driver d2a_other_rec{
    .name = "d2a-other", .klass = kD2a, .port_setup = &nothing_to_set_up, .rev_checked = true};
constexpr Driver sonet_other_rec{
    .name = "sonet-other", .klass = kSonet, .both_dirs = true, .port_setup = &sonet_port, .rev_checked = true};
constexpr Driver nf_other_rec{
    .name = "nf-other", .klass = kMagNf, .both_dirs = true, .port_setup = &mport::nf_port, .reload = &nf_reload};
constexpr Driver lb2d_other_rec{.name = "lb2d-other", .klass = kLb2d, .port_setup = &lb2d_port};
constexpr Driver flzr_other_rec{
    .name = "flzr-other", .klass = kMagFlzr, .both_dirs = true, .port_setup = &mport::flzr_port};
constexpr Driver axd_other_rec{.name = "axd-other", .klass = kAxd, .port_setup = &nothing_to_set_up};

constexpr const Driver* kPlain[] = {
    &e2d_rec,       &lv2d_rec,        &t2d_rec,         &uxd_rec,        &dr2d_rec,       &fpdp_rec,
    &fpqc_rec,      &gxd_rec,         &msas_rec,        &dsfp_rec,       &sfp_rec,        &sfpp_in_rec,
    &sfpp_out_rec,  &diode_rec,       &diode_other_rec, &ukeb_rec,       &rf2d_rec,       &a2d_other_rec,
    &d2a_other_rec, &sonet_other_rec, &nf_other_rec,    &lb2d_other_rec, &flzr_other_rec, &axd_other_rec,
};

} // namespace

std::span<const Driver* const> plain_drivers() { return kPlain; }

} // namespace qor::iom
