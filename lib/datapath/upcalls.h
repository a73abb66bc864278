// What the data path reaches in higher layers (module framework, processor
// modules, cores, tuners, network engine, self-tests, health record),
// through hooks the card layer registers at start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::dma::up {

// Sequencer: enables of the module, network, core and tuner paths.
inline Hook<int(QUBSTRUCT* p, int side, int on)> qub_enable_module{"qub_enable_module"};
inline Hook<int(QUBSTRUCT* p, int dmac, int on)> qub_enable_qsfp{"qub_enable_qsfp"};
inline Hook<int(QUBSTRUCT* p, int dmac, int32_t whole, double frac)> qub_tcupx_qsfp{"qub_tcupx_qsfp"};
inline Hook<int(QUBSTRUCT* p, int dmac, double level, double now)> qub_send_vctl{"qub_send_vctl"};
inline Hook<int(QUBSTRUCT* p, int dmac, int func)> qub_dmafunc_stream{"qub_dmafunc_stream"};
inline Hook<int(QUBSTRUCT* p, int dmac, int on)> core_enable{"core_enable"};
inline Hook<int(QUBSTRUCT* p)> core_poll{"core_poll"};
inline Hook<int(QUBSTRUCT* p, double unix_seconds)> core_startup{"core_startup"};
inline Hook<int(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double fcny, int flags)> qub_tuner{
    "qub_tuner"};
inline Hook<int(QUBSTRUCT* p, int port)> port2chip{"port2chip"};
inline Hook<int(QUBSTRUCT* p, int chip, int pm)> chip2tadr{"chip2tadr"};
inline Hook<int(QUBSTRUCT* p, int dmac, int on)> upconverter_enable{"upconverter_enable"};
// The health record, refreshed when the card's cycle count moves.
inline Hook<int(QUBSTRUCT* p, int force)> qub_log{"qub_log"};

// Port set-up: module, core, multi-core, tuner-bank and network ports.
inline Hook<int(QUBSTRUCT* p, int side, int dmac, int dir, int bits, int rate, int gain, int flags)> qub_mport{
    "qub_mport"};
inline Hook<int(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
                int flags)>
    qub_cport{"qub_cport"};
inline Hook<int(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
                int flags)>
    qub_mcport{"qub_mcport"};
inline Hook<int(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
                int flags)>
    qub_tbport{"qub_tbport"};
inline Hook<int(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
                int flags)>
    tuner_port{"tuner_port"};
inline Hook<int(QUBSTRUCT* p, int dmac, int dir, int bits, int rate, int flags)> qub_setup_qsfp{"qub_setup_qsfp"};
// Self-test 3 writes the acquisition/playback test ramp.
inline Hook<int(QUBSTRUCT* p, int test, int verbose)> qub_test{"qub_test"};
// Processor modules: crossbar routing, IOC clock, tuner resampler and FPGA
// tuner cores.
inline Hook<int32_t(QUBSTRUCT* p, int32_t* block, int activate)> activatePM{"activatePM"};
inline Hook<int(QUBSTRUCT* p, int which, int rate)> qub_setup_ioc_clk{"qub_setup_ioc_clk"};
inline Hook<double(QUBSTRUCT* p, int port, int flags, double ratio)> qub_tuner_ratio{"qub_tuner_ratio"};
inline Hook<int(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags)>
    qub_tuner_gcfpga{"qub_tuner_gcfpga"};
inline Hook<int(QUBSTRUCT* p, int side)> pretuner_running{"pretuner_running"};
inline Hook<double(QUBSTRUCT* p, int ch)> resampler_ratio{"resampler_ratio"};
// Entry of a handle's tuner table (0 channel, 1 chip, 2 link, 3 address):
// 1 and the value, -1 past the table's end.
inline Hook<int(const QUBSTRUCT* p, int which, int index, int32_t* value)> tuner_entry{"tuner_entry"};

} // namespace qor::dma::up

namespace qor::dma::up {

// Sequencer tuner steps: the PM and chip channel of a tuner port (the PM
// folding the port number).
inline Hook<int(QUBSTRUCT* p, int* port)> port2pmi{"port2pmi"};
inline Hook<int(QUBSTRUCT* p, int port)> port2chan{"port2chan"};

} // namespace qor::dma::up
