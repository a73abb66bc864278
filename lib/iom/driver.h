// Module-driver records: one record per module family (and one for each
// kind of module the framework drives itself, iom/plain.cpp), naming it,
// the class code and revisions it answers for, the images its reload loads,
// and its operations. The module framework (identification, enables, port
// set-up, reload, self-tests, key dispatch) finds a family through the table
// (iom/drivers.cpp) instead of switching on class codes. An operation a
// family lacks is null: the framework then has nothing to do for it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "iom/keyargs.h"
#include "qub.h"

namespace qor::iom {

namespace mport {
struct Ctx;
} // namespace mport
struct Reload;

struct Driver {
  const char* name = nullptr;      // the family's name (its folder under lib/iom or lib/net)
  int klass = 0;                   // class code
  bool both_dirs = false;          // answers for the input and the output code (+/- klass)
  int rev_lo = -128, rev_hi = 127; // revisions it answers for (the handle keeps a signed byte)
  // Firmware its reload loads: module FPGA image and module code (may be null).
  const char* image = nullptr;
  const char* code = nullptr;

  // Data flow on (on = 1) or off (on = 0); a reset of a module that only
  // resets. The value counts for the enable's result only where
  // enable_result is set.
  int (*enable)(QUBSTRUCT* p, int site, int on) = nullptr;
  bool enable_result = false;
  // The clock status nibble of the health record's status word.
  int (*clock_status)(QUBSTRUCT* p, int site) = nullptr;
  // A module register key read, where the family reads it its own way
  // (otherwise the framework reads the module register).
  int32_t (*get_module_key)(QUBSTRUCT* p, int port, int32_t addr) = nullptr;
  // The family's part of the module port set-up (iom/mport.h): what it does
  // to the rate, bits and configuration word, and, unless the module is set
  // up already, the module's own set-up; 0, or -1 after its message.
  int (*port_setup)(mport::Ctx& c) = nullptr;

  // Firmware reload (iom/reload.h). Its own reload where it is more than
  // loading `image` and `code` to the pass's target: true where the
  // framework then leaves the module disabled.
  bool (*reload)(Reload& r, int site, int target) = nullptr;
  // Both sites holding it load site by site: 1 on its own class code, 2 on
  // both directions' codes.
  uint8_t reload_apart = 0;
  // Its revision counts in the configuration check; a configured module
  // that needs no check at all.
  bool rev_checked = false, unchecked = false;
  // The type-6 card's module control bits of a module at the first site
  // (at the second shifted by hw::kT6Site2Shift); 0 for none.
  uint32_t t6_bits = 0;
  // A module register key write, where the family takes it its own way
  // (otherwise the framework writes the module register).
  int32_t (*set_module_key)(QUBSTRUCT* p, int port, int32_t addr, int32_t value) = nullptr;
  // Its own keys (iom_setkey); -1 for a key it does not take.
  int (*setkey)(QUBSTRUCT* p, int port, int key, void* value) = nullptr;
  // The identity byte its state dump names (otherwise 0).
  int (*state_id)(QUBSTRUCT* p, int port) = nullptr;

  // Keys the family answers itself: the RF keys (frequency, gain,
  // bandwidth, options, attenuation, input corrections, power), the
  // module's gain (set_key with GAIN as part of a port's gain, MGAIN as the
  // key; get_key with MGAIN for either), data rate, ADC limit, time and
  // network-time offsets, DCS, AGC, oscillator trim, GPS mode and report,
  // and the dump. True where the family answered, with any read-back
  // written and the result in k.result; false where the key is not the
  // family's: the card then does what it does for any module.
  bool (*set_key)(const KeyArgs& k) = nullptr;
  bool (*get_key)(const KeyArgs& k) = nullptr;
  // The module's temperature at a site: its raw reading and degrees;
  // false where the module reads none there.
  bool (*temperature)(QUBSTRUCT* p, int site, uint32_t* raw, double* deg) = nullptr;
  // A debug command of the module at a site (codes 0x81-0x8F through the
  // module's JTAG window), with its data word.
  int (*debug_command)(QUBSTRUCT* p, int site, int code, int32_t data) = nullptr;
  // The menu of those commands that 0x80 prints. Which modules' windows
  // take the commands is a class fact (hw::module_debug_window), since the
  // bus layer's window writes go byte-wide for them.
  const char* debug_help = nullptr;
  // The revision of a module named without one in a configuration, for a
  // class code of the record on a card type (series5: a series-5 card);
  // null where that is 0.
  int (*default_rev)(int code, int card_type, bool series5) = nullptr;

  bool matches(int code, int rev) const {
    const bool cls = code == klass || (both_dirs && code == -klass);
    return cls && rev >= rev_lo && rev <= rev_hi;
  }
};

// A default revision that is the same on every card.
template <int Rev> int fixed_revision(int, int, bool) { return Rev; }

// The enable of a module that only resets, when its data flow stops.
template <int (*Reset)(QUBSTRUCT* p, int site)> int reset_when_stopped(QUBSTRUCT* p, int site, int on) {
  return on ? 0 : Reset(p, site);
}

// The family of a module with class code and revision; null where no
// family answers for it (the framework has nothing to do).
const Driver* find_driver(int code, int rev);
// The family of that name; null where none.
const Driver* find_driver(std::string_view name);
// The module fitted at a site (1 or 2) of a handle.
const Driver* site_driver(const QUBSTRUCT* p, int site);

// The revision of a module of class code `code` named without one in a
// configuration: the default of the first record of the class that has
// one, else 0.
int default_revision(int code, int card_type, bool series5);

// Families registered by higher layers (the network modules) at start-up;
// they are searched after the module layer's own. Registering the same
// record twice has no effect.
void register_drivers(std::span<const Driver* const> records);

// Every record of the table, the module layer's own first.
void each_driver(void (*fn)(const Driver& d, void* arg), void* arg);

// Class codes identification reports for which, by design, no family
// exists (in every revision not answered for by a record): the framework
// alone handles these modules.
struct NoDriver {
  int klass;
  bool both_dirs;
  const char* what;
};
std::span<const NoDriver> no_driver_entries();

} // namespace qor::iom
