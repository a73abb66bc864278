// What the processor-module layer reaches in higher layers, through hooks
// the card layer registers at start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::pm::up {

// Module operations behind the debug commands of an RF tuner module port
// (module drivers): code 0x81-0x8F with its data word.
inline Hook<int(QUBSTRUCT* p, int port, int code, int32_t data)> rfxd_debug_op{"rfxd debug command"};
// The card-activity check of the tuner configuration (card layer).
inline Hook<int(QUBSTRUCT* p, int mode)> qub_active{"qub_active"};

} // namespace qor::pm::up

namespace qor::pm::up {

// Module identification (module framework): the SoC load check of a port's
// module (0 when the side is in its usual mode) and whether side 1 holds the
// zarvik variant of the selvik converter.
inline Hook<int(QUBSTRUCT* p, int port)> checkModuleMode{"checkModuleMode"};
inline Hook<int(QUBSTRUCT* p)> isZarvik{"isZarvik"};

// The module command block and part commands of a module side (module
// framework), used by the module and optical-module link calibrations.
inline Hook<int(QUBSTRUCT* p, int side, uint32_t reg, int32_t value, int bytes)> iom_wr{"iom_wr"};
inline Hook<int32_t(QUBSTRUCT* p, int side, uint32_t reg, int bytes)> iom_rd{"iom_rd"};
inline Hook<int(QUBSTRUCT* p, int side, int us)> iom_dly{"iom_dly"};
inline Hook<int(QUBSTRUCT* p, int side)> iom_exec{"iom_exec"};
inline Hook<int(QUBSTRUCT* p, int side, int mode)> iom_set_prt_jvm{"iom_set_prt_jvm"};
inline Hook<int(QUBSTRUCT* p, int side, int part, int b, int c, int32_t data, int32_t mask)> iom_prt_cmd{
    "iom_prt_cmd"};
inline Hook<int(QUBSTRUCT* p, int side, int us)> iom_prt_dly{"iom_prt_dly"};
// The reset of the wideband converter module (module drivers) and the IOC
// packing sequence of a module port (module framework).
inline Hook<int(QUBSTRUCT* p)> rovald_reset{"rovald_reset"};
inline Hook<int(QUBSTRUCT* p, int port, int32_t mcfg, int bits, int rate, int flags)> set_iom_sequence{
    "set_iom_sequence"};

} // namespace qor::pm::up

namespace qor::pm::up {

// Core registers of a module site (module framework): whether the site holds
// a soft-processor module, and a module register write.
inline Hook<int(QUBSTRUCT* p, int side)> isIOMx{"isIOMx"};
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
