// What the data path needs of higher layers (module framework, processor
// modules, cores, tuners, network engine, self-tests, health record):
// interfaces named for the need, registered once at start-up
// (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::dma::up {

// The stages the sequencer runs in higher layers when a channel starts,
// stops or moves on. Registered once, by the card layer.
struct Sequencer {
  // Enables of the module, network, core and up-converter paths.
  Hook<int(QUBSTRUCT* p, int side, int on)> enable_module{"enabling a module"};
  Hook<int(QUBSTRUCT* p, int dmac, int on)> enable_qsfp{"enabling a QSFP"};
  Hook<int(QUBSTRUCT* p, int dmac, int on)> enable_core{"enabling a core"};
  Hook<int(QUBSTRUCT* p, int dmac, int on)> enable_upconverter{"enabling an up-converter"};
  // Cores: the poll of a running channel and the start time.
  Hook<int(QUBSTRUCT* p)> poll_cores{"polling the cores"};
  Hook<int(QUBSTRUCT* p, double unix_seconds)> start_cores{"starting the cores"};
  // Restarting a tuner with a channel's words.
  Hook<int(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double fcny, int flags)> restart_tuner{
      "restarting a tuner"};
  // The tuner chips the sequencer syncs: a tuner port's processor module,
  // chip and chip channel (-1 in chip when the port has none), and a chip's
  // register address on a processor module (-1 when none).
  Hook<int(QUBSTRUCT* p, int port, int* pm, int* chip, int* chan)> locate_tuner{"locating a tuner's chip"};
  Hook<int(QUBSTRUCT* p, int chip, int pm)> tuner_chip_address{"a tuner chip's address"};
  // Activating (1), holding (0) or releasing (-1) a channel's crossbar route.
  Hook<int32_t(QUBSTRUCT* p, int32_t* block, int activate)> activate_route{"activating a route"};
  // The network engine: time code of a channel's stream, the network
  // context's level, and the stream channel functions of a network card.
  Hook<int(QUBSTRUCT* p, int dmac, int32_t whole, double frac)> update_time_code{"updating the network time code"};
  Hook<int(QUBSTRUCT* p, int dmac, double level, double now)> update_network_context{"updating the network context"};
  Hook<int(QUBSTRUCT* p, int dmac, int func)> stream_function{"a network stream's channel function"};
  // The health record, refreshed when the card's cycle count moves.
  Hook<int(QUBSTRUCT* p, int force)> log{"the health record"};
};
inline Sequencer sequencer;

// Set-up of one kind of port, each registered by the layer that owns the
// kind. The tuner kinds share one form: port, channel, direction, bits,
// rate, tuned frequency, decimation, gain, flags.
using TunedPortFn = int(QUBSTRUCT* p, int port, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain,
                        int flags);
struct PortKinds {
  Hook<int(QUBSTRUCT* p, int side, int dmac, int dir, int bits, int rate, int gain, int flags)> module{
      "module port set-up"};
  Hook<TunedPortFn> core{"core port set-up"};
  Hook<TunedPortFn> multi_core{"multi-core port set-up"};
  Hook<TunedPortFn> tuner{"tuner port set-up"};
  Hook<TunedPortFn> tuner_bank{"tuner-bank port set-up"};
  Hook<int(QUBSTRUCT* p, int dmac, int dir, int bits, int rate, int flags)> network{"network port set-up"};
  // The acquisition/playback test ramp (self-test 3).
  Hook<int(QUBSTRUCT* p)> test_ramp{"test ramp set-up"};
};
inline PortKinds port_kinds;

// What processor modules do for the port set-up and the channel plan: the
// IOC clock, the pre-tuner ahead of a tuner port, the resampler's ratio and
// the handle's tuner table.
struct ProcessorModules {
  Hook<int(QUBSTRUCT* p, int which, int rate)> set_ioc_clock{"setting the IOC clock"};
  Hook<double(QUBSTRUCT* p, int port, int flags, double ratio)> set_tuner_ratio{"setting a tuner's ratio"};
  Hook<int(QUBSTRUCT* p, int port, int bits, int rate, int dec, int gain, double freq, int flags)> start_pretuner{
      "starting a pre-tuner"};
  Hook<int(QUBSTRUCT* p, int side)> pretuner_running{"the pre-tuner's state"};
  Hook<double(QUBSTRUCT* p, int ch)> resampler_ratio{"a resampler's ratio"};
  // Entry of a handle's tuner table (0 channel, 1 chip, 2 link, 3 address):
  // 1 and the value, -1 past the table's end.
  Hook<int(const QUBSTRUCT* p, int which, int index, int32_t* value)> tuner_entry{"a tuner table entry"};
};
inline ProcessorModules processor_modules;

} // namespace qor::dma::up
