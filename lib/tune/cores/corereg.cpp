#include "tune/cores/corereg.h"

#include <algorithm>
#include <cstdio>

#include "bus/ioc.h"
#include "bus/modclass.h"
#include "device/cardport.h"
#include "device/coreregs.h"
#include "hw/blocks.h"
#include "tune/cores/cores.h"

namespace qor::tune {
namespace {

// Words a multi-word core write sends per node message.
constexpr int kChunkWords = 64;

struct CoreAddr {
  int pm = 0;
  uint32_t addr = 0;
};

CoreAddr mcoreAddr(const CoreAccess& c) {
  const QUBSTRUCT* p = c.p;
  const int port = c.port();
  CoreAddr r;
  r.pm = (port - 1) / 32 + 1;
  int b = ((port - 1) % 32) / 2;
  if (port <= 32 && p->pmsel != 3) r.pm = p->pmsel;
  const bool odd = port & 1;
  uint32_t base = r.pm == 99 ? (odd ? 0x10000000u : 0x20000000u) : (odd ? 0x40000000u : 0x80000000u);
  r.addr = uint32_t(c.reg) + uint32_t(b) * 0x10000u + base;
  return r;
}

bool modulePath(const CoreAccess& c) {
  return c.dmac == 1 || c.dmac == 2 || c.port() > 49 || int8_t(c.p->pmsel) < 0 || c.p->ptype == hw::PT_MODULE;
}

// Core of a processor module: node and address; set selects the writer's
// bank field (0x490000 for CHAN below 1), else the reader's.
CoreAddr pmCoreAddr(const CoreAccess& c, int32_t a, bool set) {
  const QUBSTRUCT* p = c.p;
  CoreAddr r;
  r.pm = core_pm_node(p, c.port());
  uint32_t addr = uint32_t(a) + core_addr(core_slot(c.port()));
  const int mcs = mcs_value(p);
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
void chunked(const CoreAccess& c, int pm, uint32_t addr) {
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

CoreTarget coreTarget(const CoreAccess& c, bool set) {
  int32_t a = c.reg;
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
void traceCore(const CoreAccess& c, const CoreTarget& t, bool set, int32_t data) {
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

// One access of the core port set-up to the word *value: the channel
// resolved as the key dispatch resolves it, then the access under the card
// lock; -1 (and *value untouched) when the channel does not resolve.
int locked(int (*access)(const CoreAccess&), QUBSTRUCT* p, int dmac, int32_t reg, int32_t* value) {
  CoreAccess a;
  a.p = p;
  a.dmac = dmac;
  a.reg = reg;
  a.data = value;
  a.bytes = 4;
  if (dmac > QUB_MAXDMAC || resolve_dmac(p, dmac, a.t) < 0) return -1;
  CardLock lock(p);
  return access(a);
}

} // namespace

int set_core(const CoreAccess& c) {
  QUBSTRUCT* p = c.p;
  const int32_t word = c.word();
  const CoreTarget t = coreTarget(c, true);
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

int get_core(const CoreAccess& c) {
  QUBSTRUCT* p = c.p;
  const CoreTarget t = coreTarget(c, false);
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

int set_mcore(const CoreAccess& c) {
  CoreAddr ca = mcoreAddr(c);
  if (c.p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "SetKey MCORE=%d PM=%d addr=%08x data=%08x len=%d\n", c.port(), ca.pm, ca.addr,
                 unsigned(c.word()), c.bytes);
  if (c.bytes <= 4) qub_wpb(c.p, ca.pm, int32_t(ca.addr), c.word());
  else chunked(c, ca.pm, ca.addr);
  return 1;
}

int get_mcore(const CoreAccess& c) {
  CoreAddr ca = mcoreAddr(c);
  int32_t v = qub_rpb(c.p, ca.pm, int32_t(ca.addr));
  c.putl(v);
  if (c.p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "GetKey MCORE=%d PM=%d addr=%08x data=%08x stat=%d\n", c.port(), ca.pm, ca.addr, unsigned(v),
                 4);
  return 4;
}

int write_core(QUBSTRUCT* p, int dmac, int32_t reg, int32_t value) { return locked(set_core, p, dmac, reg, &value); }

int write_mcore(QUBSTRUCT* p, int dmac, int32_t reg, int32_t value) { return locked(set_mcore, p, dmac, reg, &value); }

int32_t read_core(QUBSTRUCT* p, int dmac, int32_t reg) {
  int32_t value = 0;
  locked(get_core, p, dmac, reg, &value);
  return value;
}

int32_t read_mcore(QUBSTRUCT* p, int dmac, int32_t reg) {
  int32_t value = 0;
  locked(get_mcore, p, dmac, reg, &value);
  return value;
}

} // namespace qor::tune
