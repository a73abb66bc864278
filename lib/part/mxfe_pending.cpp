// Planner pieces of the wideband MxFE module still being written: each
// refuses with -1 (or nothing) until its own file replaces it here.
#include <cstdarg>
#include <cstring>

#include "part/msgf.h"
#include "part/mxfe_cfg.h"
#include "part/mxfe_clock.h"
#include "part/mxfe_jesd.h"
#include "part/mxfe_solve.h"

extern "C" {
// solve_rx reads a negative code as an unsupported decimation and stops there, before it can use
// cddc_of_fddc's -1 as a shift count.
int elvon_cdec_encode(int) { return -1; }
int elvon_fdec_encode(int) { return -1; }
int elvon_jesd_mode_lookup(int, int, int, int, int, int, int, int*, int*) { return -1; }
// An all-zero configuration has neither receive nor transmit enabled, which a solver has to refuse
// rather than plan.
void elvon_cfg_default(elvon_cfg* cfg) { std::memset(cfg, 0, sizeof *cfg); }
int elvon_cfg_pick_rx_decimation(elvon_cfg*, uint64_t) { return -1; }
void elvon_cfg_print(const elvon_cfg*, FILE*) {}
uint8_t elvon_cfg_signature(const elvon_cfg*) { return 0x5A; }
int elvon_ad9082_pll_solve(uint64_t, uint64_t, int*, int*, int*, int*) { return -1; }
int elvon_hmc_solve(uint64_t, const uint64_t*, int, uint64_t*, uint16_t*) { return -1; }
// The buffer becomes an empty string before anything else, so a caller that prints it after the -1
// reads terminated text; a null buffer or zero size is skipped.
int elvon_cfg_solve(elvon_cfg*, char* buf, size_t size) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  qor::part::msgf(buf, size, "ERROR: configuration solver not built yet\n");
  return -1;
}
}

namespace qor::part {
// Leaves the buffer as it was, so its content depends on what the caller put there first.
void msgf(char*, size_t, const char*, ...) {}
int valid_main_interp(int) { return 0; }
int valid_chan_interp(int) { return 0; }
int cddc_of_fddc(int) { return -1; }
std::span<const elvon_204b_mode> jesd204b_modes() { return {}; }
std::span<const elvon_jrx_row> elvon_jrx204c() { return {}; }
std::span<const elvon_jtx_row> elvon_jtx204c() { return {}; }
bool parse_jtx_rows(std::string_view, std::vector<elvon_jtx_row>&, std::string& error) {
  error = "not built yet";
  return false;
}
JtxTableOverride::JtxTableOverride(std::span<const elvon_jtx_row>) {}
JtxTableOverride::~JtxTableOverride() = default;
void link_defaults(elvon_link*) {}
// Both outputs get values even though the call fails, so a caller that reads them never sees
// uninitialised memory. Neither pointer may be null.
int lane_rate(const elvon_link*, int, uint64_t, uint64_t, uint64_t* rate_bps, int* exact) {
  *rate_bps = 0;
  *exact = 0;
  return -1;
}
int check_lane(const elvon_link*, uint64_t, const char*, char*, size_t) { return -1; }
// Null is the normal "no such row" answer, so callers must test it before reading a row.
const elvon_jtx_row* jtx204c_shape(int, int, int, int, int, int) { return nullptr; }
const elvon_jrx_row* jrx204c_shape(int, int, int, int, int, int) { return nullptr; }
const elvon_jtx_row* jtx204c_row(int, int, int, uint64_t) { return nullptr; }
int build_jesd(const elvon_link*, int, int, int, elvon_jesd_rec*, int*, char*, size_t) { return -1; }
void list_shapes(int, int, char*, size_t) {}
void print_jesd(FILE*, const char*, const elvon_jesd_rec*, uint64_t, uint64_t) {}
void ug_name(char* buf, size_t size, int) {
  if (size > 0) buf[0] = '\0';
}
// The running hash comes back unchanged, so a chain of calls ends with the value it started from.
uint32_t fnv(uint32_t h, const void*, size_t) { return h; }
int sysref_ok(const elvon_cfg*, uint64_t) { return 0; }
int try_clock_plan(elvon_cfg*, uint64_t, uint64_t) { return -1; }
int solve_clocks(elvon_cfg*, char*, size_t) { return -1; }
int match_tx_rate(elvon_cfg*, char*, size_t) { return -1; }
} // namespace qor::part
