// Card, module, identity, PCI and network keys (101-408) of the key
// dispatch, both directions.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/boot.h"
#include "bus/drp.h"
#include "bus/i2c.h"
#include "bus/ioc.h"
#include "bus/iomstate.h"
#include "bus/modclass.h"
#include "bus/modreg.h"
#include "bus/pmbus.h"
#include "bus/pmident.h"
#include "bus/rio3.h"
#include "card/keys/keycall.h"
#include "datapath/dmacard.h"
#include "device/upcalls.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/keys_hw.h"
#include "hw/tuner_hw.h"
#include "iom/iom.h"
#include "net/net.h"
#include "os/clock.h"
#include "pm/pm.h"

extern "C" int qub_setkeyt(QUBSTRUCT* p, int dmac, char* text);
extern "C" int qub_getkeyt(QUBSTRUCT* p, int dmac, char* text, int max);

namespace qor::keys {
namespace {

using namespace qor::hw;

bool family(const QUBSTRUCT* p) { return p->fgen == 7 || p->fgen == 8 || p->fgen == 9; }
const char* cfgOf(const QUBSTRUCT* p) { return p->config ? p->config : ""; }

// JTAG instruction of an FPGA's identification and user registers.
int userIr(int key) {
  switch (key) {
  case KEY_IDCODE: return kIrIdcode;
  case KEY_UIDCODE: return kIrUidcode;
  case KEY_USER1: return kIrUser1;
  default: return kIrUser2;
  }
}

// Processor-module node of the routing register: the DMAC, else the first
// module on series-4 cards and the card's own on others.
int routeNode(const KeyCall& c) { return (c.dmac != 0 ? c.dmac : (c.p->isY4 ? 1 : 0)) % 10; }

// The factory access code HWREV asks for: the installation setting
// QORFACTORY, else the default.
int factoryCode() {
  const char* s = std::getenv("QORFACTORY");
  if (s == nullptr || *s == '\0') return kFactoryCodeDefault;
  return int(std::strtol(s, nullptr, 0));
}

// PCI link generation (PCIGEN) or lane count (PCILANES). A refused request
// leaves the bus clock and width as they were.
int setPciLink(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int v = c.word();
  if (!family(p)) {
    std::printf("Only supported on QUB7+ cards\n");
    return 1;
  }
  int pl = findintflagdef("PLCTRL", cfgOf(p), -1);
  int clockv = p->busclock, width = p->buswidth;
  if (pl <= 0) {
    pl = 0x23;
    if (c.key == KEY_PCIGEN) {
      if (v == p->busclock / 250) {
        std::printf("PCIe bus already at rate=%d\n", p->busclock);
        return 1;
      }
      clockv = v * 250;
    }
    if (clockv == 500) pl = 0x33;
    else if (clockv != 250) {
      std::printf("Illegal PCIe bus rate=%d\n", clockv);
      return 1;
    }
    if (c.key == KEY_PCILANES) {
      if (v == p->buswidth) {
        std::printf("PCIe bus already at width=%d\n", p->buswidth);
        return 1;
      }
      width = v;
    }
    switch (width) {
    case 1: break;
    case 2: pl += 4; break;
    case 4: pl += 8; break;
    case 8: pl += 0xC; break;
    default: std::printf("Illegal PCIe bus width=%d\n", width); return 1;
    }
    p->busclock = int16_t(clockv);
    p->buswidth = int16_t(width);
  }
  uint32_t j = getJTAGsel(p, 0);
  std::printf("PCIe directed change pbr=%d pbw=%d pl_ctrl=0x%02x\n", p->busclock, p->buswidth, pl);
  qub_drpa(p, j, 0);
  qub_drpw(p, j, pl);
  clock().sleep_us(250000);
  return 1;
}

int joinLeave(KeyCall& c, int dir) {
  QUBSTRUCT* p = c.p;
  const uint32_t v = uint32_t(c.word());
  if (p->type == 13) {
    if (dir > 0) p->mcgroup = v;
    else p->cardip = v;
    return 1;
  }
  if (p->niop > 0) {
    qub_send_qsfp(p, c.dmac, v, dir > 0 ? 1 : 2);
    return 1;
  }
  // The module's family where it joins its own way (its refusal is the
  // key's), else the modules' join.
  int r = 1;
  if (!moduleSet(c, c.key, &r)) qor::net::module_join_leave(p, c.side(), dir, v);
  return r < 0 ? -1 : 1;
}

} // namespace

int setCardKey(KeyCall& c, bool& handled) {
  QUBSTRUCT* p = c.p;
  const int32_t v = c.word();
  handled = true;
  switch (c.key) {
  case KEY_CHNS: {
    bool twice =
        c.dmac == 1 || c.dmac == 2 || (p->pindex >= -9 && p->pindex <= 9) || p->pindex % 10 == 1 || p->pindex % 10 == 2;
    p->chns = twice ? v * 2 : v;
    return 1;
  }
  case KEY_TCMODE: p->tcmode = uint8_t(v); return 1;
  case KEY_UIDCODE:
  case KEY_USER1:
  case KEY_USER2: {
    int32_t w = v;
    qub_jtag(p, c.dmac, userIr(c.key), &w, 32, 0);
    return 1;
  }
  case KEY_VERBOSE: p->verbose = uint8_t(v == -1 ? std::max(1, int(p->verbose)) : v); return 1;
  case KEY_TPOE:
    if (!p->isY5) return 1;
    if (c.port() < 7) ioc_wr(p, 0x80, v > 0 ? v + 15 : (v < 0 ? 8 : 0));
    else qub_acmd(p, kCmdNodeWrite, int32_t(getJTAGsel(p, c.port()) | 0x80), v > 0 ? ((v - 1) | 0x10) : 0, 1);
    return 1;
  case KEY_ROUTE: {
    if (v == -1) qub_wpb(p, routeNode(c), kPmRoute, -1);
    else qub_wpb(p, routeNode(c), kPmRouteSet, v);
    return 1;
  }
  case KEY_TIMEOUT: p->timeout = int8_t(v); return 1;
  case KEY_JTAGPORT: {
    if (!p->isY5) return 1;
    uint32_t m = (getJTAGsel(p, v) & 0xF0000u) | 0x80000000u;
    std::printf("Setting JTAG enable mask to %08x\n", m);
    qub_wpm(p, 0, kPmJtagEnable, &m, 4, 1);
    return 1;
  }
  case KEY_TPD: qub_acmd(p, kCmdIocWrite, 0x81, v, 1); return 1;
  case KEY_RMPL:
  case KEY_WMPL: {
    int32_t w = 0;
    io_ctl(p, 1, kRegPcieCopy, &w, 4);
    int sh = c.key == KEY_RMPL ? kRmplShift : kWmplShift;
    w = (w & ~(7 << sh)) | ((v & 7) << sh);
    io_ctl(p, 2, kRegPcieCopy, &w, 4);
    return 1;
  }
  case KEY_ROUTF:
    if (!p->isY5) return 1;
    qub_wpb(p, c.dmac % 10, kPmRouteF, v);
    qor::dma::cardWrite(p, p->cbase | kRouteControl, v);
    return 1;
  case KEY_DMACHK: {
    if (c.data == nullptr || c.bytes < int(sizeof(MAPSTRUCT))) {
      std::printf("Err: DMACHK needs a map record of %d bytes, got %d\n", int(sizeof(MAPSTRUCT)), c.bytes);
      return -1;
    }
    MAPSTRUCT map;
    std::memcpy(&map, c.data, sizeof map);
    int ch = c.t.chan;
    qub_stkupd(p, c.blk, QUB_DMACWORDS, -1);
    p->cbuf[ch - 1] = static_cast<char*>(map.vaddr) + map.offset;
    p->sindex[ch - 1] = int64_t(uint32_t(c.blk[Hind]) - uint32_t(c.blk[Haddr])) << p->hshift;
    p->lastcycle[ch - 1] = c.blk[Hcycle];
    return 1;
  }
  case KEY_DMAOFF: p->sindex[c.t.chan - 1] += int64_t(v); return 1;
  case KEY_STATE: p->state = int8_t(v); return 1;
  case KEY_MBITS: p->mbits = uint8_t(v); return 1;
  case KEY_TPSR:
    if (!p->isY5) return 1;
    ioc_wr(p, 0x80, v >= 0 ? 8 : 0);
    ioc_wr(p, 0x81, v);
    return 1;
  case KEY_MPCIO: ioc_wr(p, 0x8B, v); return 1;
  case KEY_EMT: qub_acmd(p, kCmdIocWrite, c.side() == 1 ? 0x56 : 0x96, v, 2); return 1;
  case KEY_HWREV:
    if (!p->isY5) return 1;
    // The FACTORY flag must be given: its absence is no code, whatever
    // the installation's setting.
    if (findflag("FACTORY", cfgOf(p)) >= 0 && findintflag("FACTORY", cfgOf(p)) == factoryCode()) {
      if (int32_t a = hwrevAddr(p->type)) ampc_write(p, a, c.data, 4);
    } else {
      std::printf("HW Revision can only be changed at the QOR factory\n");
    }
    return 1;
  case KEY_DCSBN:
  case KEY_MTOFF: {
    int r = 1;
    moduleSet(c, c.key, &r);
    return r;
  }
  case KEY_ENABLE: {
    if (mcsValue(p) == 0) return 1;
    int saved = p->mci;
    p->mci = 0;
    int32_t w = qub_getkeyl(p, c.dmac, KEY_CORE);
    w = v > 0 ? (w | 1) : (w & ~1);
    p->mci = saved;
    qub_setkeyl(p, c.dmac, KEY_CORE, w);
    return 1;
  }
  case KEY_SPEEDS: {
    int32_t old = qub_rpb(p, c.dmac, kPmSpeeds);
    qub_wpb(p, c.dmac, kPmSpeeds, v);
    std::printf("Set speed node=%d chan=%d port=%s count=%08x\n", c.dmac, v, getPortName(v, c.dmac), unsigned(old));
    return 1;
  }
  case KEY_NVME:
  case KEY_NIOP: {
    int8_t b = int8_t(v);
    if (c.key == KEY_NVME) p->nvme = b;
    else p->niop = b;
    int32_t w = int32_t((kEngineIdMark << 16) | uint32_t(int32_t(b)));
    io_ctl(p, 2, c.key == KEY_NVME ? kRegEngineId0 : kRegEngineId1, &w, 4);
    return 1;
  }
  case KEY_NVMS: qub_nvm_stat(p, c.dmac, v); return 1;
  case KEY_NIOS: qub_dump_qsfps(p, 0); return 1;
  case KEY_VCTL: p->vctl = c.dbl(); return 1;
  case KEY_PMINDEX: p->pmsel = int8_t(v); return 1;
  case KEY_PFIFO: {
    int32_t w = v;
    io_ctl(p, 2, kRegFifo, &w, 4);
    return 1;
  }
  case KEY_AFIFO: qor::dma::cardWrite(p, p->cbase | kAfifoWord, v); return 1;
  case KEY_PCIGEN:
  case KEY_PCILANES: return setPciLink(c);
  case KEY_TABLE: {
    if (c.data == nullptr || c.bytes <= 0) return -1;
    return qub_setkeyt(p, c.dmac, static_cast<char*>(c.data));
  }
  case KEY_TRACE: return qub_setkey(p, c.dmac, KEY_CORE + kCoreTrace, c.data, std::min(c.bytes, 4));
  case KEY_IPADDR:
    if (p->type == 13) p->cardip = uint32_t(v);
    else set_module_HW_IP_addr(p, c.side(), uint32_t(v), 0);
    return 1;
  case KEY_IPCONN: return joinLeave(c, 1);
  case KEY_IPDISC: return joinLeave(c, -1);
  case KEY_IPVLAN:
    if (p->type == 13) {
      p->vlan = v;
      return 1;
    }
    if (p->isY5) qub_wmodreg(p, c.side(), 0x100002, v & 0xFFFF, 0x10);
    qub_wmodreg(p, c.side(), 0, 0x42AC, 0x10);
    qub_wmodreg(p, c.side(), 0, ((v & 0xFF) << 8) | ((v >> 8) & 0xFF), 0x10);
    return 1;
  case KEY_IPSOCK: p->ipsock = v; return 1;
  case KEY_IPCFG: {
    if (c.data == nullptr || c.bytes < 8) {
      std::printf("Err: IPCFG needs two words, got %d bytes\n", c.bytes);
      return -1;
    }
    uint32_t w[2];
    std::memcpy(w, c.data, 8);
    std::printf("NIC myip=%08x mcip=%08x\n", w[0], w[1]);
    return 1;
  }
  case KEY_PING: qub_send_qsfp(p, c.dmac, uint32_t(v), 0); return 1;
  default: handled = false; return -1;
  }
}

namespace {

// Card name, module name or PM name of a selector (NAME).
void nameKey(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  int s = c.dmac != 0 ? c.dmac : c.side();
  int i = (s - 1) & 1;
  const char* name = nullptr;
  if (s == 5) name = getCardName(p->type);
  else if (s == 1 || s == 2) name = ::getIomName(p->mtype[i], p->mrev[i]);
  else if (s == 7 || s == 8 || (s >= 11 && s <= 14)) name = ::getPmName(p->pmtype[i]);
  if (name != nullptr) c.puts(name);
}

int pciNack(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  if (p->type < 6 || p->type > 8) {
    std::printf("PciNACK only supported on series 6+\n");
    return 1;
  }
  int32_t w = int32_t(kPciNackLatch);
  io_ctl(p, 2, kRegPciNack, &w, 4);
  int32_t v = 0;
  io_ctl(p, 1, kRegPciNack, &v, 4);
  w = int32_t(kPciNackRelease);
  io_ctl(p, 2, kRegPciNack, &w, 4);
  c.putl(v);
  if (c.dmac != -2) {
    uint32_t u = uint32_t(v);
    unsigned a, b, d;
    if (p->type == 7) a = (u >> 20) & 0xF, b = (u >> 16) & 0xF, d = (u >> 12) & 0xF;
    else a = u >> 24, b = (u >> 12) & 0xFFF, d = u & 0xFFF;
    std::printf("PCIe-%d Errs = All:%08x  Link:%02x Card:%03x Root:%03x  at %s\n", p->devno, u, a, b, d,
                qub_time_str(0));
  }
  return 1;
}

int cores(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  for (int pm = 0; pm <= p->npm; ++pm) {
    std::printf("PM%d Cores ", pm);
    for (int n = 1; n <= 4; ++n) {
      int port = pm == 0 ? -(40 + n) : -(10 * pm + n);
      int32_t sig = qub_getkeyl(p, port, KEY_CORE + kCoreSig);
      char t[4];
      std::memcpy(t, &sig, 4);
      if (t[0] >= 'A' && t[0] <= 'Z') {
        std::printf(" %d=%.4s", n, t);
        int32_t mc = qub_getkeyl(p, port, KEY_MCORES);
        if (mc > 0) std::printf(":%d", mc);
      }
    }
    std::printf("\n");
  }
  return 1;
}

int dumpKey(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int side = c.side(), cls = c.mclass(), rev = c.mrev();
  if (p->ptype == PT_CORE || p->ptype == PT_MCORE || p->ptype == PT_TUNER) {
    dump_core(p, c.port());
  } else if (moduleGet(c, KEY_DUMP)) { // the family's own register dump

  } else if (isIOMx(p, side) > 0) {
    c.putl(iom_dump_state(p, side));
  } else {
    std::printf("Module Side=%d Type=%d Rev=%d does not support register dump\n", side, cls, rev);
  }
  return 1;
}

int cname(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  char w[8] = {};
  int r = qub_getkey(p, -c.port(), (p->ptype == PT_MCORE ? KEY_MCORE : KEY_CORE) + hw::kCoreSig, w, 4);
  w[4] = 0;
  for (int i = 3; i >= 0 && w[i] < '!'; --i) w[i] = 0;
  c.put(w, 5);
  return r;
}

} // namespace

int getCardKey(KeyCall& c, bool& handled) {
  QUBSTRUCT* p = c.p;
  handled = true;
  const int side = c.side();
  const int i = (side - 1) & 1;
  auto cmd2 = [&](uint32_t a) { return qor::dma::cardRead(p, p->cbase | a); };
  switch (c.key) {
  // Lock-free keys.
  case KEY_STATUS: {
    qub_detect_card(p->devno, 0);
    if (p->isY5) qub_getkeyl(p, 0, KEY_SYSMON);
    if (family(p)) qub_getkeyl(p, 4, KEY_SYSMON);
    for (int s = 1; s <= 2; ++s)
      if (isIOMts(p, s) > 0) qub_getkeyl(p, s, KEY_SYSMON);
    for (int k = 0; k < p->mpm && k < 4; ++k)
      if (p->pmtype[k] > 2) qub_getkeyl(p, 11 + k, KEY_SYSMON);
    c.putl(checkSide(p, 0, 0));
    return 1;
  }
  case KEY_DRIVER: {
    p->dataword = 0;
    int32_t w = io_ctl(p, 0, 0, &p->dataword, 4) == 4 ? p->dataword : 0;
    c.putl(w);
    return 1;
  }
  case KEY_CONFIG: {
    char text[QUB_DETECTCFG] = {};
    qub_detect_config(p, text);
    text[QUB_DETECTCFG - 1] = 0;
    c.puts(text);
    return 1;
  }
  case KEY_DETECT: c.putl(c.dmac < 0 ? qub_detect(1) : qub_detect_card(c.dmac, 0)); return 1;
  case KEY_QALLOC: {
    int32_t w = 0;
    io_ctl(p, 11, 0, &w, 4);
    c.putl(w);
    return 1;
  }
  case KEY_STATE: c.putl(p->state); return 1;
  case KEY_EYESCAN: return eyeScan(c);
  case KEY_NAME: nameKey(c); return 1;
  case KEY_SPEEDS: {
    // Without a SPEEDCHAN setting (the getter reads that one under the lock).
    int v = dump_speeds(p, std::max(0, c.dmac), 0);
    if (c.dmac < 0)
      for (int s = 1; s <= 2; ++s)
        if (p->pmtype[s - 1] > 0) v += dump_speeds(p, s, 0);
    c.putl(v);
    return 1;
  }
  // Locked keys.
  case KEY_TYPE: c.putl(p->type); return 1;
  case KEY_PTYPE: c.putl(c.dmac < 1 ? p->ptype : c.blk[Type]); return 1;
  case KEY_PINDEX: c.putl(c.dmac < 1 ? p->pindex : c.blk[Port]); return 1;
  case KEY_MTYPE: c.putl(c.mclass()); return 1;
  case KEY_MREV: c.putl(c.mrev()); return 1;
  case KEY_TEMP: return getTemperature(c);
  case KEY_CHNS: c.putl(c.dmac == 1 || c.dmac == 2 ? p->chns / 2 : p->chns); return 1;
  case KEY_CPC: c.putl(p->cpc); return 1;
  case KEY_VERSION: c.putl(cmd2(kVersionWord)); return 1;
  case KEY_MCHNS: c.putl(p->ntuners); return 1;
  case KEY_CBUFSZ: c.putl(qub_cbufsz(p, c.dmac)); return 1;
  case KEY_IOCTYPE: c.putl(cmd2(kIocTypeWord)); return 1;
  case KEY_TINC: {
    int t = p->ntuners / 4;
    c.putl(t == 0 || p->tkind == hw::kTunerCores || p->cpc == 0 ? 2 : 8 / p->cpc);
    return 1;
  }
  case KEY_TCMODE: c.putl(p->tcmode); return 1;
  case KEY_IDCODE:
  case KEY_UIDCODE:
  case KEY_USER1:
  case KEY_USER2: {
    int32_t w = 0;
    qub_jtag(p, c.dmac, userIr(c.key), &w, -32, 0);
    c.putl(w);
    return 1;
  }
  case KEY_PMSTAT: c.putl(qub_pmstat(p, c.dmac)); return 1;
  case KEY_BSCAN: c.putl(qub_bscan(p, c.dmac)); return 1;
  case KEY_PMTYPE: {
    int site = c.dmac < 0 ? -c.dmac : std::clamp(int(p->pmsel), 1, 2);
    c.putl(site >= 1 && site <= 4 ? p->pmtype[site - 1] : 0);
    return 1;
  }
  case 126: {
    int32_t sig[2] = {}, len = 0;
    getPortSig(p, side + 10, 0, sig, &len);
    c.putl(sig[0]);
    return 1;
  }
  case KEY_RSTIME: c.putl(cmd2(kResetTimeWord + uint32_t(c.dmac > 0 ? 2 - (c.dmac & 1) : 0))); return 1;
  case KEY_ROUTE: c.putl(qub_rpb(p, routeNode(c), kPmRoute)); return 1;
  case KEY_TIMEOUT: c.putl(p->timeout); return 1;
  case KEY_PMHBT: {
    int32_t w = 0;
    qub_ram(p, c.dmac, &w, 0xFFFC, 4, -1);
    c.putl(int32_t(swapit(uint32_t(w))));
    return 1;
  }
  case KEY_GCHIP: c.putl(p->tkind); return 1;
  case KEY_FPGAREV:
  case KEY_FPGASIG: {
    // The port's signature and, in the word read before it, its revision.
    int32_t sig = 0, rev = 0;
    getPortSig(p, c.dmac, 0, &sig, &rev);
    c.putl(c.key == KEY_FPGAREV ? rev : sig);
    return 1;
  }
  case KEY_TPD: c.putl(ioc_rd(p, 0x88)); return 1;
  case KEY_TPDX: c.putl(ioc_rd(p, 0x89)); return 1;
  case KEY_TPSR: c.putl(ioc_rd(p, 0x8A)); return 1;
  case KEY_MPCIO: c.putl(ioc_rd(p, 0x8B)); return 1;
  case KEY_ROUTF: c.putl(p->isY5 ? qub_rpb(p, c.dmac % 10, kPmRouteF) : 0); return 1;
  case KEY_DMACHK: c.putl(qor::dma::cardRead(p, uint32_t(dmastkloc(p, c.dmac)) + 8)); return 1;
  case KEY_DUMP: return dumpKey(c);
  case KEY_MBITS: c.putl(p->mbits); return 1;
  case KEY_CUID: {
    int32_t w[2] = {0, 0};
    if (p->isY5 && p->type == 7) ampc_read(p, 0xA000F8, w, 8);
    else if (p->isY5 && p->type == 8) ampc_read(p, 0xD00011, w, 8);
    c.put(w, 8);
    return 1;
  }
  case KEY_EMT: c.putl((qub_acmd(p, kCmdIocRead, iocSide(c.port()), 0, 4) >> 8) & 0xFF); return 1;
  case KEY_ADLM:
    if (!moduleGet(c, KEY_ADLM)) c.putl(-100);
    return 1;
  case KEY_HWREV: {
    int32_t w = 0;
    if (p->isY5) {
      if (c.port() == 5 || c.port() == 10) w = ioc_rd(p, 0x8B);
      else if (c.port() < 11) {
        if (int32_t a = hwrevAddr(p->type)) ampc_read(p, a, &w, 4);
      } else w = qub_acmd(p, kCmdNodeRead, int32_t(getJTAGsel(p, c.port()) | 0x8B), 0, 1);
    }
    c.putl(w);
    return 1;
  }
  case KEY_EVCNT: {
    int32_t w[2] = {0, 0};
    if (p->type == 8) ampc_read(p, 0xD0000D, w, 8);
    c.put(w, 8);
    return 1;
  }
  case KEY_RTCLK: {
    int32_t w[2] = {0, 0};
    if (p->type == 8) ampc_read(p, 0x20000D, w, 7);
    c.put(w, 8);
    return 1;
  }
  case KEY_MGTDUMP: c.putl(c.dmac < 0 ? dump_rio(p, -c.dmac) : dump_mgt(p, c.dmac)); return 1;
  case KEY_DRVFLG: c.putl(status_flags(p)); return 1;
  case KEY_MTOFF: {
    if (!moduleGet(c, KEY_MTOFF)) c.putd(-1.0);
    return 1;
  }
  case KEY_FPGADSG: {
    // The design word, then the word read before it: the design's name.
    int32_t words[2] = {0, 0};
    getPortSig(p, c.dmac, 1, &words[0], &words[1]);
    c.put(words, 8);
    return 1;
  }
  case 168: c.putl(p->isY5 ? qub_rpb(p, c.dmac % 10, kPmHxfd) : 0); return 1;
  case KEY_DSGTYPE: c.putl(p->dsgtype); return 1;
  case KEY_NVME: c.putl(p->nvme); return 1;
  case KEY_NIOP: c.putl(p->niop); return 1;
  case KEY_NIOS: c.putl(qub_dump_qsfps(p, -1)); return 1;
  case KEY_NPM: c.putl(p->npm); return 1;
  case KEY_CORES: return cores(c);
  case KEY_DEVNO: c.putl(p->devno); return 1;
  case KEY_MTYPE1:
  case KEY_MTYPE2: c.putl(p->mtype[c.key - KEY_MTYPE1]); return 1;
  case KEY_MREV1:
  case KEY_MREV2: c.putl(p->mrev[c.key - KEY_MREV1]); return 1;
  case KEY_PMTYPE1:
  case KEY_PMTYPE2: c.putl(p->pmtype[c.key - KEY_PMTYPE1]); return 1;
  case KEY_PM1CODE:
  case KEY_PM2CODE: {
    int32_t sig[2] = {}, len = 0;
    getPortSig(p, c.key == KEY_PM1CODE ? 11 : 12, 0, sig, &len);
    c.putl(sig[0]);
    return 1;
  }
  case KEY_PMINDEX: c.putl(p->pmsel); return 1;
  case KEY_PCICLK: c.putl(p->busclock); return 1;
  case KEY_PCIBUS: c.putl(p->buswidth * 8); return 1;
  case KEY_PCIBW: c.putl(p->buswidth * p->busclock); return 1;
  case KEY_PCIREV: c.putl(p->revision); return 1;
  case KEY_PFIFO: {
    int32_t w = 0;
    io_ctl(p, 1, kRegFifo, &w, 4);
    c.putl(w);
    return 1;
  }
  case KEY_AFIFO: c.putl(cmd2(kAfifoWord)); return 1;
  case KEY_PCINACK: return pciNack(c);
  case KEY_PCIGEN: c.putl(p->busclock / 250); return 1;
  case KEY_PCILANES: c.putl(p->buswidth); return 1;
  case KEY_TABLE:
    if (c.data == nullptr || c.bytes <= 0) return -1;
    return qub_getkeyt(p, c.dmac, static_cast<char*>(c.data), c.bytes - 1);
  case KEY_TRACE: {
    if (c.data == nullptr) return -1;
    int n = c.bytes / 4;
    for (int k = 0; k < n; ++k) {
      int32_t w = qub_getkeyl(p, c.dmac, KEY_CORE + kCoreTrace);
      std::memcpy(static_cast<char*>(c.data) + 4 * k, &w, 4);
    }
    return 1;
  }
  case KEY_CNAME: return cname(c);
  case KEY_QSTAT: {
    char buf[1024] = {};
    int r = qub_qsfp_stats(p, c.dmac, buf, findintflagdef("QSTATFLAG", cfgOf(p), 10));
    buf[sizeof buf - 1] = 0;
    c.puts(buf);
    return r;
  }
  default: handled = false; return -1;
  }
  (void)i;
}

} // namespace qor::keys
