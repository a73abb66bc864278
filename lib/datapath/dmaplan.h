// The plan of a DMA set-up: staging buffer, block size, TCB and host
// geometry of one channel, computed into a scratch copy of the handle's
// channel state. Nothing here talks to the card; qub_dmasetup (dmacard.cpp)
// commits a plan to the handle and writes it to the card only when the
// whole plan, interleave members included, succeeded.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hw/blocks.h"
#include "qub.h"

namespace qor::datapath {

// Configuration flags the set-up reads (readPlanOptions fills them from the
// handle's configuration string).
struct PlanOptions {
  int csize = -1;            // CSIZE=n: staging size n*256 words; -1 absent
  int coffs = -1;            // COFFS=n: staging offset n*256 words; -1 absent
  int mem = 0;               // MEM=ALL 1, MEM=EXT 2, else 0
  int64_t cbase = 0x1000000; // CBASE=n (series 5)
  int skiponcard = 0;        // SKIPONCARD
  int dio = 0;               // DIO
  int block = -1;            // BLOCK=n bytes; -1 absent
  int pplm = -1;             // PPLM=n (0-3); -1 absent
  bool rxraw = false;        // RXRAWDATA or RXRAWSDDS
  int nodma = 0;             // NODMA=n flag value
};
PlanOptions readPlanOptions(const QUBSTRUCT& p);

// What the set-up asks for.
struct PlanRequest {
  int dmac = 0;
  int dir = 0;
  uint64_t paddr = 0;  // bus address of the mapped buffer
  uint64_t bytes = 0;  // ring bytes
  uint64_t offset = 0; // ring offset within the buffer
  void* vaddr = nullptr;
  int block = -1;
  int flags = 0; // caller's flags, already ORed with the handle's
};

// Flag bits of the set-up.
inline constexpr int kFlagTest = 0x1;
inline constexpr int kFlagSixByte = 0x10000;
inline constexpr int kFlagMember = 0x40000;
inline constexpr int kFlagPlanOnly = 0x1000000;
inline constexpr int kFlagTunerPlan = 0x2000000;

// Scratch copy of the channel state a set-up changes.
struct Scratch {
  int32_t dmac[QUB_MAXDMAC][QUB_DMACWORDS];
  int32_t tcb[QUB_MAXDMAC][6];
  void* cbuf[QUB_MAXDMAC];
  uint8_t ilvmember = 0, ilvcount = 0;
  std::vector<int> linked; // Slave-chain channels whose Cindp the plan changed
  void load(const QUBSTRUCT& p);
  // Copies the planned channels (and the Cindp of linked slaves) into p.
  void commit(QUBSTRUCT& p, const std::vector<int>& channels) const;
};

// One planned channel, with what the card writes need beyond the block.
struct ChannelPlan {
  int dmac = 0;
  int status = 0;       // 1 planned; 0 size/alignment; -1 refused
  bool chained = false; // an eight-word chained TCB record goes to chainAt
  uint32_t chainAt = 0;
  std::array<int32_t, hw::kChainedTcbWords> chainRec{};
  int tcbBytes = 0;    // bytes of the TCB write at Tcbp (0: none)
  bool nioTcb = false; // series 5, Dir 3 non-STREAM: TCB written at Cind too
};

// Plans channel req.dmac into s (interleave members included, each with
// flag 0x40000, in the order the card writes must follow: members first).
// Messages go to standard output, verbose traces to standard error.
// Returns the plans; the last one is the requested channel. The set-up
// failed when any plan's status is not 1.
std::vector<ChannelPlan> planSetup(const QUBSTRUCT& p, Scratch& s, const PlanRequest& req, const PlanOptions& opt);

} // namespace qor::datapath
