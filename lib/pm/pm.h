// Processor modules, crossbar, IOC clocks, cores and tuners: the functions
// other layers call. Those not built yet are loud interims (pm/interim.cpp).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Identity, IOC signature, temperatures.
int getPMsig(QUBSTRUCT* p);
const char* getPmName(int type);
int getIOCsig(QUBSTRUCT* p, int query);
int ptemp(QUBSTRUCT* p, int node);
// Memory reset, calibration and link tests.
int test_memory(QUBSTRUCT* p, int port, int mode, int pass);
int calibMem(QUBSTRUCT* p, int node, int type, int32_t address, void* buffer, int sbytes, int rbytes);
// Crossbar routing and IOC clocks.
int32_t activatePM(QUBSTRUCT* p, int32_t* block, int activate);
int qub_setup_ioc_clk(QUBSTRUCT* p, int which, int rate);
// Cores.
int core_close(void* core);
int core_enable(QUBSTRUCT* p, int dmac, int on);
int core_poll(QUBSTRUCT* p);
int qub_cport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
              int flags);
int qub_mcport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags);
// Tuners.
int qub_tuner_config(QUBSTRUCT* p);
int qub_tuner(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double fcny, int flags);
int port2chip(QUBSTRUCT* p, int port);
int chip2tadr(QUBSTRUCT* p, int chip, int pm);
double qub_tuner_ratio(QUBSTRUCT* p, int port, int flags, double ratio);
int qub_tuner_gcfpga(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags);
int qub_tbport(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags);
int qub_tuner_dec(QUBSTRUCT* p, int dec, int port, int flags);
int qub_tuner_ovsr(QUBSTRUCT* p, int ovsr, int side, int flags);
double qub_tuner_freq(QUBSTRUCT* p, int port, int flags, double freq);

// Processor-module bus, memory, JTAG window, IOC, AMPC and DRP access.
int32_t qub_rpb(QUBSTRUCT* p, int node, int32_t address);
int32_t qub_wpb(QUBSTRUCT* p, int node, int32_t address, int32_t data);
int qub_rpm(QUBSTRUCT* p, int node, int32_t address, void* buffer, int bytes, int flags);
int qub_wpm(QUBSTRUCT* p, int node, int32_t address, const void* buffer, int bytes, int flags);
int32_t qub_jpmemrd(QUBSTRUCT* p, int port, int32_t address, int bytes);
int32_t qub_jpmemwr(QUBSTRUCT* p, int port, int32_t address, int32_t data, int bytes);
int32_t qub_rpbx(QUBSTRUCT* p, int node, int32_t address);
int32_t qub_wpbx(QUBSTRUCT* p, int node, int32_t address, int32_t data);
int32_t FPGA_wpb(QUBSTRUCT* p, int node, int32_t address, int32_t data);
int core_port(int n);
int32_t qub_jpmemmsk(QUBSTRUCT* p, int port, int32_t address, int32_t mask, int32_t data, int bytes);
int qub_print_pm(QUBSTRUCT* p, int32_t address);
// System registers of a core-hosted device (the owning core object).
int32_t FPGA_sysrd(void* core, int32_t address);
int FPGA_syswr(void* core, int32_t address, int32_t data);
// Identity and status of processor modules.
int isPMx(QUBSTRUCT* p, int site);
int qub_setup_sysmon(QUBSTRUCT* p, int port);
int32_t wrioc(QUBSTRUCT* p, int32_t address, int32_t value, int bytes);
int32_t rdioc(QUBSTRUCT* p, int32_t address, int bytes);
int32_t ioc_wr(QUBSTRUCT* p, int32_t address, int32_t value);
int32_t ioc_rd(QUBSTRUCT* p, int32_t address);
int ampc_read(QUBSTRUCT* p, int32_t address, void* buffer, int count);
int ampc_write(QUBSTRUCT* p, int32_t address, const void* buffer, int count);
int32_t qub9_getmbx(QUBSTRUCT* p, int client, int command, int data);
int qub_drpa(QUBSTRUCT* p, uint32_t sel, int address);
int qub_drpw(QUBSTRUCT* p, uint32_t sel, int value);
int qub_drpr(QUBSTRUCT* p, uint32_t sel);
int qub_drpar(QUBSTRUCT* p, uint32_t sel, int address, int mode);
int qub_drpc(QUBSTRUCT* p, uint32_t sel);
int dump_mgt(QUBSTRUCT* p, int dmac);
int dump_rio(QUBSTRUCT* p, int node, int flags);
int qub_pmstat(QUBSTRUCT* p, int dmac);
// Processor-module link speeds.
int dump_speeds(QUBSTRUCT* p, int node, int flags);
int get_speed(QUBSTRUCT* p, int chan);

// Core window of core index n on the processor-module bus.
uint32_t core_addr(int n);
// Cores and their keys.
double core_s2d(const char* text);
void* core_alloc(const char* model, const char* platform, QUBSTRUCT* p);
int core_defconfig(void* core);
int core_open(void* core);
int core_setkey(void* core, const char* name, void* value, int bytes);
int core_getkey(void* core, const char* name, void* value, int bytes);
void* planForChan(QUBSTRUCT* p, int chan);
int set_awg_gain(QUBSTRUCT* p, int port, int chan, int gain);
int32_t fftscale(QUBSTRUCT* p, int shift, int points, int rem);
int set_fftcore_cyclo(QUBSTRUCT* p, int port, int frame, int overlap, double alpha);
int dump_core(QUBSTRUCT* p, int port, int flags);
// IOC load signature and clocks, filter taps, core words (used by firmware loading).
void setIOCsig(QUBSTRUCT* p, int extra, const char* text);
int resyncIOCclocks(QUBSTRUCT* p);
int qub_loadfc(QUBSTRUCT* p, int port, void* taps, int count, int flags);
int32_t r2lc(int bits, double value);
int32_t qub_setcorel(QUBSTRUCT* p, int port, int32_t address, int32_t value);
}

namespace qor::pm {
// A debug command 0x80-0x8F of an RF tuner module port: the data word.
// Resets the process-wide warning counter of ptemp (tests).
void reset_temp_warnings();
int32_t rfxd_debug(QUBSTRUCT* p, int port, int code, int32_t data, int bytes);
// The start time given to the cores of a handle (seconds since 1970).
int core_startup(QUBSTRUCT* p, double unix_seconds);
// Enables the up-converter core of a transmit tuner channel.
int upconverter_enable(QUBSTRUCT* p, int dmac, int on);
// The TUNER path of the port set-up: tuner, link port and module port.
int tuner_port(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
               int flags);
// 1 when the pre-tuner core of a side runs (0 not, -1 unknown).
int pretuner_running(QUBSTRUCT* p, int side);
// The resampler ratio of a tuner channel (-1 unknown).
double resampler_ratio(QUBSTRUCT* p, int ch);
} // namespace qor::pm
