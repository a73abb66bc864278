// The quovin 10 GbE SDDS modules (TGSDDS): the family's functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int qub_enable_quovin(QUBSTRUCT* p, int site, int on);
// A register key read of the module.
int32_t quovin_getkey(QUBSTRUCT* p, int port, int32_t addr);
// The module's own set-up of a port.
int qub_setup_tgsdds(QUBSTRUCT* p, int site, int dir, int rate, int bits, int tgports);
// The PHY clocks and the PHY firmware.
int qub_setup_tgsdds_clks(QUBSTRUCT* p, int port, int dir, int rate, int bits);
int qub_initAMCC_tgsdds(QUBSTRUCT* p);
// The register dump of the revisions from 2 on.
int qub_rastok_dump(QUBSTRUCT* p, int side, int flags);
}

namespace qor::net {

// The network steps of the family's firmware reload, which a test may stand
// in for while they are interims.
struct QuovinReloadSteps {
  int (*clocks)(QUBSTRUCT* p, int port, int dir, int rate, int bits);
  int (*phy)(QUBSTRUCT* p);
};
QuovinReloadSteps& quovin_reload_steps();

} // namespace qor::net
