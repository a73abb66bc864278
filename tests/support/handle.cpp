/*
 * Fills a card handle directly from a simulated card's description and gives it either a driver
 * descriptor or a mapped register window, with fd telling detach which of the two to release.
 */
#include "support/handle.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>

#include "platform/sim/platform.h"

namespace qor::sim {

bool attach(QUBSTRUCT& h, Platform& platform, int devno, Access access) {
  std::memset(&h, 0, sizeof h);
  Card* c = platform.card(devno);
  if (!c) return false;
  const CardDesc& d = c->desc();
  h.magic = QUB_MAGIC;
  h.type = d.type;
  h.revision = uint8_t(d.revision);
  h.devno = devno;
  h.state = QUB_OPEN;
  h.isY4 = d.type == 4 || d.type == 10;
  h.isY5 = d.type >= 5 && d.type <= 9;
  h.cbase = d.cbase;
  h.cbase2 = d.cbase2;
  // Points into the handle itself, so a byte copy of the struct would still refer to the original.
  h.brk = &h.brkword;
  if (access == Access::Driver) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/zorodo%d", devno);
    h.fd = platform.open(path, O_RDWR);
    return h.fd >= 0;
  }
  int fd = platform.open("/dev/mem", O_RDWR);
  if (fd < 0) return false;
  void* w = platform.mmap(Card::kWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(d.bar0));
  platform.close(fd);
  if (w == MAP_FAILED) return false;
  h.fd = -99;
  h.regs = static_cast<volatile uint32_t*>(w);
  h.base = d.bar0;
  h.size = int32_t(Card::kWindowBytes);
  return true;
}

void detach(QUBSTRUCT& h) {
  // Release goes through the current default backend, so the platform given to attach must still
  // be it.
  Backend& s = backend();
  if (h.fd == -99 && h.regs) {
    s.munmap(const_cast<uint32_t*>(h.regs), size_t(h.size));
    h.regs = nullptr;
  } else if (h.fd > 0) {
    s.close(h.fd);
  }
  // With fd 0 a second detach does nothing.
  h.fd = 0;
}

} // namespace qor::sim
