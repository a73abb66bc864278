// The health record kept in the driver (with the card-activity check it
// takes, datapath/active.h), the reset of the channels running on a side,
// and the emergency stop of an overheated card. Below the card layer so that
// the self-tests and the channel sequence write the record with a direct
// call.
#include <cstdio>

#include "bus/pmident.h"
#include "datapath/active.h"
#include "datapath/dmaaddr.h"
#include "device/cardport.h"
#include "device/handle.h"
#include "hw/blocks.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "hw/memory.h"
#include "iom/iom.h"
#include "os/clock.h"

namespace {

namespace hw = qor::hw;
constexpr int kHaddr = hw::Haddr, kMaster = hw::Master;

void set_reg(QUBSTRUCT* p, int off, uint32_t v) {
  int32_t w = int32_t(v);
  io_ctl(p, hw::kDrvRegWrite, off, &w, 4);
}

} // namespace

extern "C" int checkSide(QUBSTRUCT* p, int side, int clear) {
  if (!clear) return qor::datapath::runningOnSide(p, side);
  int found[QUB_MAXDMAC];
  int nfound = 0;
  const int count = qor::datapath::sideChannels(p, side, [&](uint32_t e) {
    const int ch = qor::device::blockChannel(*p, e);
    if (ch == 0) return;
    qub_stkupd(p, p->dmac[ch - 1], QUB_DMACWORDS, 0);
    if (p->dmac[ch - 1][kMaster] >= 0) found[nfound++] = ch;
  });
  for (int k = nfound - 1; k >= 0; --k) {
    int ch = found[k];
    std::printf("Resetting DMA Channel=%d for Side=%d\n", ch, side);
    qub_dmafunc(p, ch, 0);
    qub_dmafunc(p, ch, -9);
    p->dmac[ch - 1][kHaddr] = 0;
  }
  return count;
}

extern "C" int qub_shutdown(QUBSTRUCT* p) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  qor::CardLock lk(p);
  for (int ch = 1; ch <= qor::device::maxChannel(*p); ++ch)
    if (p->dmac[ch - 1][kHaddr] != 0) qub_dmafunc(p, ch, -9);
  set_reg(p, hw::kRegMcsr, hw::kMcsrHoldCard);
  return -1;
}

extern "C" int qub_log(QUBSTRUCT* p, int force) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (qub_getintflag(p, "NOLOG") > 0) return 0;
  int32_t last[4] = {0, 0, 0, 0};
  io_ctl(p, hw::kDrvHealthRead, 0, last, 16);
  // whole seconds since 1970 in one 32-bit word, compared modulo 2^32 so
  // that the record keeps working past 2038
  uint32_t now = uint32_t(uint64_t(qor::clock().wall()));
  if (!force && now - uint32_t(last[0]) <= 4) return -1;
  int active = qub_active(p, 0);
  if (active < 0) {
    int32_t rec = active;
    io_ctl(p, hw::kDrvHealthStore, 0, &rec, 4);
    return 0;
  }
  LOGSTRUCT rec{};
  {
    qor::CardLock lk(p);
    static constexpr int nodes[5] = {0, 1, 2, 11, 12};
    rec.time = int32_t(now);
    for (int i = 0; i < 5; ++i) rec.temp[i] = ptemp(p, nodes[i]);
    rec.status = status_flags(p);
    rec.active = active;
    io_ctl(p, hw::kDrvHealthStore, 0, &rec, int(sizeof rec));
  }
  bool hot = false;
  for (int t : rec.temp) hot = hot || t > 70;
  if (hot) {
    std::printf("WARNING: ZORODO devno=%d component overtemp qub=%d iom1=%d iom2=%d pm1=%d pm2=%d.\n", p->devno,
                rec.temp[0], rec.temp[1], rec.temp[2], rec.temp[3], rec.temp[4]);
    if (qub_getintflag(p, "NOTEMP") <= 0) {
      std::printf("WARNING: Shutting down.\n");
      p->state = int8_t(qub_shutdown(p));
    }
  }
  return 0;
}

