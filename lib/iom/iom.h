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
// Module registers, state blocks and the module drivers the keys reach.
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
// Module class codes and identification.
int isBiDir(int klass);
// Writes the I/O type string into buf, which holds kIoctypeBytes bytes.
int ioctype(QUBSTRUCT* p, char* buf);
int checkModuleMode(QUBSTRUCT* p, int port);
int detect_galvor_mods(QUBSTRUCT* p);
int isZarvik(QUBSTRUCT* p);
int getSP6id(QUBSTRUCT* p, int port);
int d2awg_set_clat(QUBSTRUCT* p, int port, int32_t clat);
// State blocks, configuration accessors and the part wait.
int32_t* iom_alloc_state(QUBSTRUCT* p, int port, int size);
int iom_getcfgx(QUBSTRUCT* p, int port, const char* name);
int iom_getcfgb(QUBSTRUCT* p, int port, const char* name);
int iom_getcfgl(QUBSTRUCT* p, int port, const char* name, int def);
double iom_getcfgd(QUBSTRUCT* p, int port, const char* name, double def);
int iom_getcfgm(QUBSTRUCT* p, int port, const char* name, int def, const char* choices);
int iom_getcfg(QUBSTRUCT* p, int port, const char* name);
// Key reads of the pavik module: 4 for OPTS and GAIN (out holds an int32_t).
int iom_getkey(QUBSTRUCT* p, int port, int key, void* out);
int pavik_get_clkstat(QUBSTRUCT* p, int port);
int iom_prt_wait(QUBSTRUCT* p, int port, int part);
int iom_prt_rd(QUBSTRUCT* p, int port, int part);
// Module command blocks.
int32_t iom_jvm_rd(QUBSTRUCT* p, int port, uint32_t address, int bytes);
int32_t iom_jvm_wr(QUBSTRUCT* p, int port, uint32_t address, int32_t value, int bytes);
int iom_jvm_wrm(QUBSTRUCT* p, int port, uint32_t address, const int32_t* words, int bytes);
int iom_wr(QUBSTRUCT* p, int port, uint32_t address, int32_t data, int size);
void iom_wrb(QUBSTRUCT* p, int port, uint32_t address, int32_t data);
int32_t iom_rd(QUBSTRUCT* p, int port, uint32_t address, int size);
int iom_dly(QUBSTRUCT* p, int port, int us);
int32_t iom_crc(QUBSTRUCT* p, int port, int32_t arg);
int iom_setkey(QUBSTRUCT* p, int port, int key, void* value);
// Module part-window commands.
void iom_prt_cmd(QUBSTRUCT* p, int port, int part, int op, int arg, int32_t data, int32_t mask);
int iom_prt_sts(QUBSTRUCT* p, int port, int part, int* op, int* high, int* arg, int32_t* data);
int32_t iom_prt_std(QUBSTRUCT* p, int port, int part);
int iom_prt_crd(QUBSTRUCT* p, int port, int part, int op, int arg, int32_t* value, int32_t mask);
int iom_prt_dly(QUBSTRUCT* p, int port, int us);
int iom_set_prt_jvm(QUBSTRUCT* p, int port, int mode);
int iom_prt_wr(QUBSTRUCT* p, int port, int part, int32_t address, int32_t value);
int iom_prt_flush(QUBSTRUCT* p, int port, int part);
// Direct part access through a command-module session (the part found in
// the session's part table): 0, or -1.
struct module_obj;
int partcfg_write(module_obj* obj, int partid, int subid, int op, int high, int arg, int32_t data, int32_t mask);
int partcfg_read(module_obj* obj, int partid, int subid, int op, int* high, int arg, int32_t* data, int32_t mask);
// The quenta converter's reset and the module packing sequence.
int rovald_reset(QUBSTRUCT* p);
int set_iom_sequence(QUBSTRUCT* p, int port, int32_t mcfg, int bits, int rate, int flags);
// Module code reload after a card or IOC boot.
int reloadModuleCode(QUBSTRUCT* p);
}

// Bytes of the I/O type string buffer of ioctype ("iixsn" and its end).
inline constexpr int kIoctypeBytes = 6;

namespace qor::iom {
// A module register's value (0 where the card cannot read it back).
inline int32_t rmodreg_value(QUBSTRUCT* p, int side, int32_t reg, int bits) {
  int32_t v = 0;
  qub_rmodreg(p, side, reg, &v, bits);
  return v;
}
// Register writes of the type-9 DMA engine part.
int part_write9(QUBSTRUCT* p, int reg, int32_t value);
} // namespace qor::iom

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
// SONET revisions 0-1 and 5: the configuration word of the line module.
int qub_setup_sonet(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain);
int qub_setup_norvel(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain);
// 10 GbE VITA-49 module: packet size of the header template.
int tgvita_pktsize(QUBSTRUCT* p, int site);
// The eleven PLL counter words of an output clock; 0, or -1 out of range.
int calc_enhancedpll_values(uint32_t clock, uint32_t ref, uint32_t max, uint32_t* words);
}
