// Block transfers between host memory and card memory: word by word through
// card commands, or through the card FIFO in one of its packing modes.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "device/cardport.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "qub.h"

namespace hw = qor::hw;
using qor::CardLock;

// Returns the bytes moved in the caller's buffer, or -1 for bad arguments. A dir above 0 writes to
// the card, anything else reads. The address counts card words, not bytes.
extern "C" int qub_transfer(QUBSTRUCT* p, void* buffer, int bytes, int address, int dir, int type) {
  if (!p || (!buffer && bytes > 0) || bytes < 0) return -1;
  if (type == 0) {
    CardLock lk(p);
    auto* w = static_cast<int32_t*>(buffer);
    // Only whole words move: 10 bytes transfer two words and return 8.
    for (int k = 0; k < bytes / 4; ++k) {
      if (dir > 0) qub_acmd(p, hw::kCmdWrite, int32_t(uint32_t(address) + uint32_t(k)), w[k], -1);
      else w[k] = qub_acmd(p, hw::kCmdRead, int32_t(uint32_t(address) + uint32_t(k)), 0, 0);
    }
    return (bytes / 4) * 4;
  }
  // e counts FIFO elements and w card words. For 12 bytes, types 1 to 4 give e/w of 3/3, 6/3, 6/2
  // and 3/2.
  int e, w, mode;
  switch (type) {
  case 1:
    e = bytes / 4;
    w = bytes / 4;
    mode = hw::kFifoMode32;
    break;
  case 2:
    e = bytes / 2;
    w = bytes / 4;
    mode = hw::kFifoMode16;
    break;
  case 3:
    e = bytes / 2;
    w = bytes / 6;
    mode = hw::kFifoMode48;
    break;
  case 4:
    // Rounds up for a half-filled last element: 6 bytes need 2 elements for 1 card word.
    e = (bytes + 2) / 4;
    w = bytes / 6;
    mode = hw::kFifoMode48Packed;
    break;
  default: std::printf("Unsupported transfer type = %d\n", type); return -1;
  }
  // Both counts are packed into one command word below, so neither may outgrow its field.
  if (e > hw::kFifoCountMax || w > hw::kFifoCountMax) {
    std::printf("qub_transfer ecount=%d or wcount=%d too large\n", e, w);
    return -1;
  }
  if (dir <= 0) mode += hw::kFifoModeRead;
  mode |= p->isY4 ? hw::kFifoModeSeries4 : hw::kFifoModeBus;
  const bool widen = type == 2 || type == 3;
  std::vector<uint32_t> wide;
  // Held from the FIFO command to the end of its data, so no other lock holder can get in between.
  CardLock lk(p);
  qub_acmd(p, hw::kCmdFifoBlock, address, int32_t((uint32_t(e) << hw::kFifoCountShift) | uint32_t(w)), mode);
  if (!widen) {
    return dir > 0 ? qub_wfifo(p, buffer, bytes, 0x2000000) : qub_rfifo(p, buffer, bytes, 0x2000000);
  }
  auto* h = static_cast<uint16_t*>(buffer);
  const int n = bytes / 2;
  // Each 16-bit value travels in its own 32-bit FIFO word: 12 bytes become 24, and the count is
  // halved again on return.
  wide.resize(size_t(n));
  if (dir > 0) {
    for (int k = 0; k < n; ++k) wide[size_t(k)] = h[k];
    return qub_wfifo(p, wide.data(), n * 4, 0x2000000) / 2;
  }
  const int got = qub_rfifo(p, wide.data(), n * 4, 0x2000000);
  // Only values that arrived are stored; after a short read the rest of the caller's buffer is
  // unchanged.
  for (int k = 0; k < got / 4; ++k) h[k] = uint16_t(wide[size_t(k)]);
  return got / 2;
}
