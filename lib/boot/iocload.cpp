// IOC code (old and new methods) and module microcontroller code of the
// cards before series 5.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/boot.h"
#include "boot/bridge_io.h"
#include "device/cardport.h"
#include "device/handle.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"
#include "qub.h"

namespace hw = qor::hw;

namespace {

using qor::boot::mcsr;
using qor::boot::talk;

// Register 96 echoes 69 from running IOC code.
void echo_check(QUBSTRUCT* p, const char* method) {
  if (talk(p)) std::fprintf(stderr, "resetting ...");
  qub_acmd(p, hw::kCmdIocWrite, hw::kIocEchoReg, hw::kIocEchoValue, 1);
  const int32_t v = qub_acmd(p, hw::kCmdIocRead, hw::kIocEchoReg, 0, 1);
  if (v != hw::kIocEchoValue && p->ioccode[2] != 'S') std::printf(" **** Err loading IOC code %s ****\n", method);
  if (talk(p)) std::fprintf(stderr, "done\n");
}

int loadioc_new(QUBSTRUCT* p, const uint8_t* image, int bytes) {
  qor::device::CardLock lock(p);
  if (talk(p)) std::fprintf(stderr, "Loading IOC new - %d bytes ... ", bytes);
  mcsr(p, hw::kMcsrIocHold);
  udelay(10);
  mcsr(p, 0);
  udelay(5);
  const int words = bytes / 4;
  const uint32_t at = p->cbase | hw::kIocImage;
  if (words > 0) {
    std::vector<uint32_t> w(static_cast<size_t>(words));
    std::memcpy(w.data(), image, size_t(words) * 4);
    qub_transfer(p, w.data(), words * 4, int(at), 2, 0);
    verify32(p, w.data(), words, int32_t(hw::kIocImage));
  }
  uint8_t tail[hw::kIocTail] = {};
  std::memcpy(tail, image + words * 4, size_t(bytes - words * 4));
  qub_transfer(p, tail, sizeof tail, int(at + uint32_t(words)), 2, 0);
  if (talk(p)) std::fprintf(stderr, "initializing ... %d ", bytes + hw::kIocTail);
  qub_acmd(p, hw::kCmdIocLoad, int32_t(at), hw::kIocLoadData, words + 4);
  echo_check(p, "new");
  return bytes;
}

int loadioc_old(QUBSTRUCT* p, const uint8_t* image, int bytes) {
  qor::device::CardLock lock(p);
  if (talk(p)) std::fprintf(stderr, "Loading IOC old - %d bytes ... ", bytes);
  mcsr(p, hw::kMcsrIocHold);
  udelay(10);
  mcsr(p, hw::kMcsrIocOldLoad);
  const int body = bytes & ~7;
  std::vector<uint8_t> piece(hw::kIocOldPiece);
  for (int at = 0; at < body; at += hw::kIocOldPiece) {
    const int n = std::min(hw::kIocOldPiece, body - at);
    std::memcpy(piece.data(), image + at, size_t(n));
    io_ctl(p, hw::kDrvIocWrite, hw::kRegIocByte, piece.data(), n);
  }
  uint8_t tail[hw::kIocTail] = {};
  std::memcpy(tail, image + body, size_t(bytes - body));
  io_ctl(p, hw::kDrvIocWrite, hw::kRegIocByte, tail, sizeof tail);
  if (talk(p)) std::fprintf(stderr, "initializing ... ");
  mcsr(p, 0);
  echo_check(p, "old");
  return bytes;
}

// One IOC load by the given method, after the handle's and the image's
// checks (a missing image or a negative length: a message and -1).
int load_checked(QUBSTRUCT* p, const void* image, int bytes, int (*load)(QUBSTRUCT*, const uint8_t*, int)) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  if (bytes < 0 || (bytes > 0 && image == nullptr)) {
    std::printf("Err: IOC load of %d bytes without an image\n", bytes);
    return -1;
  }
  return load(p, static_cast<const uint8_t*>(image), bytes);
}

} // namespace

extern "C" {

int qub_loadioc(QUBSTRUCT* p, void* image, int bytes, int) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  const bool old = p->type == 2 || p->type == 11 || p->revision <= 4;
  return load_checked(p, image, bytes, old ? loadioc_old : loadioc_new);
}

int qub_loadioc_new(QUBSTRUCT* p, void* image, int bytes, int) { return load_checked(p, image, bytes, loadioc_new); }

int qub_loadioc_old(QUBSTRUCT* p, void* image, int bytes, int) { return load_checked(p, image, bytes, loadioc_old); }

int qub_loadmod(QUBSTRUCT* p, int site, void* image, int bytes, int) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  if (site == 0) site = 3;
  if (site < 1 || site > 3 || bytes < 0 || (bytes > 0 && image == nullptr)) {
    std::printf("Err: module code load of %d bytes on site=%d refused\n", bytes, site);
    return -1;
  }
  const int r = site == 1 ? hw::kModRegSite1 : site == 2 ? hw::kModRegSite2 : hw::kModRegBoth;
  if (talk(p)) std::fprintf(stderr, "Loading MOD%d code - %d bytes ... ", site, bytes);
  qor::device::CardLock lock(p);
  qub_acmd(p, hw::kCmdSideStart, site, 0, 0);
  qub_acmd(p, hw::kCmdIocWrite, r, 3, 1);
  udelay(10);
  qub_acmd(p, hw::kCmdIocWrite, r, 1, 1);
  udelay(5);
  const auto* b = static_cast<const uint8_t*>(image);
  const uint32_t at = p->cbase | hw::kStageAddr;
  std::vector<uint8_t> block(hw::kModBlock + hw::kIocTail);
  const int full = bytes / hw::kModBlock;
  for (int k = 0; k < full; ++k) {
    std::memcpy(block.data(), b + k * hw::kModBlock, hw::kModBlock);
    qub_transfer(p, block.data(), hw::kModBlock, int(at), 2, 0);
    qub_acmd(p, hw::kCmdModLoad, int32_t(at), r, hw::kModBlock / 4);
  }
  const int rest = bytes - full * hw::kModBlock;
  const int last = (rest + hw::kIocTail) & ~3;
  std::fill(block.begin(), block.end(), 0xFF);
  std::memcpy(block.data(), b + full * hw::kModBlock, size_t(rest));
  qub_transfer(p, block.data(), last, int(at), 2, 0);
  qub_acmd(p, hw::kCmdModLoad, int32_t(at), r, last / 4);
  if (talk(p)) std::fprintf(stderr, "initializing ... %d ", bytes + hw::kIocTail);
  qub_acmd(p, hw::kCmdIocWrite, r, 16, 1);
  if (talk(p)) std::fprintf(stderr, "done\n");
  return bytes;
}

} // extern "C"
