/*
 * Reads and writes a core's system registers through the card the core belongs to. Each register
 * call first gets the card from open_card and gives -1 without one. Single words then go to the
 * core's own functions on a hosted handle, or else through the key dispatch with a key from
 * core_key.
 */
#include "device/coreregs.h"

#include <cstdio>

#include "device/upcalls.h"
#include "hw/blocks.h"
#include "hw/core_hw.h"

namespace {

// The card a core's system registers are reached on: open, else null.
QUBSTRUCT* open_card(const ZIDA* core) {
  if (core == nullptr || core->card == nullptr) return nullptr;
  QUBSTRUCT* p = core->card;
  // The magic is tested first, so state counts only on a real handle.
  return p->magic == QUB_MAGIC && p->state > 0 ? p : nullptr;
}

// The address is ORed into the key base, so it must not use bits of that base.
int core_key(const QUBSTRUCT* p, int32_t a) {
  return int((p->ptype == qor::hw::PT_MCORE ? uint32_t(KEY_MCORE) : uint32_t(KEY_CORE)) | uint32_t(a));
}

} // namespace

extern "C" {

// A result of -1 can be a failure or a register holding 0xFFFFFFFF; the two look alike to the
// caller.
int32_t FPGA_sysrd(ZIDA* core, int32_t address) {
  QUBSTRUCT* p = open_card(core);
  if (p == nullptr) return -1;
  int32_t v;
  if (qor::core_hosted(p)) v = core->sysrd != nullptr ? core->sysrd(core, address) : -1;
  else v = qub_getkeyl(p, p->dmaci, core_key(p, address));
  if (p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "FPGA_sysrd dmac=%d chan=%d addr=%08x value=%08x\n", p->dmaci, p->mci, uint32_t(address),
                 uint32_t(v));
  return v;
}

int FPGA_syswr(ZIDA* core, int32_t address, int32_t value) {
  QUBSTRUCT* p = open_card(core);
  if (p == nullptr) return -1;
  if (p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "FPGA_syswr dmac=%d chan=%d addr=%08x value=%08x\n", p->dmaci, p->mci, uint32_t(address),
                 uint32_t(value));
  if (qor::core_hosted(p)) return core->syswr != nullptr ? core->syswr(core, address, value) : -1;
  return qor::device::up::card.set_key(p, p->dmaci, core_key(p, address), &value, 4);
}

int FPGA_syswrblk(ZIDA* core, int32_t address, const int32_t* words, int n) {
  QUBSTRUCT* p = open_card(core);
  if (p == nullptr) return -1;
  if (p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "FPGA_syswrblk dmac=%d chan=%d addr=%08x len=%08x\n", p->dmaci, p->mci, uint32_t(address),
                 uint32_t(n));
  if (n <= 0 || words == nullptr) return 0;
  // A longer block is cut to kQueueWords words and the rest is not sent, so callers must split it
  // themselves.
  if (n > qor::hw::kQueueWords) n = qor::hw::kQueueWords;
  return qor::device::up::card.set_key(p, p->dmaci, core_key(p, address), const_cast<int32_t*>(words), 4 * n);
}

// Takes no lock and gives 0 for any mode, even with a null core; the card only decides whether to
// trace.
int FPGA_lock(ZIDA* core, int mode) {
  const QUBSTRUCT* p = core != nullptr ? core->card : nullptr;
  if (p != nullptr && !qor::core_hosted(p) && (p->verbose & QUBV_DETAIL)) {
    std::fprintf(stderr, "FPGA_locki mode=%d\n", mode);
    std::fprintf(stderr, "FPGA_locko mode=%d\n", mode);
  }
  return 0;
}

} // extern "C"
