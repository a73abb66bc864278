// Closing a card handle.
#include <cstdio>
#include <cstdlib>

#include "chan/hostbuf.h"
#include "device/dmac.h"
#include "device/handle.h"
#include "device/map.h"
#include "device/transport.h"
#include "device/usbjtag.h"
#include "net/nio/stream.h"
#include "os/backend.h"

extern "C" int qub_close(QUBSTRUCT* p) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  // A network device's stream thread works on this handle: it ends before
  // the handle goes (whatever channel it streams).
  if (p->sthread != 0 || p->ssock > 0) netStop(p);
  qor::net::nio::stream_forget(p);
  if (p->state != QUB_CLOSED) {
    const int n = qor::dmac_channels(p);
    for (int ch = 1; ch <= n; ++ch) {
      uint32_t haddr = uint32_t(p->dmac[ch - 1][0]);
      if (haddr == 0) continue;
      std::printf("DMA Chan #%d not closed properly before qub_close()  - cancelling\n", ch);
      qub_dmafunc(p, ch, -9);
      // Only a driver buffer that this library allocated is released here;
      // a RAM-disk window or the caller's own memory stays the caller's.
      qor::chan::release_library_buffer(p, uint64_t(haddr) << p->hshift);
      p->dmac[ch - 1][0] = 0;
    }
    // The buffer that series-5 Loads stage through.
    if (p->ldbuf != nullptr) qub_map(p, &p->ldbuf, &p->ldphys, -p->ldpages, -1);
  }
  p->ldbuf = nullptr;
  p->ldphys = 0;
  p->ldpages = 0;
  for (auto& core : p->cores) {
    if (core == nullptr) continue;
    core_close(static_cast<ZIDA*>(core));
    core = nullptr;
  }
  if (p->fd == qor::kWindowFd) {
    qor::device::map::closemap(qor::backend(p), p->base, 8192, const_cast<uint32_t*>(p->regs));
    p->regs = nullptr;
  } else if (p->fd >= 0) {
    if (qor::backend(p).close(p->fd) != 0) std::perror("QUB close");
  }
  p->fd = -1;
  qor::usb_link_close();
  if (p->state != QUB_CLOSED) {
    if (p->lcount > 0) {
      p->lcount = 1;
      qub_lock(p, 4);
    }
    qub_lock(p, 2);
  }
  QUBSTRUCT* last = p;
  psave.compare_exchange_strong(last, nullptr);
  p->state = QUB_CLOSED;
  std::free(p->config);
  p->config = nullptr;
  std::free(p->spare);
  p->spare = nullptr;
  std::free(p->iomcmd);
  p->iomcmd = nullptr;
  p->iomcmdn = 0;
  for (auto& s : p->iomstate) {
    std::free(s);
    s = nullptr;
  }
  if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Close: devno=%d\n", p->devno);
  return 1;
}

extern "C" int qub_cleanup(void) {
  if (QUBSTRUCT* last = psave.load(); last != nullptr) qub_close(last);
  return 0;
}
