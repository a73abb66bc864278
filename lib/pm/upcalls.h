// What the processor-module layer reaches in higher layers, through hooks
// the card layer registers at start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::pm::up {

// The card-activity check of the tuner configuration (card layer).
inline Hook<int(QUBSTRUCT* p, int mode)> qub_active{"qub_active"};

} // namespace qor::pm::up

namespace qor::pm::up {

// The module command block of a module side (bus), as the optical-module
// link's auto-track reaches it: the tests put a module whose link register
// answers by step in its place.
inline Hook<int(QUBSTRUCT* p, int side, uint32_t reg, int32_t value, int bytes)> iom_wr{"iom_wr"};
inline Hook<int32_t(QUBSTRUCT* p, int side, uint32_t reg, int bytes)> iom_rd{"iom_rd"};
inline Hook<int(QUBSTRUCT* p, int side, int us)> iom_dly{"iom_dly"};
inline Hook<int(QUBSTRUCT* p, int side)> iom_exec{"iom_exec"};
// The reset of the wideband converter module (module drivers).
inline Hook<int(QUBSTRUCT* p)> rovald_reset{"rovald_reset"};

} // namespace qor::pm::up

namespace qor::pm::up {

// Core registers of a module site that holds no soft-processor module: the
// module register key write (module drivers).
inline Hook<int32_t(QUBSTRUCT* p, int side, int32_t reg, int32_t value)> qub_setkey_module{"qub_setkey_module"};
// Opening and closing the card handle of a core that runs on a card (card
// layer).
inline Hook<int(QUBSTRUCT* p, const char* config, volatile int32_t* brk, int mode)> qub_open{"qub_open"};
inline Hook<int(QUBSTRUCT* p)> qub_close{"qub_close"};
// A filter-taps file loaded for a tuner port (firmware loading): the file's
// name and the port code of the load.
inline Hook<int(QUBSTRUCT* p, const char* name, int port)> load_filter{"qub_loadfile (filter taps)"};
// The module port that feeds a tuner (module framework).
inline Hook<int(QUBSTRUCT* p, int side, int dmac, int dir, int bits, int rate, int gain, int flags)> qub_mport{
    "qub_mport"};

} // namespace qor::pm::up

namespace qor::pm::up {

// A data file loaded for a tuner (firmware loading): its name and the load
// code (kind | port), for the kinds other than filter taps.
inline Hook<int(QUBSTRUCT* p, const char* name, int flags)> load_file{"qub_loadfile"};

} // namespace qor::pm::up
