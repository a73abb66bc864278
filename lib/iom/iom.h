// The I/O module framework and module drivers: the functions other layers
// call. Those not built yet are loud interims (iom/interim.cpp).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Module identification and names.
int getIOMsig(QUBSTRUCT* p, int mode);
const char* getIomName(int code, int rev);
// The status flags word of the health record.
int32_t status_flags(QUBSTRUCT* p);
// Module command buffer: set-up, and running it on a side's module.
int iom_init(QUBSTRUCT* p);
int iom_exec(QUBSTRUCT* p, int side);
// Module ports and enables.
int qub_mport(QUBSTRUCT* p, int side, int dmac, int dir, int bits, int rate, int gain, int flags);
int qub_enable_module(QUBSTRUCT* p, int side, int on);
// Module registers, state blocks and the module drivers the keys reach.
int32_t qub_setkey_module(QUBSTRUCT* p, int side, int32_t reg, int32_t value);
int32_t qub_getkey_module(QUBSTRUCT* p, int side, int32_t reg);
int32_t qub_wmodreg(QUBSTRUCT* p, int side, int32_t reg, int32_t value, int width);
int32_t qub_rmodreg(QUBSTRUCT* p, int side, int32_t reg, int width);
int isIOMx(QUBSTRUCT* p, int side);
int isIOMts(QUBSTRUCT* p, int side);
int32_t* iom_get_state(QUBSTRUCT* p, int side);
int iom_set_state(QUBSTRUCT* p, int side);
int iom_dump_state(QUBSTRUCT* p, int side);
int qub_setup_cxd(QUBSTRUCT* p, int side, int dir, int rate, int gain);
int qub_setup_ostrel_gain(QUBSTRUCT* p, int side, int gain);
int pavik_setkey(QUBSTRUCT* p, int side, int key, void* value);
int rovald_set_gain(QUBSTRUCT* p, int side, int gain);
int rovald_get_gain(QUBSTRUCT* p, int side);
int rovald_set_freq(QUBSTRUCT* p, int side, double freq);
double rovald_get_freq(QUBSTRUCT* p, int side);
double rovald_get_rate(QUBSTRUCT* p, int side);
int rovald_get_temp(QUBSTRUCT* p, int side);
int rovald_get_adclm(QUBSTRUCT* p, int side);
int selvik_setkeyl(QUBSTRUCT* p, int side, int key, int32_t value);
int selvik_set_freq(QUBSTRUCT* p, int side, int32_t* state, double freq);
int selvik_get_rfpwr(QUBSTRUCT* p, int side);
int selvik_get_temp(QUBSTRUCT* p, int side);
int selvik_get_adclm(QUBSTRUCT* p, int side);
double selvik_ntpoff(QUBSTRUCT* p, int side);
int belmir_setgain(QUBSTRUCT* p, int side, int value, int key, int32_t* state);
int belmir_setfreq(QUBSTRUCT* p, int side, int32_t* state, double freq);
int belmir_set_rfopts(QUBSTRUCT* p, int side, int32_t* state, int opts);
int belmir_setmtoff(QUBSTRUCT* p, int side, int32_t* state, double value);
int belmir_rdtemp(QUBSTRUCT* p, int side);
int belmir_rfpwr(QUBSTRUCT* p, int side, int32_t* state);
int belmir_adclm(QUBSTRUCT* p, int side, int mode, int32_t* state);
double belmir_ntpoff(QUBSTRUCT* p, int side);
int corvil_stv6111(QUBSTRUCT* p, int side, int32_t* state);
int corvil_set_rfopts(QUBSTRUCT* p, int side, int32_t* state, int opts);
int corvil_dcs(QUBSTRUCT* p, int side, int32_t* state);
int corvil_rfpwr(QUBSTRUCT* p, int side, int32_t* state);
int corvil_adclm(QUBSTRUCT* p, int side, int mode, int32_t* state);
int rfxd_set_freq(QUBSTRUCT* p, int side, double freq);
int rfxd_set_gain(QUBSTRUCT* p, int side, int gain);
int rfxd_set_bw(QUBSTRUCT* p, int side, int bw);
int rfxd_set_opts(QUBSTRUCT* p, int side, int opts);
int rfxd_agc_update(QUBSTRUCT* p, int side);
int rfxd_agc_init(QUBSTRUCT* p, int side, int a, int b);
double rfxd_get_freq(QUBSTRUCT* p, int side);
int rfxd_rdram_s(QUBSTRUCT* p, int side, int addr);
int rfxd_rdram_i(QUBSTRUCT* p, int side, int addr);
int rfxd_get_rfpwr(QUBSTRUCT* p, int side);
int lb2d_set_freq(QUBSTRUCT* p, int side, double freq);
int lb2d_set_gain(QUBSTRUCT* p, int side, int gain);
int lb2d_set_bw(QUBSTRUCT* p, int side, int bw);
int lb2d_set_opts(QUBSTRUCT* p, int side, int opts);
int lb2d_set_attn(QUBSTRUCT* p, int side, int attn);
int lb2d_set_ais(QUBSTRUCT* p, int side, int which, const double* values);
double lb2d_get_freq(QUBSTRUCT* p, int side);
int32_t lb2d_rd(QUBSTRUCT* p, int side, int32_t reg, int bytes);
int lb2d_get_opts(QUBSTRUCT* p, int side);
int lb2d_get_rfpwr(QUBSTRUCT* p, int side);
int elvon_setfreq(QUBSTRUCT* p, int chan, double adcmhz, double freq);
int elvon_setlna(QUBSTRUCT* p, int chan, int on);
int elvon_setattn(QUBSTRUCT* p, int chan, int attn);
double elvon_getfreq(QUBSTRUCT* p, int chan);
int elvon_getattn(QUBSTRUCT* p, int chan);
int elvon_getadclm(QUBSTRUCT* p, int chan);
int d2rf_set_rffreq(QUBSTRUCT* p, int side, double freq);
int d2rf_set_tx_attn(QUBSTRUCT* p, int side, int attn);
int d2rf_set_opts(QUBSTRUCT* p, int side, int opts);
double d2rf_get_freq(QUBSTRUCT* p, int side);
int d2rf_get_opts(QUBSTRUCT* p, int side);
int d2rf_get_attn(QUBSTRUCT* p, int side);
int d2awg_set_attn(QUBSTRUCT* p, int side, int attn);
int qub_yarvo_dump(QUBSTRUCT* p, int side, int flags);
// Module command block entries, part commands and the packing sequence
// (the link calibrations of the processor-module layer use them).
int iom_wr(QUBSTRUCT* p, int side, int32_t reg, int32_t value, int bytes);
int32_t iom_rd(QUBSTRUCT* p, int side, int32_t reg, int bytes);
int iom_dly(QUBSTRUCT* p, int side, int us);
int iom_set_prt_jvm(QUBSTRUCT* p, int side, int mode);
int iom_prt_cmd(QUBSTRUCT* p, int side, int part, int b, int c, int32_t data, int32_t mask);
int iom_prt_dly(QUBSTRUCT* p, int side, int us);
int rovald_reset(QUBSTRUCT* p);
int set_iom_sequence(QUBSTRUCT* p, int port, int32_t mcfg, int bits, int rate, int flags);
// Module code reload after a card or IOC boot.
int reloadModuleCode(QUBSTRUCT* p);
}

namespace qor::iom {
// Register writes of the type-9 DMA engine part.
int part_write9(QUBSTRUCT* p, int reg, int32_t value);
} // namespace qor::iom
