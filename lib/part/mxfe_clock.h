// Clock plan of the wideband MxFE module (no card access): the converter's
// PLL, the HMC7044 VCO and dividers, and SYSREF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "part/mxfe_cfg.h"

extern "C" {
// 0 with R, M, N, D (each optional) when the AD9082 PLL makes dac_hz from
// ref_hz, else -1.
int elvon_ad9082_pll_solve(uint64_t ref_hz, uint64_t dac_hz, int* R, int* M, int* N, int* D);
// HMC7044 VCO and one divider per output (0 for an output of 0): 0, -1 (no
// VCO), -2 (PLL2 cannot lock to it) or -3 (a divider above 4094).
int elvon_hmc_solve(uint64_t ref_hz, const uint64_t* outputs, int count, uint64_t* vco_hz, uint16_t* dividers);
}

namespace qor::part {
// 1 when the SYSREF suits every link that carries samples.
int sysref_ok(const elvon_cfg* cfg, uint64_t sysref_hz);
// 0 with the plan stored, -1 (AD9082 PLL) or -2 (HMC7044).
int try_clock_plan(elvon_cfg* cfg, uint64_t dev_ref_hz, uint64_t sysref_hz);
// 0 with the clock plan, or -1 with a message.
int solve_clocks(elvon_cfg* cfg, char* buf, size_t size);
} // namespace qor::part
