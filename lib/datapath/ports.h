// Ports: the port dispatcher, stream and link ports, routing (feed) words.
// Internal declarations shared by the port code and its tests.
#pragma once

#include <cstdint>

#include "datapath/dmaaddr.h"
#include "datapath/dmacard.h"
#include "qub.h"

namespace qor::ports {

// Words of a DMA channel block (host copy p->dmac[ch - 1][word]).
namespace blk = qor::dma;

// Tuner option bits of the handle's topts word that the ports read.
inline constexpr uint32_t kOptPovsr = 0x20, kOptItdec = 0x40, kOptPresamp = 0x4000;

// qub_ioport flags.
inline constexpr int kReinit = 0x200;
inline constexpr int kPlanOnly = 0x1000000;
inline constexpr int kLinkPlan = 0x2000000;

// Channels of the card: 76 on series-5 cards, 48 elsewhere.
inline int channels(const QUBSTRUCT* p) { return qor::dma::maxChannel(*p); }
inline bool channel_ok(const QUBSTRUCT* p, int ch) { return ch >= 1 && ch <= channels(p); }
inline int32_t* block(QUBSTRUCT* p, int ch) { return p->dmac[ch - 1]; }

// Link-port channel tables (index = link port 1-6, 1-16 on series 5).
inline constexpr int kLport2dmac[7] = {0, 2, 4, 5, 6, 7, 8};
inline constexpr int kLport2dmacx[7] = {0, 5, 6, 7, 8, 9, 10};
inline constexpr int kLport2dmacy[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Fcyn word of a tuned frequency: round((fcny + 2) * 2^31) kept to 32 bits.
int32_t fcyn_word(double fcny);

using qor::dma::CardLock;

} // namespace qor::ports
