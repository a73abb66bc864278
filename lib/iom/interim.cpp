// Interims of the module layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "iom/iom.h"

extern "C" {

int qub_setup_cxd(QUBSTRUCT*, int, int, int, int) { return qor::interim("qub_setup_cxd"); }
int qub_setup_ostrel_gain(QUBSTRUCT*, int, int) { return qor::interim("qub_setup_ostrel_gain"); }
int pavik_setkey(QUBSTRUCT*, int, int, void*) { return qor::interim("pavik_setkey"); }
int rovald_set_gain(QUBSTRUCT*, int, int) { return qor::interim("rovald_set_gain"); }
int rovald_get_gain(QUBSTRUCT*, int) { return qor::interim("rovald_get_gain"); }
int rovald_set_freq(QUBSTRUCT*, int, double) { return qor::interim("rovald_set_freq"); }
double rovald_get_freq(QUBSTRUCT*, int) { return qor::interim("rovald_get_freq"); }
double rovald_get_rate(QUBSTRUCT*, int) { return qor::interim("rovald_get_rate"); }
int rovald_get_temp(QUBSTRUCT*, int) { return qor::interim("rovald_get_temp"); }
int rovald_get_adclm(QUBSTRUCT*, int) { return qor::interim("rovald_get_adclm"); }
int selvik_setkeyl(QUBSTRUCT*, int, int, int32_t) { return qor::interim("selvik_setkeyl"); }
int selvik_set_freq(QUBSTRUCT*, int, int32_t*, double) { return qor::interim("selvik_set_freq"); }
int selvik_get_rfpwr(QUBSTRUCT*, int) { return qor::interim("selvik_get_rfpwr"); }
int selvik_get_temp(QUBSTRUCT*, int) { return qor::interim("selvik_get_temp"); }
int selvik_get_adclm(QUBSTRUCT*, int) { return qor::interim("selvik_get_adclm"); }
double selvik_ntpoff(QUBSTRUCT*, int) { return qor::interim("selvik_ntpoff"); }
int belmir_setgain(QUBSTRUCT*, int, int, int, int32_t*) { return qor::interim("belmir_setgain"); }
int belmir_setfreq(QUBSTRUCT*, int, int32_t*, double) { return qor::interim("belmir_setfreq"); }
int belmir_set_rfopts(QUBSTRUCT*, int, int32_t*, int) { return qor::interim("belmir_set_rfopts"); }
int belmir_setmtoff(QUBSTRUCT*, int, int32_t*, double) { return qor::interim("belmir_setmtoff"); }
int belmir_rdtemp(QUBSTRUCT*, int) { return qor::interim("belmir_rdtemp"); }
int belmir_rfpwr(QUBSTRUCT*, int, int32_t*) { return qor::interim("belmir_rfpwr"); }
int belmir_adclm(QUBSTRUCT*, int, int, int32_t*) { return qor::interim("belmir_adclm"); }
double belmir_ntpoff(QUBSTRUCT*, int) { return qor::interim("belmir_ntpoff"); }
int corvil_stv6111(QUBSTRUCT*, int, int32_t*) { return qor::interim("corvil_stv6111"); }
int corvil_set_rfopts(QUBSTRUCT*, int, int32_t*, int) { return qor::interim("corvil_set_rfopts"); }
int corvil_dcs(QUBSTRUCT*, int, int32_t*) { return qor::interim("corvil_dcs"); }
int corvil_rfpwr(QUBSTRUCT*, int, int32_t*) { return qor::interim("corvil_rfpwr"); }
int corvil_adclm(QUBSTRUCT*, int, int, int32_t*) { return qor::interim("corvil_adclm"); }
int rfxd_set_freq(QUBSTRUCT*, int, double) { return qor::interim("rfxd_set_freq"); }
int rfxd_set_gain(QUBSTRUCT*, int, int) { return qor::interim("rfxd_set_gain"); }
int rfxd_set_bw(QUBSTRUCT*, int, int) { return qor::interim("rfxd_set_bw"); }
int rfxd_set_opts(QUBSTRUCT*, int, int) { return qor::interim("rfxd_set_opts"); }
int rfxd_agc_update(QUBSTRUCT*, int) { return qor::interim("rfxd_agc_update"); }
int rfxd_agc_init(QUBSTRUCT*, int, int, int) { return qor::interim("rfxd_agc_init"); }
double rfxd_get_freq(QUBSTRUCT*, int) { return qor::interim("rfxd_get_freq"); }
int rfxd_rdram_s(QUBSTRUCT*, int, int) { return qor::interim("rfxd_rdram_s"); }
int rfxd_rdram_i(QUBSTRUCT*, int, int) { return qor::interim("rfxd_rdram_i"); }
int rfxd_get_rfpwr(QUBSTRUCT*, int) { return qor::interim("rfxd_get_rfpwr"); }
int lb2d_set_freq(QUBSTRUCT*, int, double) { return qor::interim("lb2d_set_freq"); }
int lb2d_set_gain(QUBSTRUCT*, int, int) { return qor::interim("lb2d_set_gain"); }
int lb2d_set_bw(QUBSTRUCT*, int, int) { return qor::interim("lb2d_set_bw"); }
int lb2d_set_opts(QUBSTRUCT*, int, int) { return qor::interim("lb2d_set_opts"); }
int lb2d_set_attn(QUBSTRUCT*, int, int) { return qor::interim("lb2d_set_attn"); }
int lb2d_set_ais(QUBSTRUCT*, int, int, const double*) { return qor::interim("lb2d_set_ais"); }
double lb2d_get_freq(QUBSTRUCT*, int) { return qor::interim("lb2d_get_freq"); }
int32_t lb2d_rd(QUBSTRUCT*, int, int32_t, int) { return qor::interim("lb2d_rd"); }
int lb2d_get_opts(QUBSTRUCT*, int) { return qor::interim("lb2d_get_opts"); }
int lb2d_get_rfpwr(QUBSTRUCT*, int) { return qor::interim("lb2d_get_rfpwr"); }
int elvon_setfreq(QUBSTRUCT*, int, double, double) { return qor::interim("elvon_setfreq"); }
int elvon_setlna(QUBSTRUCT*, int, int) { return qor::interim("elvon_setlna"); }
int elvon_setattn(QUBSTRUCT*, int, int) { return qor::interim("elvon_setattn"); }
double elvon_getfreq(QUBSTRUCT*, int) { return qor::interim("elvon_getfreq"); }
int elvon_getattn(QUBSTRUCT*, int) { return qor::interim("elvon_getattn"); }
int elvon_getadclm(QUBSTRUCT*, int) { return qor::interim("elvon_getadclm"); }
int d2rf_set_rffreq(QUBSTRUCT*, int, double) { return qor::interim("d2rf_set_rffreq"); }
int d2rf_set_tx_attn(QUBSTRUCT*, int, int) { return qor::interim("d2rf_set_tx_attn"); }
int d2rf_set_opts(QUBSTRUCT*, int, int) { return qor::interim("d2rf_set_opts"); }
double d2rf_get_freq(QUBSTRUCT*, int) { return qor::interim("d2rf_get_freq"); }
int d2rf_get_opts(QUBSTRUCT*, int) { return qor::interim("d2rf_get_opts"); }
int d2rf_get_attn(QUBSTRUCT*, int) { return qor::interim("d2rf_get_attn"); }
int d2awg_set_attn(QUBSTRUCT*, int, int) { return qor::interim("d2awg_set_attn"); }
int qub_yarvo_dump(QUBSTRUCT*, int, int) { return qor::interim("qub_yarvo_dump"); }
int d2awg_set_clat(QUBSTRUCT*, int, int32_t) { return qor::interim("d2awg_set_clat"); }

int rovald_reset(QUBSTRUCT*) { return qor::interim("rovald_reset"); }

int qub_enable_velmor(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_velmor"); }
int qub_enable_dovrel(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_dovrel"); }
int qub_enable_ostrel(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_ostrel"); }
int qub_enable_lumbra(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_lumbra"); }
int pavik_enable(QUBSTRUCT*, int, int) { return qor::interim("pavik_enable"); }
int rovald_enable(QUBSTRUCT*, int, int) { return qor::interim("rovald_enable"); }
int selvik_wr(QUBSTRUCT*, int, int, int, int32_t, int32_t, int32_t) { return qor::interim("selvik_wr"); }
int qub_reset_d2a(QUBSTRUCT*, int) { return qor::interim("qub_reset_d2a"); }
int qub_enable_ulvek(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_ulvek"); }
int qub_enable_d2awg(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_d2awg"); }
int belmir_max5868_pin(QUBSTRUCT*, int, int, int) { return qor::interim("belmir_max5868_pin"); }
int lb2d_enable(QUBSTRUCT*, int, int) { return qor::interim("lb2d_enable"); }
int d2rf_enable(QUBSTRUCT*, int, int) { return qor::interim("d2rf_enable"); }
int qub_reset_cdr2d(QUBSTRUCT*, int) { return qor::interim("qub_reset_cdr2d"); }
int qub_reset_d2pse(QUBSTRUCT*, int) { return qor::interim("qub_reset_d2pse"); }
int qub_enable_valkor(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_valkor"); }
int corvil_clkstat(QUBSTRUCT*, int, int32_t*) { return qor::interim("corvil_clkstat"); }
int belmir_clkstat(QUBSTRUCT*, int) { return qor::interim("belmir_clkstat"); }
int selvik_get_clkstat(QUBSTRUCT*, int) { return qor::interim("selvik_get_clkstat"); }

} // extern "C"

extern "C" {

int qub_setup_velmor(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("qub_setup_velmor"); }
int qub_setup_dovrel(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("qub_setup_dovrel"); }
int qub_setup_lumbra(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("qub_setup_lumbra"); }
int qub_setup_ostrel(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("qub_setup_ostrel"); }
int pavik_setup(QUBSTRUCT*, int, int) { return qor::interim("pavik_setup"); }
int rovald_setup(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("rovald_setup"); }
int selvik_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("selvik_setup"); }
int lb2d_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("lb2d_setup"); }
int corvil_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("corvil_setup"); }
int belmir_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("belmir_setup"); }
int qub_setup_d2awg(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("qub_setup_d2awg"); }
int d2rf_dreset(QUBSTRUCT*, int) { return qor::interim("d2rf_dreset"); }
int d2rf_implement(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("d2rf_implement"); }
int elvon_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("elvon_setup"); }
int qub_setup_valkor(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_valkor"); }
int rfxd_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("rfxd_setup"); }
int qub_setup_sonet(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_sonet"); }
int qub_setup_norvel(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_norvel"); }
int tgvita_pktsize(QUBSTRUCT*, int) { return qor::interim("tgvita_pktsize"); }
int calc_enhancedpll_values(uint32_t, uint32_t, uint32_t, uint32_t*) { return qor::interim("calc_enhancedpll_values"); }

} // extern "C"
