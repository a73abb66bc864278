// The bridge dump of a card (the health record and the activity check are
// the boot layer's, boot/health.cpp).
#include <cstdio>
#include <cstring>

#include "bus/pmident.h"
#include "device/cardport.h"
#include "device/handle.h"
#include "device/transport.h"
#include "hw/bridge.h"

namespace {

namespace hw = qor::hw;

uint32_t reg(QUBSTRUCT* p, int off) { return uint32_t(qub_nv_read_l(p, off)); }

} // namespace

// Prints the bridge state, then returns 1, or -1 if the base address check at the end fails. The
// dump is complete in either case; a bad handle prints none of it.
extern "C" int qub_sniff(QUBSTRUCT* p, int port) {
  (void)port;
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  int rb = qub_nv_read_b(p, hw::kRegRevision);
  // Revisions up to 2 count as type 2; above that the high nibble is the type and the low nibble
  // the chip revision. A value of 0x95 is type 9, revision 5.
  int type = rb <= 2 ? 2 : rb >> 4;
  // The status word is read once, and the flags printed below come from this copy. The mailboxes
  // are read after it, so a full flag can be older than the value beside it.
  uint32_t mcsr = reg(p, hw::kRegMcsr);
  {
    // The card lock covers the mailbox reads and is released at the end of this block.
    qor::device::CardLock lk(p);
    for (int i = 0; i < 4; ++i) {
      uint32_t v = reg(p, hw::kRegOmb1 + 4 * i);
      std::printf("OMB%d-%x = %08x = (%d)\n", i + 1, (mcsr >> (hw::kMcsrOmbShift + i)) & 1, v, int32_t(v));
    }
    for (int i = 0; i < 4; ++i) {
      uint32_t v = reg(p, hw::kRegImb1 + 4 * i);
      std::printf("IMB%d-%x = %08x = (%d)\n", i + 1, (mcsr >> (hw::kMcsrImbShift + i)) & 1, v, int32_t(v));
    }
  }
  uint32_t addr = reg(p, hw::kRegDmaAddr), count = reg(p, hw::kRegDmaCount);
  std::printf("MCSR   = %08x   ", mcsr);
  // The high half of the address is read and shown just for a Y5 card with the DAC bit set.
  if (p->isY5 && (mcsr & hw::kMcsrDac)) std::printf("DAC Addr = %08x:%08x", reg(p, hw::kRegDmaHigh), addr);
  else std::printf("Addr = %08x", addr);
  std::printf("  Count = %x = (%d)\n", count, int32_t(count));
  // Decodes four adjacent status bits starting at the given position. The third is active low: a
  // field of 0 prints AEmpty, 4 prints nothing, and 8 prints AEmpty Empty.
  auto fifo = [&](const char* title, int bit) {
    std::printf("%s", title);
    if (mcsr & (1u << bit)) std::printf("Full ");
    if (mcsr & (1u << (bit + 1))) std::printf("AFull ");
    if (!(mcsr & (1u << (bit + 2)))) std::printf("AEmpty ");
    if (mcsr & (1u << (bit + 3))) std::printf("Empty ");
    std::printf("\n");
  };
  fifo("PCI->CARD FIFO = ", hw::kMcsrH2cShift);
  fifo("CARD->PCI FIFO = ", hw::kMcsrC2hShift);
  std::printf("%s", (mcsr & hw::kMcsrBusMaster) ? "Master=Enabled " : "Master=Disabled ");
  if (mcsr & hw::kMcsr64Bit) std::printf("64b ");
  std::printf("%s", (mcsr & hw::kMcsrToHost) ? "CARD->PCI " : "PCI->CARD ");
  std::printf("%s", (mcsr & hw::kMcsrProcReset) ? "PRC=Reset " : "PRC=Enabled ");
  std::printf("%s", (mcsr & hw::kMcsrIocReset) ? "IOC=Reset " : "IOC=Enabled ");
  std::printf("\n");
  std::printf("CARD Type=%s ", getCardName(type));
  std::printf("PciRev=%x ", rb & 15);
  if (type > 7) {
    // The two words hold up to eight characters. The ninth byte of name stays zero as terminator,
    // and a failed read leaves the name empty.
    int32_t w[2] = {0, 0};
    char name[9] = {};
    if (getPortSig(p, 0, 1, &w[0], &w[1]) >= 0) std::memcpy(name, w, 8);
    std::printf("Dsg=%.8s ", name);
  }
  std::printf("Bus=%dby ", p->buswidth);
  std::printf("Clk=%dMHz ", p->busclock);
  std::printf("End=%d\n", (mcsr >> hw::kMcsrEndianShift) & hw::kMcsrEndianMask);
  if (p->plat > 0) {
    uint32_t v = reg(p, hw::kRegNvmeStatus);
    // For example, 0x00100201 prints cmd=01, dev=02 and blocks=0010.
    std::printf("NVME cmd=%02x dev=%02x blocks=%04x\n", v & 0xFF, (v >> 8) & 0xFF, v >> 16);
  }
  std::fflush(stdout);
  uint32_t bar = uint32_t(qub_nv_read_l(p, hw::kRegBar0));
  // The base address must have its low 16 bits clear. The comparison with the handle's own base
  // applies to window handles that have one recorded.
  if (bar & 0xFFFF) return -1;
  if (p->fd == qor::device::kWindowFd && p->base != 0 && p->base != bar) return -1;
  return 1;
}
