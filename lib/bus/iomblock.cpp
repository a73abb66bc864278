// Module command blocks: word access to a module's soft-processor memory
// window, queueing commands in the handle's block, executing the block on
// the module (tag, check word, count trigger, status polls), and the state
// block write-back.
#include <cstdio>
#include <cstdlib>

#include "bus/iomblock.h"
#include "bus/iomstate.h"
#include "bus/pmbus.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/iom_hw.h"
#include "hw/pm_hw.h"

using namespace qor::hw;
using namespace qor::bus;

namespace {

// This only reports a wrong top byte; the access that follows still takes place.
void check_window(uint32_t a, const char* fn) {
  if ((a >> 24) != kIomWindowTop) std::printf("Uh oh. Bad address=%08x for %s\n", unsigned(a), fn);
}

// Loads the window address; gives the port's select word.
uint32_t load_address(QUBSTRUCT* p, int port, uint32_t a) {
  // The address and data registers of the window are separate, so each access loads the address
  // first and then uses the returned select word for the data.
  const uint32_t sel = getJTAGsel(p, port);
  qub_acmd(p, kCmdNodeWrite, int32_t(sel | kJwMemAddr), int32_t(a), 2);
  return sel;
}

// Words of the command that starts at word i of a block (0 when unknown).
int command_words(const int32_t* b, int i) {
  const uint32_t w = uint32_t(b[i]);
  switch (w & 0xF) {
  case kOpRead:
  case kOpByteWrite:
  case kOpDelay:
  case kOpCrc: return 1;
  case kOpWrite:
  case kOpWaitValue: return 2;
  // The repeat field is one less than the number of data words, and the header adds one more: a
  // field of 1 means header plus two data words, 3 in all.
  case kOpRepeat: return int((w >> 4) & 0xF) + 2;
  case kOpMessage: return 4;
  case kOpPart: return 3;
  default: return 0;
  }
}

// Index of the last command of the queued block, or -1.
int last_command(const int32_t* b, int n) {
  // The walk has to start at the front, since a data word can look like a command header. An
  // unknown header, or a command running past the end, gives -1, and iom_wr then starts a new
  // command.
  int i = 0, last = -1;
  while (i < n) {
    const int k = command_words(b, i);
    if (k == 0) return -1;
    last = i;
    i += k;
  }
  return i == n ? last : -1;
}

bool room(QUBSTRUCT* p, int port, int threshold) {
  if (!ensure_cmd_buffer(p)) {
    std::printf("Err: no module command buffer\n");
    return false;
  }
  if (p->iomcmdn < 0 || p->iomcmdn > kIomCmdWords) p->iomcmdn = 0;
  // The queue is executed once it has grown past the caller's threshold. The status of that run is
  // not passed on; true only means that the buffer exists.
  if (p->iomcmdn > threshold) iom_exec(p, port);
  return true;
}

void append(QUBSTRUCT* p, uint32_t w) {
  if (p->iomcmdn < kIomCmdWords) p->iomcmd[p->iomcmdn++] = int32_t(w);
}

} // namespace

extern "C" {

int32_t iom_jvm_rd(QUBSTRUCT* p, int port, uint32_t address, int bytes) {
  check_window(address, "iom_jvm_rd");
  const uint32_t sel = load_address(p, port, address);
  return qub_acmd(p, kCmdNodeRead, int32_t(sel | kJwMemData), 0, bytes);
}

int32_t iom_jvm_wr(QUBSTRUCT* p, int port, uint32_t address, int32_t value, int bytes) {
  check_window(address, "iom_jvm_wr");
  const uint32_t sel = load_address(p, port, address);
  qub_acmd(p, kCmdNodeWrite, int32_t(sel | kJwMemData), value, bytes);
  return value;
}

int iom_jvm_wrm(QUBSTRUCT* p, int port, uint32_t address, const int32_t* words, int bytes) {
  // Refused before any window traffic. A null pointer is accepted when there are no bytes to
  // write.
  if (bytes < 0 || (bytes > 0 && !words)) {
    std::printf("Err: iom_jvm_wrm of %d bytes refused\n", bytes);
    return -1;
  }
  check_window(address, "iom_jvm_wrm");
  const uint32_t sel = load_address(p, port, address);
  if (p->type == 8 && bytes > 16) {
    // For larger blocks on this card type a single command announces the byte count and the FIFO
    // then supplies the data. Otherwise whole words go one by one, all after the single address
    // load above.
    qub_acmd(p, kCmdNodeWrite, int32_t(sel | kJwMemData), 0, bytes);
    qub_wfifo(p, words, bytes, kFifoWaitTaken);
  } else {
    for (int i = 0; i < bytes / 4; ++i) qub_acmd(p, kCmdNodeWrite, int32_t(sel | kJwMemData), words[i], 4);
  }
  return bytes;
}

int iom_exec(QUBSTRUCT* p, int port) {
  if (!p->iomcmd || p->iomcmdn == 0) return 0;
  const int n = p->iomcmdn;
  if (n < 0 || n > kIomCmdWords) {
    std::printf("Err: module command block of %d words dropped\n", n);
    p->iomcmdn = 0;
    return -1;
  }
  // The check word is the XOR of the tagged count and all queued words: for the two words 5 and 3
  // it is (2 | kIomTag) ^ 6.
  uint32_t check = uint32_t(n) | kIomTag;
  for (int i = 0; i < n; ++i) check ^= uint32_t(p->iomcmd[i]);
  // Mode 3 here is paired with mode 4 below, so each way out after this point, the timeout
  // included, must make the second call.
  qub_lock(p, 3);
  int sends = kIomSends, polls = kIomPolls;
  auto send = [&] {
    iom_jvm_wr(p, port, kIomCtl, int32_t(kIomTag), 4);
    iom_jvm_wrm(p, port, kIomCmdArea, p->iomcmd, n * 4);
    iom_jvm_wr(p, port, kIomCheck, int32_t(check), 4);
    // The count goes last because it triggers execution; the block and its check word must already
    // be in place. Only one byte is written, which leaves the upper tag bytes standing for the
    // polls to recognise.
    iom_jvm_wr(p, port, kIomCtl, n, 1);
  };
  send();
  uint32_t w = 0;
  int status = 0;
  for (;;) {
    w = uint32_t(iom_jvm_rd(p, port, kIomCtl, 4));
    // The low half is a signed status: positive while the block is still running, 0 when done,
    // negative on error. 0xFFFE reads as -2.
    status = int16_t(w & 0xFFFF);
    const bool foreign = (w & kIomTagMask) != kIomTag;
    if (foreign || status < 0)
      std::printf("Problem with IO port=%d configuration block exec=%d hex=%08x\n", port, status, unsigned(w));
    if (foreign) {
      // The block was not taken: send it again while sends are left.
      if (--sends > 0) {
        send();
        continue;
      }
      // Without this, a leftover status of 0 or more under a foreign tag would look like success.
      if (status >= 0) status = -1;
      break;
    }
    if (status <= 0) break;
    udelay(kIomPollUs);
    if (--polls <= 0) {
      qub_lock(p, 4);
      // The heartbeat is read twice so that the message shows whether it is still changing.
      const uint32_t h1 = uint32_t(iom_jvm_rd(p, port, kIomHeartbeat, 4));
      const uint32_t h2 = uint32_t(iom_jvm_rd(p, port, kIomHeartbeat, 4));
      std::printf("Err: timeout from JVM command cnt=%d i=%d hbt=%x hbt=%x\n", n, int32_t(w), unsigned(h1),
                  unsigned(h2));
      p->iomcmdn = 0;
      return -1;
    }
  }
  qub_lock(p, 4);
  // The block is emptied whatever the status, so failed commands are not run again with the next
  // batch.
  p->iomcmdn = 0;
  return status;
}

int iom_wr(QUBSTRUCT* p, int port, uint32_t address, int32_t data, int size) {
  if (size != 1 && size != 2 && size != 4) {
    std::printf("Err: iom_wr of %d bytes refused\n", size);
    return -1;
  }
  if (!room(p, port, kIomFlushWrite)) return -1;
  // Only 24 address bits are kept, because the low byte of a command word holds the operation and
  // the size or count.
  const uint32_t a = address & 0xFFFFFFu;
  if (size == 4) {
    const int last = last_command(p->iomcmd, p->iomcmdn);
    if (last >= 0) {
      uint32_t& c = reinterpret_cast<uint32_t&>(p->iomcmd[last]);
      const bool same = (c >> 8) == a;
      if (same && (c & 0xFF) == ((4u << 4) | kOpWrite)) {
        // A second word write to the same address turns the queued write into a repeat by changing
        // its header in place. This works only for the last command, whose data ends where the
        // next word is appended. Three such writes take 4 words instead of 6.
        c = (a << 8) | (1u << 4) | kOpRepeat;
        append(p, uint32_t(data));
        return size;
      }
      if (same && (c & 0xF) == kOpRepeat && ((c >> 4) & 0xF) < kRepeatMax) {
        c += 1u << 4;
        append(p, uint32_t(data));
        return size;
      }
    }
  }
  if (size == 1 && a < kOpByteWriteLimit) {
    // Small addresses leave room for the data byte in the header itself: data 0x5A at address 0x10
    // gives 0x5A001000 plus the operation code, one word instead of two.
    append(p, (uint32_t(data) & 0xFF) << 24 | a << 8 | kOpByteWrite);
  } else {
    append(p, a << 8 | uint32_t(size) << 4 | kOpWrite);
    append(p, uint32_t(data));
  }
  return size;
}

void iom_wrb(QUBSTRUCT* p, int port, uint32_t address, int32_t data) { iom_wr(p, port, address, data, 1); }

int32_t iom_rd(QUBSTRUCT* p, int port, uint32_t address, int size) {
  if (!room(p, port, kIomCmdWords - 1)) return -1;
  // The read joins the end of the queue and runs with it, so it sees the effect of writes queued
  // earlier. The value is then fetched from the result word.
  append(p, (address & 0xFFFFFFu) << 8 | (uint32_t(size) & 0xF) << 4 | kOpRead);
  iom_exec(p, port);
  return iom_jvm_rd(p, port, kIomResult, size);
}

int iom_dly(QUBSTRUCT* p, int port, int us) {
  if (!room(p, port, kIomFlushDelay)) return -1;
  // The delay is only queued: the module waits at this point of the block, and the caller returns
  // at once.
  append(p, (uint32_t(us) & 0xFFFFFFu) << 8 | kOpDelay);
  return 0;
}

int32_t iom_crc(QUBSTRUCT* p, int port, int32_t arg) {
  if (!room(p, port, kIomCmdWords - 1)) return -1;
  append(p, (uint32_t(arg) & 0xFFFFFFu) << 8 | kOpCrc);
  iom_exec(p, port);
  return iom_jvm_rd(p, port, kIomResult, 1);
}

int iom_set_state(QUBSTRUCT* p, int port) {
  if (port != 1 && port != 2) {
    std::printf("Illegal port=%d in iom_set_state\n", port);
    return -1;
  }
  int32_t* b = p->iomstate[port - 1];
  if (!b) {
    std::printf("No current state for port=%d in iom_set_state \n", port);
    return -1;
  }
  const int alloc = state_words(b);
  int n = b[0] & 0xFF;
  // The length comes from the low byte of word 0; zero, or more than the allocation, is replaced
  // by the allocated size.
  if (n == 0 || n > alloc) n = alloc;
  // Commands still queued run first, so they cannot act on the module after the new state is in
  // place.
  iom_exec(p, port);
  // Word 0 holds the bare count while the CRC is taken, so an earlier checksum in it has no
  // influence. Afterwards it combines the upper 24 CRC bits with the count: CRC 0x12345678 and n =
  // 0x20 give 0x12345620.
  b[0] = n;
  const uint32_t crc = crc32_le(0xFFFFFFFFu, b, size_t(n) * 4);
  const uint32_t w0 = (crc & ~0xFFu) | uint32_t(n);
  b[0] = int32_t(w0);
  uint32_t have = read_sum(p, port);
  // When no sum is recorded, word 0 of the state on the module stands in for it. A match means the
  // block is already there and nothing is written.
  if (have == 0) have = uint32_t(qub_jpmemrd(p, port, int32_t(kIomState), 4));
  if (have == w0) return n;
  for (int i = 0; i < n; ++i) qor::bus::jpmemwr(p, port, int32_t(kIomState + 4u * uint32_t(i)), b[i], 4);
  // Recorded after all the words have been sent, so a new sum is not in place while the block is
  // still being written.
  write_sum(p, port, w0);
  return n;
}

} // extern "C"
