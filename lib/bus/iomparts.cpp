// Module part-window commands: queued in the command block or sent directly
// through the part's two window words, status and data reads, the raw part
// stream, and the direct part access of command-module sessions.
#include <cstdio>

#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "bus/pmbus.h"
#include "hw/commands.h"
#include "hw/iom_hw.h"

using namespace qor::hw;
using namespace qor::bus;

namespace {

// Callers index per-port arrays with port - 1, so a false result must stop them before the first
// such access.
bool legal(int port, const char* fn) {
  if (port == 1 || port == 2) return true;
  std::printf("Illegal port=%d in %s\n", port, fn);
  return false;
}

int32_t data_word(int part) { return int32_t(uint32_t(part) * kPartStride); }
int32_t ctl_word(int part) { return int32_t(uint32_t(part) * kPartStride + kPartCtl); }

// Where the raw stream's target lies: after the block's words.
int32_t& stream_part(QUBSTRUCT* p) { return p->iomcmd[kIomCmdWords]; }
// These two slots lie past the kIomCmdWords limit that the word count is held to, so queued words
// cannot overwrite them; kCmdBufferWords allocates the extra two.
int32_t& stream_addr(QUBSTRUCT* p) { return p->iomcmd[kIomCmdWords + 1]; }

// Waits for a part with at most kPartWaitReads reads: true when it is idle.
bool part_idle(QUBSTRUCT* p, int port, int part) {
  for (int i = 0; i < kPartWaitReads; ++i)
    if (!(uint32_t(qub_jpmemrd(p, port, ctl_word(part), 4)) & kPartBusy)) return true;
  return false;
}

} // namespace

extern "C" {

// With partmode set, the command becomes three words in the handle's block and runs at a later
// iom_exec. Otherwise it goes straight to the part's window words, with a wait after the mask load
// and another after the command.
void iom_prt_cmd(QUBSTRUCT* p, int port, int part, int op, int arg, int32_t data, int32_t mask) {
  if (!legal(port, "iom_prt_cmd")) return;
  if (p->partmode[port - 1]) {
    if (!ensure_cmd_buffer(p)) return;
    // An out-of-range count restarts the block at 0, which discards whatever was queued.
    if (p->iomcmdn < 0 || p->iomcmdn > kIomCmdWords) p->iomcmdn = 0;
    if (p->iomcmdn > kIomFlushWrite) iom_exec(p, port);
    if (p->iomcmdn + 3 > kIomCmdWords) return; // the block could not be emptied
    int32_t* w = p->iomcmd + p->iomcmdn;
    // Part 2, op 3, arg 0x45 gives 0x02304500 with kOpPart ORed in; wider values are cut to 8, 4
    // and 12 bits.
    w[0] = int32_t(uint32_t(part & 0xFF) << 24 | uint32_t(op & 0xF) << 20 | uint32_t(arg & 0xFFF) << 8 | kOpPart);
    w[1] = mask;
    w[2] = data;
    p->iomcmdn += 3;
    return;
  }
  qub_lock(p, 3);
  // Mask and data travel through the same data word. The mask must be loaded and the part idle
  // again before the data is written, or the data would replace it too early.
  qor::bus::jpmemwr(p, port, data_word(part), mask, 4);
  qor::bus::jpmemwr(p, port, ctl_word(part), int32_t(kPartLoadMask), 4);
  iom_prt_wait(p, port, part);
  qor::bus::jpmemwr(p, port, data_word(part), data, 4);
  uint32_t ctl = uint32_t(op & 0xF) << 12 | uint32_t(arg & 0xFFF);
  // Op 0 also carries the low half of the data in the control word: arg 0x12 with data 0x12345678
  // gives 0x56780012.
  if (op == 0) ctl |= uint32_t(data) << 16;
  qor::bus::jpmemwr(p, port, ctl_word(part), int32_t(ctl), 4);
  iom_prt_wait(p, port, part);
  qub_lock(p, 4);
}

int iom_prt_sts(QUBSTRUCT* p, int port, int part, int* op, int* high, int* arg, int32_t* data) {
  if (!legal(port, "iom_prt_sts")) return -1;
  qub_lock(p, 3);
  // Queued commands run first, so the two words read below reflect them.
  iom_exec(p, port);
  const int32_t d = qub_jpmemrd(p, port, data_word(part), 4);
  const uint32_t c = uint32_t(qub_jpmemrd(p, port, ctl_word(part), 4));
  qub_lock(p, 4);
  // A control word of 0x56783012 splits into high 0x5678, op 3 and arg 0x012. Null outputs are
  // skipped.
  if (op) *op = int((c >> 12) & 0xF);
  if (high) *high = int(c >> 16);
  if (arg) *arg = int(c & 0xFFF);
  if (data) *data = d;
  return 0;
}

int32_t iom_prt_std(QUBSTRUCT* p, int port, int part) {
  if (!legal(port, "iom_prt_std")) return -1;
  qub_lock(p, 3);
  iom_exec(p, port);
  const int32_t d = qub_jpmemrd(p, port, data_word(part), 4);
  qub_lock(p, 4);
  return d;
}

// Value is both input and output: it supplies the command's data, then receives the part's data
// word. iom_prt_std runs the block before reading, so this works in queued mode too.
int iom_prt_crd(QUBSTRUCT* p, int port, int part, int op, int arg, int32_t* value, int32_t mask) {
  if (!value) return -1;
  iom_prt_cmd(p, port, part, op, arg, *value, mask);
  *value = iom_prt_std(p, port, part);
  return 0;
}

// In queued mode the delay has to go through iom_dly to keep its place among the queued commands;
// a host delay would pass before they run.
int iom_prt_dly(QUBSTRUCT* p, int port, int us) {
  if ((port == 1 || port == 2) && p->partmode[port - 1]) return iom_dly(p, port, us);
  udelay(us);
  return 0;
}

int iom_set_prt_jvm(QUBSTRUCT* p, int port, int mode) {
  if (!legal(port, "iom_set_prt_jvm")) return -1;
  // Commands queued under the old mode run before the switch, so later direct writes cannot
  // overtake them.
  iom_exec(p, port);
  const int was = p->partmode[port - 1];
  p->partmode[port - 1] = uint8_t(mode != 0);
  return was;
}

// Raw stream words share the buffer and count with queued commands. Each call overwrites the
// stored address, and a flush sends the whole batch with the latest one.
int iom_prt_wr(QUBSTRUCT* p, int port, int part, int32_t address, int32_t value) {
  if (!legal(port, "iom_prt_wr") || !ensure_cmd_buffer(p)) return -1;
  if (p->iomcmdn < 0 || p->iomcmdn >= kIomCmdWords) p->iomcmdn = 0;
  stream_part(p) = part;
  stream_addr(p) = address;
  p->iomcmd[p->iomcmdn++] = value;
  if (p->iomcmdn > kIomFlushDelay) iom_prt_flush(p, port, part);
  return 0;
}

int iom_prt_flush(QUBSTRUCT* p, int port, int part) {
  if (!legal(port, "iom_prt_flush") || !p->iomcmd || p->iomcmdn <= 0) return 0;
  const int n = p->iomcmdn > kIomCmdWords ? kIomCmdWords : p->iomcmdn;
  const int bytes = n * 4;
  // The part number fills bits 8 to 15 of the selector, so part 3 adds 0x300.
  const uint32_t sel = getJTAGsel(p, port) | uint32_t(part & 0xFF) << 8;
  qub_lock(p, 3);
  // The command announces the target and byte count before the FIFO delivers the words; 5 words
  // are announced as 20 bytes.
  qub_acmd(p, kCmdPartFlush, int32_t(sel), stream_addr(p), bytes);
  qub_wfifo(p, p->iomcmd, bytes, kFifoWaitTaken);
  qub_lock(p, 4);
  p->iomcmdn = 0;
  return bytes;
}

} // extern "C"

namespace qor::bus {

// Unlike iom_prt_cmd, this takes the control word's high half from the caller for every op, takes
// no lock and leaves the queued block alone. Only a part still busy after the final write gives
// -1.
int part_window_write(QUBSTRUCT* p, int port, int index, int op, int high, int arg, int32_t data, int32_t mask) {
  qor::bus::jpmemwr(p, port, data_word(index), mask, 4);
  qor::bus::jpmemwr(p, port, ctl_word(index), int32_t(kPartLoadMask), 4);
  // A part still busy after the mask load is reported; the write goes on.
  if (!part_idle(p, port, index)) std::printf("ERROR: WRITING: WHY IS THE PART BUSY? 0x%x\n", unsigned(index));
  qor::bus::jpmemwr(p, port, data_word(index), data, 4);
  const uint32_t ctl = uint32_t(arg & 0xFFF) | uint32_t(op & 0xF) << 12 | uint32_t(high) << 16;
  qor::bus::jpmemwr(p, port, ctl_word(index), int32_t(ctl), 4);
  if (!part_idle(p, port, index)) {
    std::printf("ERROR: WRITING: WHY IS THE PART BUSY? 0x%x\n", unsigned(index));
    return -1;
  }
  return 0;
}

// Ops above 1 load the mask first; ops 0 and 1 skip that step. On -1 the outputs are left
// untouched.
int part_window_read(QUBSTRUCT* p, int port, int index, int op, int* high, int arg, int32_t* data, int32_t mask) {
  if (op > 1) {
    qor::bus::jpmemwr(p, port, data_word(index), mask, 4);
    qor::bus::jpmemwr(p, port, ctl_word(index), int32_t(kPartLoadMask), 4);
    if (!part_idle(p, port, index)) {
      std::printf("ERROR: READING: WHY IS THE PART BUSY? 0x%x\n", unsigned(index));
      return -1;
    }
  }
  qor::bus::jpmemwr(p, port, data_word(index), 0, 4);
  // The control write comes last because it carries the op; the results are read back from the
  // same two words once the part is idle.
  qor::bus::jpmemwr(p, port, ctl_word(index), int32_t(uint32_t(arg & 0xFFF) | uint32_t(op & 0xF) << 12), 4);
  if (!part_idle(p, port, index)) {
    std::printf("ERROR: READING: WHY IS THE PART BUSY? 0x%x\n", unsigned(index));
    return -1;
  }
  const int32_t d = qub_jpmemrd(p, port, data_word(index), 4);
  const uint32_t c = uint32_t(qub_jpmemrd(p, port, ctl_word(index), 4));
  if (data) *data = d;
  if (high) *high = int(c >> 16);
  return 0;
}

} // namespace qor::bus
