// What the module layer reaches in higher layers, through hooks the card
// layer registers at start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::iom::up {

// Register key reads of the clocked SONET modules (network modules).
inline Hook<int32_t(QUBSTRUCT* p, int port, int32_t addr)> qub_ostvik_getkey{"qub_ostvik_getkey"};
inline Hook<int32_t(QUBSTRUCT* p, int port, int32_t addr)> qub_pelran_getkey{"qub_pelran_getkey"};

} // namespace qor::iom::up

namespace qor::iom::up {

// Enables and resets of the network and line modules (network layer).
using EnableFn = int(QUBSTRUCT* p, int site, int on);
using ResetFn = int(QUBSTRUCT* p, int site);
inline Hook<EnableFn> qub_enable_borvin{"qub_enable_borvin"};
inline Hook<EnableFn> qub_enable_quovin{"qub_enable_quovin"};
inline Hook<EnableFn> qub_enable_torvik{"qub_enable_torvik"};
inline Hook<EnableFn> qub_enable_mavrin{"qub_enable_mavrin"};
inline Hook<EnableFn> qub_enable_norvel{"qub_enable_norvel"};
inline Hook<EnableFn> qub_enable_ostvik{"qub_enable_ostvik"};
inline Hook<EnableFn> qub_enable_pelran{"qub_enable_pelran"};
inline Hook<EnableFn> qub_enable_celvar{"qub_enable_celvar"};
inline Hook<EnableFn> qub_enable_qsfp{"qub_enable_qsfp"};
inline Hook<ResetFn> qub_reset_sdds{"qub_reset_sdds"};
inline Hook<ResetFn> qub_reset_enkarfiber{"qub_reset_enkarfiber"};
inline Hook<ResetFn> qub_reset_kalvan{"qub_reset_kalvan"};
inline Hook<ResetFn> qub_reset_lorvik{"qub_reset_lorvik"};

} // namespace qor::iom::up

namespace qor::iom::up {

// Firmware loading (boot layer): module FPGA images and module code.
inline Hook<int(QUBSTRUCT* p, const char* name, int flags)> qub_loadfile{"qub_loadfile"};
// The network modules' parts of the module reload (network layer).
inline Hook<int(QUBSTRUCT* p, int port)> sdds_vlan{"sdds_vlan"};
inline Hook<int(QUBSTRUCT* p, int port, int dir, int rate, int bits)> qub_setup_tgsdds_clks{"qub_setup_tgsdds_clks"};
inline Hook<int(QUBSTRUCT* p)> qub_initAMCC_tgsdds{"qub_initAMCC_tgsdds"};
inline Hook<int(QUBSTRUCT* p)> qub_setup_tgvita_clks{"qub_setup_tgvita_clks"};
// Port set-ups of the network and line modules (network layer), reached by
// the module port set-up.
inline Hook<int(QUBSTRUCT* p, int site, int dir, int rate, int bits)> qub_setup_sdds{"qub_setup_sdds"};
inline Hook<int(QUBSTRUCT* p, int site, int dir, int rate, int bits, int tgports)> qub_setup_tgsdds{
    "qub_setup_tgsdds"};
inline Hook<int(QUBSTRUCT* p, int site, int dir, int rate, int bits, int tgports)> qub_setup_tgvita{
    "qub_setup_tgvita"};
inline Hook<int(QUBSTRUCT* p, int site, int dir)> qub_setup_lorvik{"qub_setup_lorvik"};
inline Hook<int(QUBSTRUCT* p, int site, int dir)> qub_setup_mavrin{"qub_setup_mavrin"};
inline Hook<int(QUBSTRUCT* p, int site, int dir, int rate, int gain)> qub_setup_ostvik{"qub_setup_ostvik"};
inline Hook<int(QUBSTRUCT* p, int site, int dir, int rate, int gain)> qub_setup_pelran{"qub_setup_pelran"};

} // namespace qor::iom::up
