// What the module layer reaches in higher layers, through hooks the card
// layer registers at start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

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
