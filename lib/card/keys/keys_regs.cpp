// Register spaces behind the keys: cores and multi-core banks of the
// processor modules, IOC registers, module registers, the boot flash.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "boot/boot.h"
#include "bus/ioc.h"
#include "bus/modclass.h"
#include "bus/pmbus.h"
#include "card/keys/keycall.h"
#include "device/coreregs.h"
#include "hw/commands.h"
#include "hw/keys_hw.h"
#include "iom/iom.h"
#include "tune/cores/cores.h"

namespace qor::card::keys {
namespace {

// Words a multi-word core write sends per node message.
constexpr int kChunkWords = 64;

struct CoreAddr {
  int pm = 0;
  uint32_t addr = 0;
};

CoreAddr mcoreAddr(const KeyCall& c, int32_t a) {
  const QUBSTRUCT* p = c.p;
  const int port = c.port();
  CoreAddr r;
  r.pm = (port - 1) / 32 + 1;
  int b = ((port - 1) % 32) / 2;
  if (port <= 32 && p->pmsel != 3) r.pm = p->pmsel;
  const bool odd = port & 1;
  uint32_t base = r.pm == 99 ? (odd ? 0x10000000u : 0x20000000u) : (odd ? 0x40000000u : 0x80000000u);
  r.addr = uint32_t(a) + uint32_t(b) * 0x10000u + base;
  return r;
}

bool modulePath(const KeyCall& c) {
  return c.dmac == 1 || c.dmac == 2 || c.port() > 49 || int8_t(c.p->pmsel) < 0 || c.p->ptype == PT_MODULE;
}

// Core of a processor module: node and address; set selects the writer's
// bank field (0x490000 for CHAN below 1), else the reader's.
CoreAddr pmCoreAddr(const KeyCall& c, int32_t a, bool set) {
  const QUBSTRUCT* p = c.p;
  CoreAddr r;
  r.pm = pmNode(c);
  uint32_t addr = uint32_t(a) + core_addr(coreSlot(c));
  const int mcs = mcsValue(p);
  if (mcs != 0) {
    if (mcs == -99) addr |= 0x800000u;
    if (set) addr |= p->mci >= 1 ? uint32_t(p->mci - 1) << 16 : 0x490000u;
    else if (p->mci >= 2) addr |= uint32_t(p->mci - 1) << 16;
  }
  addr |= uint32_t(p->coremod);
  r.addr = addr;
  return r;
}

// n words to one address in chunks of node messages, each followed by a
// turn for waiting processes.
void chunked(KeyCall& c, int pm, uint32_t addr) {
  const int n = c.bytes / 4;
  const int32_t* w = static_cast<const int32_t*>(c.data);
  for (int i = 0; i < n; i += kChunkWords) {
    int k = std::min(kChunkWords, n - i);
    qub_msg(c.p, pm, 2, int32_t(addr), const_cast<int32_t*>(w + i), k * 4, 0, -1);
    qub_relock(c.p, 0);
  }
}

// Where a CORE key's register is: a module's (soft-processor memory or
// module registers), a processor module's debug space, the IOC's debug
// registers (port 9) or a processor module's core.
enum class CoreKind { ModuleSoft, Module, PmDebug, IocDebug, PmCore };

struct CoreTarget {
  CoreKind kind;
  int node; // module side or processor module
  uint32_t addr;
};

CoreTarget coreTarget(const KeyCall& c, int32_t a, bool set) {
  if (modulePath(c)) {
    const bool soft = isIOMx(c.p, c.side()) > 0;
    if (c.port() % 10 <= 4) a |= soft ? 0x70000 : 0x130000;
    return {soft ? CoreKind::ModuleSoft : CoreKind::Module, c.side(), uint32_t(a)};
  }
  if (c.dmac == -c.port() && c.port() % 10 == 8) return {CoreKind::PmDebug, c.port() / 10, uint32_t(a | 0x300000)};
  if (c.port() == 9) return {CoreKind::IocDebug, 0, uint32_t(a | 0xA0)};
  CoreAddr ca = pmCoreAddr(c, a, set);
  return {CoreKind::PmCore, ca.pm, ca.addr};
}

// Trace of a CORE key access: the target's label and node, and the byte
// count of a write or the status of a processor-module core read.
void traceCore(const KeyCall& c, const CoreTarget& t, bool set, int32_t data) {
  struct Label {
    const char* text;
    bool node;
  };
  static constexpr Label kLabels[] = {
      {"IOM=", true}, {"IOM=", true}, {"CDBG pm=", true}, {"CDBG", false}, {"PM=", true}};
  const Label& l = kLabels[int(t.kind)];
  char node[16] = "";
  if (l.node) std::snprintf(node, sizeof node, "%d", t.node);
  std::fprintf(stderr, "%sKey CORE=%d %s%s addr=%08x data=%08x", set ? "Set" : "Get", c.port(), l.text, node, t.addr,
               unsigned(data));
  if (set) std::fprintf(stderr, " len=%d\n", c.bytes);
  else if (t.kind == CoreKind::PmCore) std::fprintf(stderr, " stat=%d\n", 4);
  else std::fprintf(stderr, "\n");
}

int setCore(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int32_t word = c.word();
  const CoreTarget t = coreTarget(c, c.key - KEY_CORE, true);
  const int32_t a = int32_t(t.addr);
  if (p->verbose & QUBV_DETAIL) traceCore(c, t, true, word);
  switch (t.kind) {
  case CoreKind::ModuleSoft: qub_jpmemwr(p, t.node, a, word, c.bytes); break;
  case CoreKind::Module: qub_setkey_module(p, t.node, a, word); break;
  case CoreKind::PmDebug: qub_wpb(p, t.node, a, word); break;
  case CoreKind::IocDebug: wrioc(p, a, word, 1); break;
  case CoreKind::PmCore:
    if (c.bytes <= 4) {
      qub_wpb(p, t.node, a, word);
    } else if (qor::core_hosted(p)) {
      const int32_t* w = static_cast<const int32_t*>(c.data);
      for (int i = 0; i < c.bytes / 4; ++i) qub_wpb(p, t.node, a, w[i]);
    } else {
      chunked(c, t.node, t.addr);
    }
    break;
  }
  return 1;
}

int getCore(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const CoreTarget t = coreTarget(c, c.key - KEY_CORE, false);
  const int32_t a = int32_t(t.addr);
  int32_t v = 0;
  switch (t.kind) {
  case CoreKind::ModuleSoft: v = qub_jpmemrd(p, t.node, a, c.bytes); break;
  case CoreKind::Module: v = qub_getkey_module(p, t.node, a); break;
  case CoreKind::PmDebug: v = qub_rpb(p, t.node, a); break;
  case CoreKind::IocDebug: v = rdioc(p, a, 4); break;
  case CoreKind::PmCore: v = qub_rpb(p, t.node, a); break;
  }
  c.putl(v);
  if (p->verbose & QUBV_DETAIL) traceCore(c, t, false, v);
  return t.kind == CoreKind::PmCore ? 4 : 1;
}

int setMcore(KeyCall& c) {
  CoreAddr ca = mcoreAddr(c, c.key - KEY_MCORE);
  if (c.p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "SetKey MCORE=%d PM=%d addr=%08x data=%08x len=%d\n", c.port(), ca.pm, ca.addr,
                 unsigned(c.word()), c.bytes);
  if (c.bytes <= 4) qub_wpb(c.p, ca.pm, int32_t(ca.addr), c.word());
  else chunked(c, ca.pm, ca.addr);
  return 1;
}

} // namespace

int setRegisters(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int key = c.key;
  if (key >= KEY_MCORE) return setMcore(c);
  if (key >= KEY_CORE) return setCore(c);
  if (key == KEY_FLASH) {
    if (c.bytes > 4) {
      qub_uflash(p, c.data, c.bytes, 1);
    } else if (uint32_t(c.word()) == hw::kFlashConfirm) {
      setflash(p, c.port());
    } else {
      std::printf("CAREFUL - this would reboot the FPGA if value was 0x%08x\n", hw::kFlashConfirm);
    }
    return 1;
  }
  if (key >= KEY_APP) {
    std::printf("Key APP not implemented yet\n");
    return 1;
  }
  if (key >= KEY_MOD) {
    int32_t reg = key - KEY_MOD;
    if (isIOMx(p, c.side()) > 0) qub_jpmemwr(p, c.port(), reg, c.word(), 4);
    else qub_setkey_module(p, c.port(), reg, c.word());
    return 1;
  }
  if (key >= KEY_IOC) {
    int r = (key - KEY_IOC) | iocSide(c.port());
    int len = c.bytes < 0 ? 1 : std::min(c.bytes, 4);
    qub_acmd(p, hw::kCmdIocWrite, r, c.word(), len);
    return 1;
  }
  return illegalSet(c);
}

int illegalGet(const KeyCall& c) {
  if (c.p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Illegal key ID=%d on DMAC=%d in getKey() routine\n", c.key, c.dmac);
  return -1;
}

int getRegisters(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int key = c.key;
  const bool dbg = (p->verbose & QUBV_DETAIL) != 0;
  if (key >= KEY_MCORE) {
    CoreAddr ca = mcoreAddr(c, key - KEY_MCORE);
    int32_t v = qub_rpb(p, ca.pm, int32_t(ca.addr));
    c.putl(v);
    if (dbg)
      std::fprintf(stderr, "GetKey MCORE=%d PM=%d addr=%08x data=%08x stat=%d\n", c.port(), ca.pm, ca.addr, unsigned(v),
                   4);
    return 4;
  }
  if (key >= KEY_CORE) return getCore(c);
  if (key == KEY_FLASH) {
    if (c.bytes == 4) {
      // The whole boot PROM into a work buffer of its own; its CRC.
      constexpr int kProm = 0x5000000;
      std::vector<uint32_t> buf;
      try {
        buf.assign(kProm / 4, 0);
      } catch (...) {
        std::printf("Err: no memory for the %d-byte boot PROM image\n", kProm);
        c.putl(-1);
        return 1;
      }
      int n = qub_uflash(p, buf.data(), kProm, -1);
      n = std::clamp(n, 0, kProm);
      c.putl(int32_t(CRC32words(0, buf.data(), size_t(n / 4))));
    } else {
      qub_uflash(p, c.data, c.bytes, -1);
    }
    return 1;
  }
  if (key >= KEY_MOD) {
    int32_t reg = key - KEY_MOD;
    c.putl(isIOMx(p, c.side()) > 0 ? qub_jpmemrd(p, c.port(), reg, 4) : qub_getkey_module(p, c.port(), reg));
    return 1;
  }
  if (key >= KEY_IOC) {
    int r = (key - KEY_IOC) | iocSide(c.port());
    c.putl(qub_acmd(p, hw::kCmdIocRead, r, 0, c.bytes));
    return 1;
  }
  return illegalGet(c);
}

} // namespace qor::card::keys
