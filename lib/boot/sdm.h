// The secure device manager of the newest FPGA family over JTAG: its
// register access, command and response words, and the SRAM load profile.
#pragma once

#include <cstdint>

#include "qub.h"

// Decoded configuration status.
struct agx_config_status {
  unsigned busy, error, status, progress_words;
  uint64_t raw;
};

// Timing record of the last SRAM load.
struct agx_profile {
  double begin_secs, load_secs, finish_secs, send_secs, data_ir_secs, status_secs, ready_secs, pacing_secs,
      progress_secs, scalar_secs, extjtag_secs;
  unsigned long blocks, extjtag_calls, words_sent, status_reads, busy_polls;
  int status_timing;
};
extern agx_profile agx_sram_profile;

extern "C" {
void agx_ir(QUBSTRUCT* h, uint32_t jsel, uint32_t ir);
uint32_t agilex_getuuid(QUBSTRUCT* h, uint32_t jsel);
void agx_dr34_write(QUBSTRUCT* h, uint32_t jsel, uint64_t word);
uint64_t agx_dr34(QUBSTRUCT* h, uint32_t jsel, uint64_t word);
int agx_sdm_wait_response(QUBSTRUCT* h, uint32_t jsel, uint64_t expected, uint64_t mask, int polls);
int agx_sdm_wait_command_space(QUBSTRUCT* h, uint32_t jsel, int needed, int polls);
agx_config_status agilex_get_config_status(QUBSTRUCT* h, uint32_t jsel, uint64_t request);
int agilex_send_rbf_block(QUBSTRUCT* h, uint32_t jsel, const uint8_t* data, int bits);
double agx_wall_secs(void);
int agx_sram_profile_bulk(QUBSTRUCT* h, uint32_t jsel, int words, uint32_t* data);
void agx_sram_profile_report(int ok, double total);
}
