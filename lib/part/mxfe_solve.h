// The wideband MxFE module's configuration solver (no card access): checks
// the settings of a record and derives its plan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "part/mxfe_cfg.h"

extern "C" {
// Empties buf, clears the plan; 0 with the plan complete, -1 with messages.
// Warnings may stay in buf on success. May change conf.dac_clk, the
// transmit settings (loopback) and the interpolations (automatic choice).
int elvon_cfg_solve(elvon_cfg* cfg, char* buf, size_t size);
}

namespace qor::part {
// Transmit interpolation (and DAC clock) giving the receive output rate.
int match_tx_rate(elvon_cfg* cfg, char* buf, size_t size);
// 1 when a JRX link at this lane rate needs the 204C calibration (above 16 Gbps).
int jrx_calibration(const elvon_link* link, uint64_t lane_bps);
} // namespace qor::part
