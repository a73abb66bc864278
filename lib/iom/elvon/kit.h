// The elvon module's use of the converter and clock-generator kits: the
// device records prepared for a bring-up, and the link status display.
#pragma once

#include "iom/elvon/cfg.h"
#include "mxfe/mxfe.h"
#include "qub.h"

extern "C" {
// The AD9082 kit's SYSREF hook: triggers the HMC7044's pulse generator; -1
// without an HMC7044 record.
int app_sysref_clk_src_sel(adi_hmc7044_device_t* hmc);
// One AD9082 register through the kit; 0 when the read leaves nothing.
uint8_t elvon_rd9082(adi_ad9082_device_t* dev, uint16_t reg);
// The state of both JRX and both JTX links: 0, or the first failing kit call's code.
int app_show_link_status(adi_ad9082_device_t* dev, int is_204c);
// Brings the module up for a solved record: 0 or the first failing kit call's code.
int elvon_config(QUBSTRUCT* p, int port, elvon_cfg* cfg, int program);
// The transmit read-back at level 1, 2 or 3: the number of mismatches.
int elvon_ad9082_tx_dump(QUBSTRUCT* p, elvon_cfg* cfg, int level);
// Loads and solves the configuration, then the read-back at the level of
// ELVONTXDUMP (default 1); -1 when the configuration is rejected.
int elvon_tx_dump(QUBSTRUCT* p);
}

namespace qor::iom::elvon {
// Both device records for a bring-up of the card with this configuration.
void prepare(QUBSTRUCT* p, const elvon_cfg& cfg, adi_ad9082_device_t& dev, adi_hmc7044_device_t& hmc);
} // namespace qor::iom::elvon
