// The channel layer: the port dispatcher and the start/stop sequence of a
// DMA channel, above the processor-module, module, network and tuner layers
// they drive; the data path below keeps the channel blocks, the plan, the
// transfers and the time code.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::chan {

// qub_ioport after its entry checks (ptype and pindex already resolved):
// the port's set-up under the card lock.
int set_up_port(QUBSTRUCT* p, int ptype, int pindex, int dmac, int dir, int bits, int rate, double fcny, int dec,
                int gain, int flags);

// The card-side half of starting (func != 0, -9) or stopping DMA channel
// i + 1 on port `port`: side words, enables, the ToDo handshake. 0, or -1
// when a start is refused or the card never took it.
int dmass(QUBSTRUCT* p, int i, int port, int func);
// The time-code capture of a channel started by other means than dmass (a
// card-type-9 channel, which has no tuner chips): timecode_mode programs the
// capture of the channel's side as a start does and gives the capture
// counter before (0 without a time-code mode); timecode_offset, once the
// channel runs, takes its time-code offset (TCOff) as a start does.
int32_t timecode_mode(QUBSTRUCT* p, int i, int port);
void timecode_offset(QUBSTRUCT* p, int i, int port, int32_t last);
// Applies a side word and waits for the side's sync request to clear.
int wait4sync(QUBSTRUCT* p, int side, int32_t word);

// Index faults qub_dmafunc found since the process began, each reported
// on standard output ("Bad DSTAT ...", "Got AHIR ..."): a card index or a
// transfer outside a channel's host buffer, a ring position outside its
// ring. A self-test adds those of its own run to its errors.
int index_faults();

} // namespace qor::chan
