// The RF tuner modules (RFXD): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "iom/rfxd/rfxd.h"

namespace qor::iom {

namespace {

// The input module's image by revision, to its own site.
bool rfxd_reload(Reload& r, int site, int) {
  if (r.code[site - 1] != hw::kRfxd) return true;
  const int rev = r.rev[site - 1];
  if (rev == 1) r.image("qorfaldir", site);
  else if (rev == 2) r.image("qorgorvik", site);
  else if (rev == 3) r.image("qoriskor", site);
  return true;
}

int rfxd_port_setup(mport::Ctx& c) {
  return !c.already && rfxd_setup(c.p, c.site, c.dir, c.bits, c.rate, c.gain, int(c.flags)) < 0 ? -1 : 0;
}

// The menu of its debug commands.
constexpr char kDebugHelp[] =
    "  0x80 - print help menu\n"
    "  0x81 - IQ compensation, 0 = off, 1 = on\n"
    "  0x82 - Set filter bandwidth\n"
    "  0x83 - Set gain discretely\n"
    "  0x84 - Force DC offset calibration\n"
    "  0x85 - Select reference source, 0 = int, 1 = ext\n"
    "  0x86 - JORVEL 2.5 control\n"
    "  0x87 - set LNA\n"
    "  0x88 - set DAC chan (high word) to setting (low word)\n"
    "  0x89 - synrd, synwr - address, data, address msb =1 -> write\n"
    "  0x8a - set wideband filter bias discretely\n"
    "  0x8b - dump RAM parameters\n"
    "  0x8c - AGC: set alpha, beta, reset AGC\n"
    "  0x8d - print AGC registers\n"
    "  0x8e - execute AGC\n"
    "  0x8f - hardware tests\n";

// Named without a revision: revision 3 (the input module; its output code
// has no default).
int rfxd_default_rev(int code, int, bool) { return code == hw::kRfxd ? 3 : 0; }

} // namespace

// Its keys (keys.cpp).
bool rfxd_set_key(const KeyArgs& k);
bool rfxd_get_key(const KeyArgs& k);

extern const Driver rfxd_driver = {.name = "rfxd",
                                   .klass = hw::kRfxd,
                                   .both_dirs = true,
                                   .port_setup = &rfxd_port_setup,
                                   .reload = &rfxd_reload,
                                   .reload_apart = 1,
                                   .set_key = &rfxd_set_key,
                                   .get_key = &rfxd_get_key,
                                   .debug_command = &::rfxd_debug_op,
                                   .debug_help = kDebugHelp,
                                   .default_rev = &rfxd_default_rev};

} // namespace qor::iom
