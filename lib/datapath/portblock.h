// Ports: the data path's part of a port set-up, the link port step (the
// processor modules'), routing (feed) words.
// Internal declarations shared by the port code and its tests.
#pragma once

#include <cstdint>

#include "datapath/dmaaddr.h"
#include "datapath/dmacard.h"
#include "qub.h"

namespace qor::datapath {

// Words of a DMA channel block (host copy p->dmac[ch - 1][word]).
namespace blk = qor::datapath;

// Tuner option bits of the handle's topts word that the ports read.
inline constexpr uint32_t kOptPovsr = 0x20, kOptItdec = 0x40, kOptPresamp = 0x4000;

// qub_ioport flags.
inline constexpr int kReinit = 0x200;
inline constexpr int kPlanOnly = 0x1000000;
inline constexpr int kLinkPlan = 0x2000000;

// Channels of the card: 76 on series-5 cards, 48 elsewhere.
inline int channels(const QUBSTRUCT* p) { return qor::device::maxChannel(*p); }
inline bool channel_ok(const QUBSTRUCT* p, int ch) { return ch >= 1 && ch <= channels(p); }
inline int32_t* block(QUBSTRUCT* p, int ch) { return p->dmac[ch - 1]; }

// Link-port channel tables (index = link port 1-6, 1-16 on series 5).
inline constexpr int kLport2dmac[7] = {0, 2, 4, 5, 6, 7, 8};
inline constexpr int kLport2dmacx[7] = {0, 5, 6, 7, 8, 9, 10};
inline constexpr int kLport2dmacy[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Fcyn word of a tuned frequency: round((fcny + 2) * 2^31) kept to 32 bits.
int32_t fcyn_word(double fcny);

// "DMA channel N out of range [1-M]" and -1.
int out_of_range(const QUBSTRUCT* p, int ch);
// The handle's flag text ("" when none).
const char* port_config(const QUBSTRUCT* p);

// The steps of a port set-up after its kind's: the channel block records
// the port's parameters (and its Slave chain takes the same Type and Port).
void fill_block(QUBSTRUCT* p, int chan, int ptype, int pindex, int bits, int rate, double fcny, int dec, int gain);
// The QDR selection ahead of a port's set-up, from the I/O controller
// signature (none on a re-initialisation).
void select_qdr(QUBSTRUCT* p, int flags);

} // namespace qor::datapath
