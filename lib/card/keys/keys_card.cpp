// Card, module, identity, PCI and network keys (101-408) of the key
// dispatch, both directions.
#include <algorithm>
#include <cstdint>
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

// Answers one card-level key per call. The setter and the getter each look the key up in a
// constant table and run its handler, which takes the value from the KeyCall or puts the reply
// into it; a key without an entry is reported as not handled. Handlers work on fields of the card
// handle, on registers reached through the driver, the I/O controller or a module's node, or call
// the key functions again for another key. The handle is the shared state: a count or link rate
// stored by one key steers later calls of others.
extern "C" int qub_setkeyt(QUBSTRUCT* p, int dmac, char* text);
extern "C" int qub_getkeyt(QUBSTRUCT* p, int dmac, char* text, int max);

namespace qor::card::keys {
namespace {

using namespace qor::hw;

bool family(const QUBSTRUCT* p) { return p->fgen == 7 || p->fgen == 8 || p->fgen == 9; }
// The handle's configuration string may be null; the flag lookups here get an empty one instead.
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
  // An empty setting counts as unset. Base 0 lets the text be decimal, hexadecimal with 0x or
  // octal with a leading 0, so 010 reads as 8.
  const char* s = std::getenv("QORFACTORY");
  if (s == nullptr || *s == '\0') return kFactoryCodeDefault;
  return int(std::strtol(s, nullptr, 0));
}

// PCI link generation (PCIGEN) or lane count (PCILANES). A refused request
// leaves the bus clock and width as they were.
int setPciLink(KeyCall& c) {
  // A positive PLCTRL setting is sent as it stands and leaves the stored clock and width alone.
  // Otherwise the control value is built from the requested half and the stored other half.
  // Refusals print a message and still return 1.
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
      // A generation is the bus clock divided by 250, so 2 asks for 500.
      if (v == p->busclock / 250) {
        std::printf("PCIe bus already at rate=%d\n", p->busclock);
        return 1;
      }
      clockv = v * 250;
    }
    // Only 250 and 500 pass. This also holds for PCILANES, which tests the stored clock and so is
    // refused while the link runs at another rate.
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
    // The width is added to the rate's value: 500 with 8 lanes gives 0x33 + 0xC = 0x3F, 250 with 4
    // lanes gives 0x23 + 8 = 0x2B.
    switch (width) {
    case 1: break;
    case 2: pl += 4; break;
    case 4: pl += 8; break;
    case 8: pl += 0xC; break;
    default: std::printf("Illegal PCIe bus width=%d\n", width); return 1;
    }
    // Stored only now, when both rate and width have passed.
    p->busclock = int16_t(clockv);
    p->buswidth = int16_t(width);
  }
  uint32_t j = getJTAGsel(p, 0);
  std::printf("PCIe directed change pbr=%d pbw=%d pl_ctrl=0x%02x\n", p->busclock, p->buswidth, pl);
  qub_drpa(p, j, 0);
  qub_drpw(p, j, pl);
  // The call blocks for a quarter of a second after the change is requested.
  os::clock().sleep_us(250000);
  return 1;
}

// A dir of 1 joins the group v and -1 leaves it. Type 13 cards only note the value in the handle;
// cards with a positive niop send it through the QSFP port, as code 1 or 2; the rest go through
// the side's module.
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
  // Any negative result of the module becomes -1 and anything else 1.
  return r < 0 ? -1 : 1;
}

// The handler of one card key: its result, with any read-back written.
struct CardKey {
  // run returns the key's result. It is a plain function pointer, so a lambda in the tables must
  // capture nothing.
  int key;
  int (*run)(KeyCall& c);
};

// No two entries of a handler table for one key.
template <size_t N> constexpr bool uniqueKeys(const CardKey (&t)[N]) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (t[i].key == t[j].key) return false;
  return true;
}

// The call's handler in a table, its result in r; false where the table has
// none for the key.
template <size_t N> bool runKey(const CardKey (&t)[N], KeyCall& c, int& r) {
  // A linear search that stops at the first match; r is left untouched on a miss, so the caller
  // presets it.
  for (const CardKey& k : t)
    if (k.key == c.key) {
      r = k.run(c);
      return true;
    }
  return false;
}

int setChns(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  // The count is stored doubled for DMAC 1 or 2, for a port index from -9 to 9, and for one ending
  // in 1 or 2: index 21 doubles, 23 does not unless the DMAC is 1 or 2. The getter halves it only
  // for DMAC 1 and 2, so 16 set through DMAC 1 is held as 32 and reads there as 16.
  const bool twice =
      c.dmac == 1 || c.dmac == 2 || (p->pindex >= -9 && p->pindex <= 9) || p->pindex % 10 == 1 || p->pindex % 10 == 2;
  p->chns = twice ? c.word() * 2 : c.word();
  return 1;
}

int setUser(KeyCall& c) {
  int32_t w = c.word();
  // The sign of the length gives the direction: 32 shifts the word in, while getUser passes -32 to
  // read one.
  qub_jtag(c.p, c.dmac, userIr(c.key), &w, 32, 0);
  return 1;
}

int setTpoe(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int32_t v = c.word();
  if (!p->isY5) return 1;
  // Ports below 7 use the card's own controller, the others a command to their node. For 1 to 16
  // both forms give the same code, 0x10 to 0x1F; a negative value writes 8 on the card but 0 on a
  // node.
  if (c.port() < 7) ioc_wr(p, 0x80, v > 0 ? v + 15 : (v < 0 ? 8 : 0));
  else qub_acmd(p, kCmdNodeWrite, int32_t(getJTAGsel(p, c.port()) | 0x80), v > 0 ? ((v - 1) | 0x10) : 0, 1);
  return 1;
}

int setRoute(KeyCall& c) {
  const int32_t v = c.word();
  // A value of -1 goes to the register the getter reads back, every other value to the separate
  // set register.
  if (v == -1) qub_wpb(c.p, routeNode(c), kPmRoute, -1);
  else qub_wpb(c.p, routeNode(c), kPmRouteSet, v);
  return 1;
}

int setJtagPort(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  if (!p->isY5) return 1;
  // The value is a port number. Only bits 16 to 19 of that port's JTAG select are kept, and bit 31
  // is set beside them.
  uint32_t m = (getJTAGsel(p, c.word()) & 0xF0000u) | 0x80000000u;
  std::printf("Setting JTAG enable mask to %08x\n", m);
  qub_wpm(p, 0, kPmJtagEnable, &m, 4, 1);
  return 1;
}

int setMpl(KeyCall& c) {
  int32_t w = 0;
  // Read, change, write: the register also holds the other key's field, so just the three bits at
  // this key's shift are replaced. A value above 7 is cut to its low three bits.
  io_ctl(c.p, 1, kRegPcieCopy, &w, 4);
  const int sh = c.key == KEY_RMPL ? kRmplShift : kWmplShift;
  w = (w & ~(7 << sh)) | ((c.word() & 7) << sh);
  io_ctl(c.p, 2, kRegPcieCopy, &w, 4);
  return 1;
}

int setRoutf(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  if (!p->isY5) return 1;
  // The value goes to two places, the module's node and the card's routing control; the getter
  // reads back the node's.
  qub_wpb(p, c.dmac % 10, kPmRouteF, c.word());
  qor::datapath::cardWrite(p, p->cbase | kRouteControl, c.word());
  return 1;
}

// Points the channel at the caller's own buffer and resumes from the card's present position. The
// handle keeps the buffer's address, not a copy, so the mapping must outlive its use by the
// channel.
int setDmaChk(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  if (c.data == nullptr || c.bytes < int(sizeof(MAPSTRUCT))) {
    std::printf("Err: DMACHK needs a map record of %d bytes, got %d\n", int(sizeof(MAPSTRUCT)), c.bytes);
    return -1;
  }
  MAPSTRUCT map;
  std::memcpy(&map, c.data, sizeof map);
  const int ch = c.t.chan;
  // Brings the host copy of the channel block up to date first, as the index, address and cycle
  // used below come from it.
  qub_stkupd(p, c.blk, QUB_DMACWORDS, -1);
  p->cbuf[ch - 1] = static_cast<char*>(map.vaddr) + map.offset;
  // The distance is taken in unsigned 32 bits and widened before the shift, so high bits are not
  // lost: Haddr 0x1000, Hind 0x1040 and a shift of 2 give 0x40 << 2 = 256. Channels count from 1,
  // the arrays from 0.
  p->sindex[ch - 1] = int64_t(uint32_t(c.blk[Hind]) - uint32_t(c.blk[Haddr])) << p->hshift;
  p->lastcycle[ch - 1] = c.blk[Hcycle];
  return 1;
}

int setTpsr(KeyCall& c) {
  if (!c.p->isY5) return 1;
  // Register 0x80 is also the one setTpoe writes for ports below 7, and 0x81 the one TPD writes,
  // so the last of these keys set wins.
  ioc_wr(c.p, 0x80, c.word() >= 0 ? 8 : 0);
  ioc_wr(c.p, 0x81, c.word());
  return 1;
}

int setHwrev(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  if (!p->isY5) return 1;
  // The FACTORY flag must be given: its absence is no code, whatever
  // the installation's setting.
  if (findflag("FACTORY", cfgOf(p)) >= 0 && findintflag("FACTORY", cfgOf(p)) == factoryCode()) {
    if (int32_t a = hwrevAddr(p->type)) ampc_write(p, a, c.data, 4);
  } else {
    std::printf("HW Revision can only be changed at the QOR factory\n");
  }
  return 1;
}

// A key the module's family takes; 1 where none does.
int setByModule(KeyCall& c) {
  // The preset 1 is what a key returns when no module family takes it.
  int r = 1;
  moduleSet(c, c.key, &r);
  return r;
}

int setEnable(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  if (mcsValue(p) == 0) return 1;
  const int saved = p->mci;
  // mci is 0 just for the read of the CORE word and is put back before the write, so the write
  // goes out with the handle's own setting. Only bit 0 of the word changes.
  p->mci = 0;
  int32_t w = qub_getkeyl(p, c.dmac, KEY_CORE);
  w = c.word() > 0 ? (w | 1) : (w & ~1);
  p->mci = saved;
  qub_setkeyl(p, c.dmac, KEY_CORE, w);
  return 1;
}

int setSpeeds(KeyCall& c) {
  const int32_t v = c.word();
  // Read before the new channel is selected, so the count printed is the one from before the
  // write.
  const int32_t old = qub_rpb(c.p, c.dmac, kPmSpeeds);
  qub_wpb(c.p, c.dmac, kPmSpeeds, v);
  std::printf("Set speed node=%d chan=%d port=%s count=%08x\n", c.dmac, v, getPortName(v, c.dmac), unsigned(old));
  return 1;
}

int setEngineCount(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  // The count is kept in eight signed bits, so it should be 0 to 127: a negative one would be
  // sign-extended over the mark in the upper half of the word. A positive niop also turns IPCONN
  // and IPDISC over to the QSFP path.
  const int8_t b = int8_t(c.word());
  if (c.key == KEY_NVME) p->nvme = b;
  else p->niop = b;
  int32_t w = int32_t((kEngineIdMark << 16) | uint32_t(int32_t(b)));
  io_ctl(p, 2, c.key == KEY_NVME ? kRegEngineId0 : kRegEngineId1, &w, 4);
  return 1;
}

int setPfifo(KeyCall& c) {
  int32_t w = c.word();
  io_ctl(c.p, 2, kRegFifo, &w, 4);
  return 1;
}

int setTable(KeyCall& c) {
  if (c.data == nullptr || c.bytes <= 0) return -1;
  // No length goes along with the text, so the caller must terminate it.
  return qub_setkeyt(c.p, c.dmac, static_cast<char*>(c.data));
}

int setIpAddr(KeyCall& c) {
  if (c.p->type == 13) c.p->cardip = uint32_t(c.word());
  else set_module_HW_IP_addr(c.p, c.side(), uint32_t(c.word()), 0);
  return 1;
}

int setIpVlan(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int32_t v = c.word();
  if (p->type == 13) {
    p->vlan = v;
    return 1;
  }
  if (p->isY5) qub_wmodreg(p, c.side(), 0x100002, v & 0xFFFF, 0x10);
  qub_wmodreg(p, c.side(), 0, 0x42AC, 0x10);
  // The tag goes last, with its two bytes swapped and anything above 16 bits dropped: 100 is
  // 0x0064 and is written as 0x6400.
  qub_wmodreg(p, c.side(), 0, ((v & 0xFF) << 8) | ((v >> 8) & 0xFF), 0x10);
  return 1;
}

int setIpCfg(KeyCall& c) {
  if (c.data == nullptr || c.bytes < 8) {
    std::printf("Err: IPCFG needs two words, got %d bytes\n", c.bytes);
    return -1;
  }
  uint32_t w[2];
  std::memcpy(w, c.data, 8);
  std::printf("NIC myip=%08x mcip=%08x\n", w[0], w[1]);
  return 1;
}

// The setter's card keys.
constexpr CardKey kSetKeys[] = {
    {KEY_CHNS, setChns},
    {KEY_TCMODE, [](KeyCall& c) { c.p->tcmode = uint8_t(c.word()); return 1; }},
    {KEY_UIDCODE, setUser},
    {KEY_USER1, setUser},
    {KEY_USER2, setUser},
    {KEY_VERBOSE,
     [](KeyCall& c) {
       const int32_t v = c.word();
       // A value of -1 means at least 1: it raises a level of 0 and keeps a higher one.
       c.p->verbose = uint8_t(v == -1 ? std::max(1, int(c.p->verbose)) : v);
       return 1;
     }},
    {KEY_TPOE, setTpoe},
    {KEY_ROUTE, setRoute},
    {KEY_TIMEOUT, [](KeyCall& c) { c.p->timeout = int8_t(c.word()); return 1; }},
    {KEY_JTAGPORT, setJtagPort},
    {KEY_TPD, [](KeyCall& c) { qub_acmd(c.p, kCmdIocWrite, 0x81, c.word(), 1); return 1; }},
    {KEY_RMPL, setMpl},
    {KEY_WMPL, setMpl},
    {KEY_ROUTF, setRoutf},
    {KEY_DMACHK, setDmaChk},
    {KEY_DMAOFF, [](KeyCall& c) { c.p->sindex[c.t.chan - 1] += int64_t(c.word()); return 1; }},
    {KEY_STATE, [](KeyCall& c) { c.p->state = int8_t(c.word()); return 1; }},
    {KEY_MBITS, [](KeyCall& c) { c.p->mbits = uint8_t(c.word()); return 1; }},
    {KEY_TPSR, setTpsr},
    {KEY_MPCIO, [](KeyCall& c) { ioc_wr(c.p, 0x8B, c.word()); return 1; }},
    {KEY_EMT, [](KeyCall& c) { qub_acmd(c.p, kCmdIocWrite, c.side() == 1 ? 0x56 : 0x96, c.word(), 2); return 1; }},
    {KEY_HWREV, setHwrev},
    {KEY_DCSBN, setByModule},
    {KEY_MTOFF, setByModule},
    {KEY_ENABLE, setEnable},
    {KEY_SPEEDS, setSpeeds},
    {KEY_NVME, setEngineCount},
    {KEY_NIOP, setEngineCount},
    {KEY_NVMS, [](KeyCall& c) { qub_nvm_stat(c.p, c.dmac, c.word()); return 1; }},
    {KEY_NIOS, [](KeyCall& c) { qub_dump_qsfps(c.p, 0); return 1; }},
    {KEY_VCTL, [](KeyCall& c) { c.p->vctl = c.dbl(); return 1; }},
    {KEY_PMINDEX, [](KeyCall& c) { c.p->pmsel = int8_t(c.word()); return 1; }},
    {KEY_PFIFO, setPfifo},
    {KEY_AFIFO, [](KeyCall& c) { qor::datapath::cardWrite(c.p, c.p->cbase | kAfifoWord, c.word()); return 1; }},
    {KEY_PCIGEN, setPciLink},
    {KEY_PCILANES, setPciLink},
    {KEY_TABLE, setTable},
    {KEY_TRACE, [](KeyCall& c) { return qub_setkey(c.p, c.dmac, KEY_CORE + kCoreTrace, c.data, std::min(c.bytes, 4)); }},
    {KEY_IPADDR, setIpAddr},
    {KEY_IPCONN, [](KeyCall& c) { return joinLeave(c, 1); }},
    {KEY_IPDISC, [](KeyCall& c) { return joinLeave(c, -1); }},
    {KEY_IPVLAN, setIpVlan},
    {KEY_IPSOCK, [](KeyCall& c) { c.p->ipsock = c.word(); return 1; }},
    {KEY_IPCFG, setIpCfg},
    {KEY_PING, [](KeyCall& c) { qub_send_qsfp(c.p, c.dmac, uint32_t(c.word()), 0); return 1; }},
};
// runKey stops at the first match, so a second entry for a key could never run; the build fails
// instead.
static_assert(uniqueKeys(kSetKeys));

} // namespace

// A handler may itself return -1, so handled, and not the result, tells whether the key belongs
// here.
int setCardKey(KeyCall& c, bool& handled) {
  int r = -1;
  handled = runKey(kSetKeys, c, r);
  return r;
}

namespace {

// Card name, module name or PM name of a selector (NAME).
void nameKey(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  // A DMAC of 0 falls back to the call's side. Selector 5 names the card, 1 and 2 its modules, and
  // 7, 8 and 11 to 14 processor modules; odd selectors take index 0 and even ones index 1. Any
  // other selector leaves the caller's buffer as it was.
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
  // The counters are latched before the read and released after it, so this order must stay.
  int32_t w = int32_t(kPciNackLatch);
  io_ctl(p, 2, kRegPciNack, &w, 4);
  int32_t v = 0;
  io_ctl(p, 1, kRegPciNack, &v, 4);
  w = int32_t(kPciNackRelease);
  io_ctl(p, 2, kRegPciNack, &w, 4);
  c.putl(v);
  // DMAC -2 returns the word without printing it.
  if (c.dmac != -2) {
    uint32_t u = uint32_t(v);
    unsigned a, b, d;
    // Type 7 packs three 4-bit fields, types 6 and 8 one of 8 bits and two of 12: 0x00123000 on
    // type 7 and 0x01002003 on type 8 both give 1, 2 and 3.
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
      // The card's own cores are ports -41 to -44, those of module 2 ports -21 to -24.
      int port = pm == 0 ? -(40 + n) : -(10 * pm + n);
      int32_t sig = qub_getkeyl(p, port, KEY_CORE + kCoreSig);
      char t[4];
      std::memcpy(t, &sig, 4);
      // A signature that does not begin with a capital letter counts as no core. The list is only
      // printed; no value is returned to the caller.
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
  // The first match wins: a core or tuner handle dumps its core, then the module's family is
  // asked, then the generic I/O module dump. The family does its dump inside moduleGet, which is
  // why that branch is empty.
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
  // Blanks and control characters are cut from the end only, so a signature of "FFT " is returned
  // as "FFT". Five bytes go out, terminator included.
  for (int i = 3; i >= 0 && w[i] < '!'; --i) w[i] = 0;
  c.put(w, 5);
  return r;
}

// A word of the card's command area.
int32_t cmd2(const KeyCall& c, uint32_t a) { return qor::datapath::cardRead(c.p, c.p->cbase | a); }

int getStatus(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  // Detects the card again and reads SYSMON on each part that is present, processor modules as
  // ports 11 to 14. Those readings are dropped here; the reply is checkSide's, taken last.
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

int getDriver(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  p->dataword = 0;
  // Anything but a full four-byte answer from the driver reads as 0.
  const int32_t w = io_ctl(p, 0, 0, &p->dataword, 4) == 4 ? p->dataword : 0;
  c.putl(w);
  return 1;
}

int getConfig(KeyCall& c) {
  char text[QUB_DETECTCFG] = {};
  qub_detect_config(c.p, text);
  text[QUB_DETECTCFG - 1] = 0;
  c.puts(text);
  return 1;
}

int getQalloc(KeyCall& c) {
  int32_t w = 0;
  io_ctl(c.p, 11, 0, &w, 4);
  c.putl(w);
  return 1;
}

int getSpeeds(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  // Without a SPEEDCHAN setting (the getter reads that one under the lock).
  // The crossbar's and the PMs' sums are added wide and the total held to an
  // int, as each sum is: two nodes at the meter's largest reading pass 2^31.
  int64_t v = dump_speeds(p, std::max(0, c.dmac), 0);
  // A negative DMAC asks for the total: node 0 has been counted above, and each of the first two
  // processor modules present is added.
  if (c.dmac < 0)
    for (int s = 1; s <= 2; ++s)
      if (p->pmtype[s - 1] > 0) v += dump_speeds(p, s, 0);
  c.putl(int32_t(std::min<int64_t>(v, INT32_MAX)));
  return 1;
}

int getTinc(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int t = p->ntuners / 4;
  // The test of cpc also guards the division. Fewer than four tuners make t 0 and give 2;
  // otherwise a cpc of 2 gives 4.
  c.putl(t == 0 || p->tkind == hw::kTunerCores || p->cpc == 0 ? 2 : 8 / p->cpc);
  return 1;
}

int getUser(KeyCall& c) {
  int32_t w = 0;
  qub_jtag(c.p, c.dmac, userIr(c.key), &w, -32, 0);
  c.putl(w);
  return 1;
}

int getPmType(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  // A negative DMAC names the site, so -3 reads pmtype[2]. Otherwise the PMINDEX selection is
  // used, held to 1 or 2. A site beyond 4 gives 0.
  const int site = c.dmac < 0 ? -c.dmac : std::clamp(int(p->pmsel), 1, 2);
  c.putl(site >= 1 && site <= 4 ? p->pmtype[site - 1] : 0);
  return 1;
}

// The first signature word of a port.
int putPortSig(KeyCall& c, int port) {
  int32_t sig[2] = {}, len = 0;
  getPortSig(c.p, port, 0, sig, &len);
  c.putl(sig[0]);
  return 1;
}

int getPmHbt(KeyCall& c) {
  int32_t w = 0;
  qub_ram(c.p, c.dmac, &w, 0xFFFC, 4, -1);
  c.putl(int32_t(swapit(uint32_t(w))));
  return 1;
}

int getFpgaRevSig(KeyCall& c) {
  // The port's signature and, in the word read before it, its revision.
  int32_t sig = 0, rev = 0;
  getPortSig(c.p, c.dmac, 0, &sig, &rev);
  c.putl(c.key == KEY_FPGAREV ? rev : sig);
  return 1;
}

int getCuid(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  // Stays zero, and is still returned in full, on a card that neither branch covers.
  int32_t w[2] = {0, 0};
  if (p->isY5 && p->type == 7) ampc_read(p, 0xA000F8, w, 8);
  else if (p->isY5 && p->type == 8) ampc_read(p, 0xD00011, w, 8);
  c.put(w, 8);
  return 1;
}

int getHwrev(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  int32_t w = 0;
  if (p->isY5) {
    // Ports 5 and 10 read the controller, other ports below 11 the word setHwrev writes, and ports
    // from 11 on ask their node. The reply is 0 where the card type has no address.
    if (c.port() == 5 || c.port() == 10) w = ioc_rd(p, 0x8B);
    else if (c.port() < 11) {
      if (int32_t a = hwrevAddr(p->type)) ampc_read(p, a, &w, 4);
    } else w = qub_acmd(p, kCmdNodeRead, int32_t(getJTAGsel(p, c.port()) | 0x8B), 0, 1);
  }
  c.putl(w);
  return 1;
}

// Two words of the series-8 controller's AMPC space (bytes read of them).
int getAmpc8(KeyCall& c, int32_t addr, int bytes) {
  int32_t w[2] = {0, 0};
  if (c.p->type == 8) ampc_read(c.p, addr, w, bytes);
  // All eight bytes are returned whatever was read: zeros on other card types, and a zero last
  // byte for RTCLK, which reads seven.
  c.put(w, 8);
  return 1;
}

int getFpgaDsg(KeyCall& c) {
  // The design word, then the word read before it: the design's name.
  int32_t words[2] = {0, 0};
  getPortSig(c.p, c.dmac, 1, &words[0], &words[1]);
  c.put(words, 8);
  return 1;
}

int getPfifo(KeyCall& c) {
  int32_t w = 0;
  io_ctl(c.p, 1, kRegFifo, &w, 4);
  c.putl(w);
  return 1;
}

int getTable(KeyCall& c) {
  if (c.data == nullptr || c.bytes <= 0) return -1;
  // One byte of the caller's buffer is held back for the terminator.
  return qub_getkeyt(c.p, c.dmac, static_cast<char*>(c.data), c.bytes - 1);
}

int getTrace(KeyCall& c) {
  if (c.data == nullptr) return -1;
  // Whole words only: a 10-byte buffer gets two words and its last two bytes stay as they were.
  // Each word is a separate read of the trace key.
  const int n = c.bytes / 4;
  for (int k = 0; k < n; ++k) {
    const int32_t w = qub_getkeyl(c.p, c.dmac, KEY_CORE + kCoreTrace);
    std::memcpy(static_cast<char*>(c.data) + 4 * k, &w, 4);
  }
  return 1;
}

int getQstat(KeyCall& c) {
  char buf[1024] = {};
  const int r = qub_qsfp_stats(c.p, c.dmac, buf, findintflagdef("QSTATFLAG", cfgOf(c.p), 10));
  // Forces an end on the text, so that puts cannot run past the local buffer.
  buf[sizeof buf - 1] = 0;
  c.puts(buf);
  return r;
}

// The getter's card keys.
constexpr CardKey kGetKeys[] = {
    // Lock-free keys.
    {KEY_STATUS, getStatus},
    {KEY_DRIVER, getDriver},
    {KEY_CONFIG, getConfig},
    {KEY_DETECT, [](KeyCall& c) { c.putl(c.dmac < 0 ? qub_detect(1) : qub_detect_card(c.dmac, 0)); return 1; }},
    {KEY_QALLOC, getQalloc},
    {KEY_STATE, [](KeyCall& c) { c.putl(c.p->state); return 1; }},
    {KEY_EYESCAN, eyeScan},
    {KEY_NAME, [](KeyCall& c) { nameKey(c); return 1; }},
    {KEY_SPEEDS, getSpeeds},
    // Locked keys.
    {KEY_TYPE, [](KeyCall& c) { c.putl(c.p->type); return 1; }},
    {KEY_PTYPE, [](KeyCall& c) { c.putl(c.dmac < 1 ? c.p->ptype : c.blk[Type]); return 1; }},
    {KEY_PINDEX, [](KeyCall& c) { c.putl(c.dmac < 1 ? c.p->pindex : c.blk[Port]); return 1; }},
    {KEY_MTYPE, [](KeyCall& c) { c.putl(c.mclass()); return 1; }},
    {KEY_MREV, [](KeyCall& c) { c.putl(c.mrev()); return 1; }},
    {KEY_TEMP, getTemperature},
    {KEY_CHNS, [](KeyCall& c) { c.putl(c.dmac == 1 || c.dmac == 2 ? c.p->chns / 2 : c.p->chns); return 1; }},
    {KEY_CPC, [](KeyCall& c) { c.putl(c.p->cpc); return 1; }},
    {KEY_VERSION, [](KeyCall& c) { c.putl(cmd2(c, kVersionWord)); return 1; }},
    {KEY_MCHNS, [](KeyCall& c) { c.putl(c.p->ntuners); return 1; }},
    {KEY_CBUFSZ, [](KeyCall& c) { c.putl(qub_cbufsz(c.p, c.dmac)); return 1; }},
    {KEY_IOCTYPE, [](KeyCall& c) { c.putl(cmd2(c, kIocTypeWord)); return 1; }},
    {KEY_TINC, getTinc},
    {KEY_TCMODE, [](KeyCall& c) { c.putl(c.p->tcmode); return 1; }},
    {KEY_IDCODE, getUser},
    {KEY_UIDCODE, getUser},
    {KEY_USER1, getUser},
    {KEY_USER2, getUser},
    {KEY_PMSTAT, [](KeyCall& c) { c.putl(qub_pmstat(c.p, c.dmac)); return 1; }},
    {KEY_BSCAN, [](KeyCall& c) { c.putl(qub_bscan(c.p, c.dmac)); return 1; }},
    {KEY_PMTYPE, getPmType},
    {126, [](KeyCall& c) { return putPortSig(c, c.side() + 10); }},
    {KEY_RSTIME,
     [](KeyCall& c) {
       // Offset 1 serves odd DMACs, 2 even ones, and 0 the card itself.
       c.putl(cmd2(c, kResetTimeWord + uint32_t(c.dmac > 0 ? 2 - (c.dmac & 1) : 0)));
       return 1;
     }},
    {KEY_ROUTE, [](KeyCall& c) { c.putl(qub_rpb(c.p, routeNode(c), kPmRoute)); return 1; }},
    {KEY_TIMEOUT, [](KeyCall& c) { c.putl(c.p->timeout); return 1; }},
    {KEY_PMHBT, getPmHbt},
    {KEY_GCHIP, [](KeyCall& c) { c.putl(c.p->tkind); return 1; }},
    {KEY_FPGAREV, getFpgaRevSig},
    {KEY_FPGASIG, getFpgaRevSig},
    {KEY_TPD, [](KeyCall& c) { c.putl(ioc_rd(c.p, 0x88)); return 1; }},
    {KEY_TPDX, [](KeyCall& c) { c.putl(ioc_rd(c.p, 0x89)); return 1; }},
    {KEY_TPSR, [](KeyCall& c) { c.putl(ioc_rd(c.p, 0x8A)); return 1; }},
    {KEY_MPCIO, [](KeyCall& c) { c.putl(ioc_rd(c.p, 0x8B)); return 1; }},
    {KEY_ROUTF, [](KeyCall& c) { c.putl(c.p->isY5 ? qub_rpb(c.p, c.dmac % 10, kPmRouteF) : 0); return 1; }},
    {KEY_DMACHK,
     [](KeyCall& c) {
       c.putl(qor::datapath::cardRead(c.p, uint32_t(dmastkloc(c.p, c.dmac)) + 8));
       return 1;
     }},
    {KEY_DUMP, dumpKey},
    {KEY_MBITS, [](KeyCall& c) { c.putl(c.p->mbits); return 1; }},
    {KEY_CUID, getCuid},
    {KEY_EMT,
     [](KeyCall& c) {
       // The value is the second byte of the four read, bits 8 to 15.
       c.putl((qub_acmd(c.p, kCmdIocRead, iocSide(c.port()), 0, 4) >> 8) & 0xFF);
       return 1;
     }},
    {KEY_ADLM,
     [](KeyCall& c) {
       // Where no module family answers, -100 stands for no reading; MTOFF uses -1.0 in the same
       // way.
       if (!moduleGet(c, KEY_ADLM)) c.putl(-100);
       return 1;
     }},
    {KEY_HWREV, getHwrev},
    {KEY_EVCNT, [](KeyCall& c) { return getAmpc8(c, 0xD0000D, 8); }},
    {KEY_RTCLK, [](KeyCall& c) { return getAmpc8(c, 0x20000D, 7); }},
    {KEY_MGTDUMP, [](KeyCall& c) { c.putl(c.dmac < 0 ? dump_rio(c.p, -c.dmac) : dump_mgt(c.p, c.dmac)); return 1; }},
    {KEY_DRVFLG, [](KeyCall& c) { c.putl(status_flags(c.p)); return 1; }},
    {KEY_MTOFF,
     [](KeyCall& c) {
       if (!moduleGet(c, KEY_MTOFF)) c.putd(-1.0);
       return 1;
     }},
    {KEY_FPGADSG, getFpgaDsg},
    {168, [](KeyCall& c) { c.putl(c.p->isY5 ? qub_rpb(c.p, c.dmac % 10, kPmHxfd) : 0); return 1; }},
    {KEY_DSGTYPE, [](KeyCall& c) { c.putl(c.p->dsgtype); return 1; }},
    {KEY_NVME, [](KeyCall& c) { c.putl(c.p->nvme); return 1; }},
    {KEY_NIOP, [](KeyCall& c) { c.putl(c.p->niop); return 1; }},
    {KEY_NIOS, [](KeyCall& c) { c.putl(qub_dump_qsfps(c.p, -1)); return 1; }},
    {KEY_NPM, [](KeyCall& c) { c.putl(c.p->npm); return 1; }},
    {KEY_CORES, cores},
    {KEY_DEVNO, [](KeyCall& c) { c.putl(c.p->devno); return 1; }},
    {KEY_MTYPE1, [](KeyCall& c) { c.putl(c.p->mtype[c.key - KEY_MTYPE1]); return 1; }},
    {KEY_MTYPE2, [](KeyCall& c) { c.putl(c.p->mtype[c.key - KEY_MTYPE1]); return 1; }},
    {KEY_MREV1, [](KeyCall& c) { c.putl(c.p->mrev[c.key - KEY_MREV1]); return 1; }},
    {KEY_MREV2, [](KeyCall& c) { c.putl(c.p->mrev[c.key - KEY_MREV1]); return 1; }},
    {KEY_PMTYPE1, [](KeyCall& c) { c.putl(c.p->pmtype[c.key - KEY_PMTYPE1]); return 1; }},
    {KEY_PMTYPE2, [](KeyCall& c) { c.putl(c.p->pmtype[c.key - KEY_PMTYPE1]); return 1; }},
    {KEY_PM1CODE, [](KeyCall& c) { return putPortSig(c, 11); }},
    {KEY_PM2CODE, [](KeyCall& c) { return putPortSig(c, 12); }},
    {KEY_PMINDEX, [](KeyCall& c) { c.putl(c.p->pmsel); return 1; }},
    {KEY_PCICLK, [](KeyCall& c) { c.putl(c.p->busclock); return 1; }},
    {KEY_PCIBUS, [](KeyCall& c) { c.putl(c.p->buswidth * 8); return 1; }},
    {KEY_PCIBW, [](KeyCall& c) { c.putl(c.p->buswidth * c.p->busclock); return 1; }},
    {KEY_PCIREV, [](KeyCall& c) { c.putl(c.p->revision); return 1; }},
    {KEY_PFIFO, getPfifo},
    {KEY_AFIFO, [](KeyCall& c) { c.putl(cmd2(c, kAfifoWord)); return 1; }},
    {KEY_PCINACK, pciNack},
    {KEY_PCIGEN, [](KeyCall& c) { c.putl(c.p->busclock / 250); return 1; }},
    {KEY_PCILANES, [](KeyCall& c) { c.putl(c.p->buswidth); return 1; }},
    {KEY_TABLE, getTable},
    {KEY_TRACE, getTrace},
    {KEY_CNAME, cname},
    {KEY_QSTAT, getQstat},
};
static_assert(uniqueKeys(kGetKeys));

} // namespace

// Takes no lock itself: the table holds lock-free and locked keys alike, so the caller must
// already hold the card lock for the locked ones.
int getCardKey(KeyCall& c, bool& handled) {
  int r = -1;
  handled = runKey(kGetKeys, c, r);
  return r;
}

} // namespace qor::card::keys
