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
inline Hook<int(QUBSTRUCT* p, int site, int dir, int rate, int bits)> qub_setup_sdds{"qub_setup_sdds"};

} // namespace qor::iom::up
