// The I/O module framework and module drivers: the functions other layers
// call. Those not built yet are loud interims (iom/interim.cpp).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Module identification.
int getIOMsig(QUBSTRUCT* p, int mode);
// The status flags word of the health record.
int32_t status_flags(QUBSTRUCT* p);
// The state dump, module keys and the module drivers the keys reach.
int iom_dump_state(QUBSTRUCT* p, int side);
int iom_setkey(QUBSTRUCT* p, int port, int key, void* value);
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
// Module identification.
int getSP6id(QUBSTRUCT* p, int port);
int d2awg_set_clat(QUBSTRUCT* p, int port, int32_t clat);
// The quenta converter's reset.
int rovald_reset(QUBSTRUCT* p);
// Module code reload after a card or IOC boot.
int reloadModuleCode(QUBSTRUCT* p);
}

// Module enables and the drivers they reach.
extern "C" {
int qub_enable_velmor(QUBSTRUCT* p, int site, int on);
int qub_enable_dovrel(QUBSTRUCT* p, int site, int on);
int qub_enable_ostrel(QUBSTRUCT* p, int site, int on);
int qub_enable_lumbra(QUBSTRUCT* p, int site, int on);
int pavik_enable(QUBSTRUCT* p, int site, int on);
int rovald_enable(QUBSTRUCT* p, int site, int on);
int selvik_wr(QUBSTRUCT* p, int port, int part, int op, int32_t address, int32_t value, int32_t mask);
int qub_reset_d2a(QUBSTRUCT* p, int site);
int qub_enable_ulvek(QUBSTRUCT* p, int site, int on);
int qub_enable_d2awg(QUBSTRUCT* p, int site, int on);
int belmir_max5868_pin(QUBSTRUCT* p, int site, int mask, int on);
int lb2d_enable(QUBSTRUCT* p, int site, int on);
int d2rf_enable(QUBSTRUCT* p, int site, int on);
int qub_reset_cdr2d(QUBSTRUCT* p, int site);
int qub_reset_d2pse(QUBSTRUCT* p, int site);
int qub_enable_valkor(QUBSTRUCT* p, int site, int on);
// Clock status nibbles of the newer modules.
int corvil_clkstat(QUBSTRUCT* p, int site, int32_t* state);
int belmir_clkstat(QUBSTRUCT* p, int site);
int selvik_get_clkstat(QUBSTRUCT* p, int site);
}

// Module set-ups the module port set-up runs by class and revision.
extern "C" {
int qub_setup_velmor(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int qub_setup_dovrel(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int qub_setup_lumbra(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int qub_setup_ostrel(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int pavik_setup(QUBSTRUCT* p, int site, int flags);
int rovald_setup(QUBSTRUCT* p, int site, int dir, int bits, int gain, int rate);
int selvik_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int lb2d_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int corvil_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int belmir_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int qub_setup_d2awg(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int d2rf_dreset(QUBSTRUCT* p, int site);
int d2rf_implement(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int elvon_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int qub_setup_valkor(QUBSTRUCT* p, int site, int dir, int rate, int gain, int bits);
// RF tuner module bring-up of a port.
int rfxd_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
// The eleven PLL counter words of an output clock; 0, or -1 out of range.
int calc_enhancedpll_values(uint32_t clock, uint32_t ref, uint32_t max, uint32_t* words);
}
