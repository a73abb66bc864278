// Soft-processor memory through a processor module's window on a newer
// card: words and bytes written and read back at the processor.
#include <gtest/gtest.h>

#include <memory>

#include "bus/softmem.h"
#include "platform/sim/boot/softsim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;

namespace {

TEST(SoftMemory, WordsAndBytes) {
  // K8: the main FPGA of family 8, whose memory goes through card commands
  // 32 and 33.
  qor::test::OpenedCard card(CardDesc::of_type(5), {.items = "IOM=TEST,MPM=1,PM1=HESTRA,K8"});
  QUBSTRUCT& h = card.h;
  ASSERT_EQ(h.fgen, 8);
  auto sp = qor::sim::install_softprocs(*card.card);
  sp->at(qor::sim::pm_chain_code(1, 0)); // the soft processor of processor module 1
  jvm_wmem(&h, 11, 0x100, 0x11223344, 0);
  EXPECT_EQ(uint32_t(jvm_rmem(&h, 11, 0x100, 0)), 0x11223344u);
  jvm_wmemb(&h, 11, 0x101, 0xAB, 0);
  EXPECT_EQ(uint32_t(jvm_rmem(&h, 11, 0x100, 0)), 0x1122AB44u);
  uint8_t six[6] = {};
  EXPECT_EQ(jvm_rwmem(&h, 11, 0x100, six, -6, 0), 0); // the last step reads the 2 bytes at 0x104
  EXPECT_EQ(six[0], 0x44);
  EXPECT_EQ(six[1], 0xAB);
  EXPECT_EQ(six[3], 0x11);
}

} // namespace
