// Module part-window commands: queued and direct part commands, status and
// data reads, delays, the mode switch, the raw part stream, and the direct
// part access of command-module sessions.
#include <string>
#include <vector>

#include "bus/iomstate.h"
#include "iom/iom_fixture.h"
#include "os/clock.h"

#include "bus/cmdmod.h"
#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/partcfg.h"

namespace {

using iomtest::ModCard;
using Cmd = qor::sim::ModPart::Cmd;

constexpr uint32_t kSel = 0x00410000u; // port 1's select: chain 0x41, class 0

struct PartTest : ::testing::Test {
  ModCard m{iomtest::series5(), "IOM1=A2D14,IOM2=NONE"};
  QUBSTRUCT* p = m.p();
  qor::sim::SoftModule& mod = m.mod(1);
  std::vector<uint32_t> queued() { return {p->iomcmd, p->iomcmd + p->iomcmdn}; }
  // Card command 16 writes to the part windows, as (address, value).
  std::vector<std::pair<uint32_t, uint32_t>> part_writes() {
    // Part n's window lies at n * 0x100, with data at offset 0 and control at 4. Offsets 0x100 and
    // 0x104 carry block traffic and are filtered out, so writes to part 1 would not show up here.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& e : m.cmds(16))
      if ((e.cmd[1] & 0xFFFF) != 0x104 && (e.cmd[1] & 0xFFFF) != 0x100) out.emplace_back(e.cmd[1], e.cmd[2]);
    return out;
  }
};

// The mode switch returns the previous mode, 0 and then 1, and turning queueing off runs what is
// pending. In 0x0723450B the fields are part 7, operation 2, 12-bit argument 0x345 and code 0x0B;
// the mask follows, then the value.
TEST_F(PartTest, QueuedCommandsRunAtTheModeSwitch) {
  iom_init(p);
  EXPECT_EQ(iom_set_prt_jvm(p, 1, 1), 0);
  iom_prt_cmd(p, 1, 7, 2, 0x345, 0xAABB, 0xFF00);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0x0723450B, 0xFF00, 0xAABB}));
  m.clear();
  EXPECT_EQ(iom_set_prt_jvm(p, 1, 0), 1);
  EXPECT_EQ(p->iomcmdn, 0);
  EXPECT_EQ(mod.blocks_run, 1);
  EXPECT_EQ(mod.part(7).log, (std::vector<Cmd>{{2, 0x345, 0xAABB, 0xFF00, 0}}));
  // The register started at zero, so the mask 0xFF00 lets through just the upper byte of 0xAABB.
  EXPECT_EQ(mod.part(7).regs[0x345], 0xAA00u);
  // The module carries out the queued command itself; the host does not touch the part's window.
  EXPECT_TRUE(part_writes().empty());
}

TEST_F(PartTest, QueuedCommandOnAFullBlock) {
  iom_init(p);
  iom_set_prt_jvm(p, 1, 1);
  for (int i = 0; i < 247; ++i) iom_wr(p, 1, uint32_t(0x100 + i), 1, 1);
  // A part command takes three words and 247 + 3 passes 248, so the pending block runs first and
  // the command stays whole in the new one. A mask of -1 is queued as 0xFFFFFFFF.
  iom_prt_cmd(p, 1, 2, 0, 1, 5, -1);
  EXPECT_EQ(mod.blocks_run, 1);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0x0200010B, 0xFFFFFFFF, 5}));
}

// The mask goes first, as data for operation 2 on register 0xFFF (control word 0x2FFF), because
// the command that follows is applied through it. Then come the value and the real command. For
// operation 0 the control word also repeats the value in its upper half: 0x12340005.
TEST_F(PartTest, DirectCommand) {
  m.clear();
  iom_prt_cmd(p, 1, 3, 0, 5, 0x1234, 0xFFFF);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {kSel | 0x300, 0xFFFF}, {kSel | 0x304, 0x2FFF}, {kSel | 0x300, 0x1234}, {kSel | 0x304, 0x12340005}};
  EXPECT_EQ(part_writes(), want);
  EXPECT_EQ(mod.part(3).log, (std::vector<Cmd>{{0, 5, 0x1234, 0xFFFF, 0x1234}}));
  m.clear();
  iom_prt_cmd(p, 1, 3, 2, 0x1ABC, 7, 0xF);
  // The argument is cut to 12 bits, so 0x1ABC becomes 0xABC and cannot spill into the operation
  // field above it.
  EXPECT_EQ(part_writes().back(), (std::pair<uint32_t, uint32_t>{kSel | 0x304, 0x2ABC}));
}

// The four operations of a part act differently: 0 writes the part's control
// value, 1 requests its status word, 2 writes a register (by the argument),
// 3 requests a register; the writes keep the bits outside their mask.
TEST_F(PartTest, OperationsActOnTheirOwnWords) {
  qor::sim::ModPart& pt = mod.part(6);
  pt.status = 0x5A5A;
  pt.regs[0x21] = 0x0F0F;
  iom_prt_cmd(p, 1, 6, 0, 0x21, 0x1234, 0xFF00);
  EXPECT_EQ(pt.value, 0x1200u);
  EXPECT_EQ(pt.regs[0x21], 0x0F0Fu); // the control value leaves the register alone
  iom_prt_cmd(p, 1, 6, 2, 0x21, 0xABCD, 0x00F0);
  // Bits outside the mask survive: 0x0F0F keeps all but bits 4 to 7, which take 0xC0 from 0xABCD,
  // giving 0x0FCF.
  EXPECT_EQ(pt.regs[0x21], 0x0FCFu);
  EXPECT_EQ(pt.value, 0x1200u);
  iom_prt_cmd(p, 1, 6, 1, 0x21, 0, -1);
  EXPECT_EQ(iom_prt_std(p, 1, 6), 0x5A5A);
  iom_prt_cmd(p, 1, 6, 3, 0x21, 0, -1);
  EXPECT_EQ(iom_prt_std(p, 1, 6), 0x0FCF);
  // Queued, the same.
  iom_init(p);
  iom_set_prt_jvm(p, 1, 1);
  iom_prt_cmd(p, 1, 6, 0, 0, 0x77, 0xFF);
  iom_prt_cmd(p, 1, 6, 1, 0, 0, -1);
  // This read runs the two queued commands, so it has to come before the check of the control
  // value. That value merges 0x77 into the earlier 0x1200.
  EXPECT_EQ(iom_prt_std(p, 1, 6), 0x5A5A);
  EXPECT_EQ(pt.value, 0x1277u);
  iom_set_prt_jvm(p, 1, 0);
}

// A direct command waits twice, after the mask load and after the command, and each wait gives up
// after 5000 status reads. Neither time-out stops the sequence: all four writes are still made.
TEST_F(PartTest, BusyPartTimesOutAndGoesOn) {
  mod.part(6).busy_reads = 1 << 30;
  m.clear();
  std::string out = qor::test::captured([&] { iom_prt_cmd(p, 1, 6, 2, 1, 9, -1); });
  EXPECT_EQ(out, "iom_prt_wait timeout\niom_prt_wait timeout\n");
  EXPECT_EQ(part_writes().size(), 4u);
  EXPECT_EQ(m.cmds(17).size(), 10000u);
}

TEST_F(PartTest, StatusAndDataReads) {
  mod.part(4).regs[0x12] = 0x99;
  mod.part(4).high = 0xBEEF;
  iom_prt_cmd(p, 1, 4, 3, 0x12, 0, -1);
  // Starting from -1 shows that each output was really written, since none of the expected values
  // is -1.
  int op = -1, high = -1, arg = -1;
  int32_t data = -1;
  EXPECT_EQ(iom_prt_sts(p, 1, 4, &op, &high, &arg, &data), 0);
  EXPECT_EQ(op, 3);
  EXPECT_EQ(high, 0xBEEF);
  EXPECT_EQ(arg, 0x12);
  EXPECT_EQ(data, 0x99);
  EXPECT_EQ(iom_prt_std(p, 1, 4), 0x99);
  // Queued commands run before the reads.
  iom_init(p);
  iom_set_prt_jvm(p, 1, 1);
  mod.part(4).regs[0x13] = 0x77;
  iom_prt_cmd(p, 1, 4, 3, 0x13, 0, -1);
  EXPECT_EQ(iom_prt_std(p, 1, 4), 0x77);
  iom_set_prt_jvm(p, 1, 0);
  int32_t v = 0x10;
  mod.part(4).regs[0x20] = 0;
  // The same variable supplies the value to write and receives the data read back, so it must
  // still be 0x10 afterwards.
  EXPECT_EQ(iom_prt_crd(p, 1, 4, 2, 0x20, &v, -1), 0);
  EXPECT_EQ(mod.part(4).regs[0x20], 0x10u);
  EXPECT_EQ(v, 0x10);
}

TEST_F(PartTest, Delays) {
  iom_init(p);
  iom_set_prt_jvm(p, 1, 1);
  // Queued, the delay is one word with the count above code 0x05: 300 is 0x12C, giving 0x12C05. In
  // direct mode the host does the waiting and sends the card nothing.
  EXPECT_EQ(iom_prt_dly(p, 1, 300), 0);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0x12C05}));
  iom_set_prt_jvm(p, 1, 0);
  m.clear();
  const uint64_t t0 = qor::os::clock().now_us();
  EXPECT_EQ(iom_prt_dly(p, 1, 5000), 0);
  EXPECT_GE(qor::os::clock().now_us() - t0, 5000u);
  EXPECT_TRUE(m.cmds().empty());
}

TEST_F(PartTest, RawStream) {
  iom_init(p);
  // The raw words collect in the same buffer as block commands, so iomcmdn counts them too. The
  // flush takes no address; it uses the 0x40 given with the writes.
  for (int32_t w : {11, 22, 33}) EXPECT_EQ(iom_prt_wr(p, 1, 9, 0x40, w), 0);
  m.clear();
  // The flush returns the number of bytes sent, three words of 4, and a second flush with nothing
  // pending returns 0.
  EXPECT_EQ(iom_prt_flush(p, 1, 9), 12);
  auto c29 = m.cmds(29);
  ASSERT_EQ(c29.size(), 1u);
  EXPECT_EQ(c29[0].cmd[1], kSel | 0x900);
  EXPECT_EQ(c29[0].cmd[2], 0x40u);
  EXPECT_EQ(c29[0].cmd[3], 12u);
  EXPECT_EQ(mod.part(9).stream, (std::vector<uint32_t>{11, 22, 33}));
  EXPECT_EQ(p->iomcmdn, 0);
  EXPECT_EQ(iom_prt_flush(p, 1, 9), 0);
  // More than 248 words go out as they come.
  mod.part(9).stream.clear();
  for (int i = 0; i < 250; ++i) iom_prt_wr(p, 1, 9, 0x80, i);
  // The buffer is sent when a new word finds more than 248 waiting. The 250th word therefore
  // pushes out 249 and stays behind alone.
  EXPECT_EQ(mod.part(9).stream.size(), 249u);
  EXPECT_EQ(mod.part(9).stream_addr, 0x80u);
  EXPECT_EQ(p->iomcmdn, 1);
}

// The sequence is the one used by direct commands, but the upper half of the control word holds
// the caller's separate argument: 0x12, operation 2 and register 0x34 make 0x00122034.
TEST_F(PartTest, WindowPartAccess) {
  m.clear();
  EXPECT_EQ(qor::bus::part_window_write(p, 1, 5, 2, 0x12, 0x34, 0x5678, 0xFF), 0);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {kSel | 0x500, 0xFF}, {kSel | 0x504, 0x2FFF}, {kSel | 0x500, 0x5678}, {kSel | 0x504, 0x00122034}};
  EXPECT_EQ(part_writes(), want);
  EXPECT_EQ(mod.part(5).regs[0x34], 0x78u);
  mod.part(5).high = 0xAB;
  int high = 0;
  int32_t data = 0;
  m.clear();
  EXPECT_EQ(qor::bus::part_window_read(p, 1, 5, 3, &high, 0x34, &data, 0xF0), 0);
  // The mask 0xF0 is loaded for the read too, yet the full 0x78 comes back, so it does not trim
  // the data returned.
  EXPECT_EQ(data, 0x78);
  EXPECT_EQ(high, 0xAB);
  EXPECT_EQ(part_writes(),
            (std::vector<std::pair<uint32_t, uint32_t>>{
                {kSel | 0x500, 0xF0}, {kSel | 0x504, 0x2FFF}, {kSel | 0x500, 0}, {kSel | 0x504, 0x3034}}));
  m.clear();
  EXPECT_EQ(qor::bus::part_window_read(p, 1, 5, 1, &high, 0, &data, 0), 0);
  EXPECT_EQ(part_writes().size(), 2u); // operations 0 and 1 load no mask
}

TEST_F(PartTest, WindowPartWriteGoesOnAfterABusyMaskLoad) {
  // Busy through each whole wait (the simulated part reads busy for 5000
  // reads after every control write): the busy mask load is reported and
  // the command still made; the command's own wait fails the write.
  mod.part(5).busy_reads = 5000;
  std::string out =
      qor::test::captured([&] { EXPECT_EQ(qor::bus::part_window_write(p, 1, 5, 2, 0, 0x34, 0x5678, 0xFF), -1); });
  EXPECT_EQ(out, "ERROR: WRITING: WHY IS THE PART BUSY? 0x5\nERROR: WRITING: WHY IS THE PART BUSY? 0x5\n");
  EXPECT_EQ(mod.part(5).regs[0x34], 0x78u);
}

TEST_F(PartTest, WindowPartAccessGivesUpOnABusyPart) {
  mod.part(5).busy_reads = 1 << 30;
  std::string out = qor::test::captured([&] { EXPECT_EQ(qor::bus::part_window_write(p, 1, 5, 2, 0, 1, 2, 3), -1); });
  // Reported after the mask load and after the command.
  EXPECT_EQ(out, "ERROR: WRITING: WHY IS THE PART BUSY? 0x5\nERROR: WRITING: WHY IS THE PART BUSY? 0x5\n");
  m.clear();
  int32_t data = 42;
  // Operation 1 has no mask load, so there is one wait, one message and 5000 reads. On failure the
  // caller's data keeps its 42, and a null pointer for the high half is accepted.
  out = qor::test::captured([&] { EXPECT_EQ(qor::bus::part_window_read(p, 1, 5, 1, nullptr, 0, &data, 0), -1); });
  EXPECT_EQ(out, "ERROR: READING: WHY IS THE PART BUSY? 0x5\n");
  EXPECT_EQ(m.cmds(17).size(), 5000u);
  EXPECT_EQ(data, 42);
}

TEST_F(PartTest, SessionPartAccess) {
  module_obj obj{};
  mod_force_init_obj(&obj);
  obj.target = MODULE_TARGET_CMD;
  obj.port = 1;
  obj.p = p;
  // The count includes entry 0, which this test does not fill in.
  obj.nparts = 3;
  obj.parts[1] = {0, 23, 6};
  obj.parts[2] = {1, 21, 8};
  // The caller names the part by its ID, 23; the table entry holding that ID leads to window 6,
  // where the register is checked.
  EXPECT_EQ(partcfg_write(&obj, 23, 0, 2, 0, 0x10, 0x42, -1), 0);
  EXPECT_EQ(mod.part(6).regs[0x10], 0x42u);
  int32_t data = 0;
  int high = 0;
  EXPECT_EQ(partcfg_read(&obj, 23, 0, 3, &high, 0x10, &data, -1), 0);
  EXPECT_EQ(data, 0x42);
  // An ID that no entry holds fails with -1 and a message naming it.
  std::string out = qor::test::captured([&] { EXPECT_EQ(partcfg_write(&obj, 99, 0, 2, 0, 0, 0, 0), -1); });
  EXPECT_EQ(out, "ERROR: Part ID: 99 Not On Module\n");
}

} // namespace
