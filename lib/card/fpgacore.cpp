// The card handle of a core that a plug-in runs on a card: opening the
// device and the core's two DMA channels, moving ring data through them,
// and closing them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "chan/chan.h"
#include "datapath/dmaaddr.h"
#include "device/dmac.h"
#include "device/upcalls.h"
#include "hw/blocks.h"
#include "hw/core_hw.h"

using qor::datapath::PT_CORE;
using qor::datapath::PT_MCORE;
using qor::datapath::PT_TUNER;

namespace qor::card {
namespace {

// DMA functions used here.
constexpr int kFnCont = -2, kFnCancel = -9, kFnOnDemand = -17;
// Host buffers of the two channels.
constexpr int32_t kInBytes = 0x200000, kOutBytes = 0x100000;
// Port set-up of the core channels.
constexpr int kCoreBits = -16, kCoreRate = 100000000, kOutFlags = 0x80;
constexpr int32_t kOutCtl = 0x8803;
// Offsets of a ring descriptor.
constexpr size_t kRingSize = 0, kRingHeld = 4, kRingWrite = 8, kRingRead = 12, kRingData = 72;

// Local copy of a ring descriptor. Once read_ring accepts it, held is 0 to size, and wr and rd are
// offsets from 0 to size - 1, so data + wr and data + rd lie inside the buffer.
struct Ring {
  int32_t size = 0, held = 0, wr = 0, rd = 0;
  char* data = nullptr;
};

// Copies the fields out with memcpy, so the descriptor needs no alignment. A null descriptor is
// refused silently, a bad one with a message; wr or rd equal to size is bad, since a wrapped
// offset is stored as 0.
bool read_ring(const void* desc, Ring& r, const char* what) {
  if (desc == nullptr) return false;
  const char* d = static_cast<const char*>(desc);
  std::memcpy(&r.size, d + kRingSize, 4);
  std::memcpy(&r.held, d + kRingHeld, 4);
  std::memcpy(&r.wr, d + kRingWrite, 4);
  std::memcpy(&r.rd, d + kRingRead, 4);
  std::memcpy(&r.data, d + kRingData, sizeof r.data);
  const bool ok = r.size > 0 && r.data != nullptr && r.held >= 0 && r.held <= r.size && r.wr >= 0 && r.wr < r.size &&
                  r.rd >= 0 && r.rd < r.size;
  if (!ok)
    std::printf("Err: %s ring size=%d held=%d write=%d read=%d data=%p does not fit its buffer\n", what, r.size, r.held,
                r.wr, r.rd, static_cast<void*>(r.data));
  return ok;
}

// Writes back held and both offsets, leaving size and data alone. A change made to those three
// words since read_ring is overwritten.
void write_ring(void* desc, const Ring& r) {
  char* d = static_cast<char*>(desc);
  std::memcpy(d + kRingHeld, &r.held, 4);
  std::memcpy(d + kRingWrite, &r.wr, 4);
  std::memcpy(d + kRingRead, &r.rd, 4);
}

// PM and core digits of a PMxCOREy flag: false when absent or not of that form.
bool port_flag(const char* config, const char* name, int& pm, int& core) {
  char v[QUB_FLAGVAL];
  if (findstrflagn(name, config, v, sizeof v, 0) < 0) return false;
  const std::string_view s(v);
  if (s.size() < 8 || s.substr(0, 2) != "PM" || s.substr(3, 4) != "CORE" || s[2] < '0' || s[2] > '9' || s[7] < '0' ||
      s[7] > '9')
    return false;
  pm = s[2] - '0';
  // Modules 0 to 3 keep their number and 4 to 9 become -1: PM2CORE3 gives 2 and 3, PM4CORE1 gives
  // -1 and 1.
  if (pm >= 4) pm = -1;
  core = s[7] - '0';
  return true;
}

// Hides a flag from a port set-up by changing its first letter in the
// handle's configuration string to 'X': the letter's position (-1 none),
// for unhide.
int hide_flag(QUBSTRUCT* p, const char* name) {
  if (p->config == nullptr) return -1;
  const int end = findflagp(name, p->config);
  // findflagp's result is taken as the offset just past the name, so the name's length comes off:
  // with IPORT at offset 6 it is 11, and 11 - 5 = 6.
  const int at = end - int(std::strlen(name));
  if (end < 0 || at < 0) return -1;
  p->config[at] = 'X';
  return at;
}

void unhide_flag(QUBSTRUCT* p, int at, char letter) {
  if (at >= 0 && p->config != nullptr) p->config[at] = letter;
}

bool channel_ok(const QUBSTRUCT* p, int ch) { return ch > 0 && ch <= dmac_channels(p); }

void unmap(QUBSTRUCT* p, MAPSTRUCT& m, int32_t bytes) {
  // The cleared record makes a second call do nothing, so FPGA_close and release may both unmap
  // the same buffer.
  if (m.vaddr == nullptr) return;
  qub_mapmem(p, &m, bytes, -1);
  m = MAPSTRUCT{};
}

// A handle FPGA_open allocated for the core: its buffers unmapped, closed
// and freed.
void release(ZIDA* core) {
  QUBSTRUCT* p = core->card;
  // Only a handle whose coreback names this core is freed here. The buffers go while the device is
  // still open, and core->card is cleared so that a later close finds nothing.
  if (p == nullptr || p->coreback != core) return;
  unmap(p, p->cimap, kInBytes);
  unmap(p, p->comap, kOutBytes);
  qub_close(p);
  std::free(p);
  core->card = nullptr;
}

} // namespace
} // namespace qor::card

extern "C" {

// Returns 0 or -1. subCore and libCore names get no handle; WIX-CORE gets a handle and its
// signature words; other devices get either bare port numbers (COREIO=0) or two DMA channels with
// mapped buffers. Each failure after the handle exists frees it before returning.
int FPGA_open(ZIDA* core, const char* device) {
  using namespace qor::card;
  if (core == nullptr || device == nullptr) return -1;
  const std::string_view dev(device);
  if (dev.starts_with("subCore")) {
    std::printf("subCore call shouldnt happen\n");
    return 0;
  }
  if (dev.starts_with("libCore")) return 0;
  auto* p = static_cast<QUBSTRUCT*>(std::calloc(1, sizeof(QUBSTRUCT)));
  if (p == nullptr) {
    std::printf("Err opening device=%s\n", device);
    return -1;
  }
  core->card = p;
  p->coreback = core;
  // Freed by hand and not through release, which would skip the handle if qub_open had dropped its
  // coreback.
  if (qub_open(p, device, nullptr, 0) != 1) {
    std::printf("Err opening device=%s\n", device);
    qub_close(p); // a failed open still holds its configuration string
    std::free(p);
    core->card = nullptr;
    return -1;
  }
  // The handle knows its core (qub_open keeps the pointer only for a
  // core-hosted device); it also marks the handle as this core's own.
  p->coreback = core;
  if (dev.starts_with("WIX-CORE")) {
    p->tcsig = uint32_t(FPGA_sysrd(core, qor::hw::kCoreSig));
    if (p->tcsig == qor::hw::kSigTfdd) {
      p->tco = FPGA_sysrd(core, qor::hw::kCoreSig + 4);
      p->tmdw = FPGA_sysrd(core, qor::hw::kCoreSig + 8);
      p->tnres = FPGA_sysrd(core, qor::hw::kCoreSig + 12);
      p->tnps = FPGA_sysrd(core, qor::hw::kCoreSig + 16);
      p->tcfxo = FPGA_sysrd(core, qor::hw::kCoreSig + 20);
    }
    return 0;
  }
  int pmo = -1, coreo = 0, pmi = -1, corei = 0;
  // The flags take the core's view and the channels the card's: IPORT places the output channel
  // that feeds the core, OPORT the input channel that empties it.
  if (!port_flag(p->config, "IPORT", pmo, coreo) || !port_flag(p->config, "OPORT", pmi, corei)) {
    std::printf("Err: device=%s needs IPORT and OPORT of the form PMxCOREy\n", device);
    release(core);
    return -1;
  }
  if (qub_getintflagdef(p, "COREIO", 1) == 0) {
    p->pmindex = int8_t(pmi);
    p->pindex = int8_t(corei);
    // A negative number is a port, not a channel: module 2 core 3 gives -23, core 3 without a
    // module -3. FPGA_process and FPGA_close then skip both directions.
    p->dmaci = p->dmaco = pmi < 0 ? -corei : -(10 * pmi + corei);
    return 0;
  }
  // The port set-up is passed only the core's number, so the module goes into pmindex before each
  // of the two calls.
  p->pmindex = int8_t(pmo);
  const int ihid = hide_flag(p, "IPORT");
  const int dmao = qor::chan::set_up_port(p, PT_CORE, coreo, -1, 1, kCoreBits, kCoreRate, 0.0, 1, 0, kOutFlags);
  unhide_flag(p, ihid, 'I');
  if (dmao <= 0) {
    std::printf("Err opening output channel dmao=%d\n", dmao);
    release(core);
    return -1;
  }
  p->dmaco = dmao;
  qub_setkeyl(p, dmao, KEY_CORE, kOutCtl);
  p->pmindex = int8_t(pmi);
  const int ohid = hide_flag(p, "OPORT");
  const int dmai = qor::chan::set_up_port(p, PT_CORE, corei, -1, -1, kCoreBits, kCoreRate, 0.0, 1, 0, 0);
  unhide_flag(p, ohid, 'O');
  if (dmai <= 0) {
    std::printf("Err opening input channel dmai=%d\n", dmai);
    release(core);
    return -1;
  }
  p->dmaci = dmai;
  qub_setkeyl(p, dmai, KEY_CORE, 0);
  if (qub_mapmem(p, &p->cimap, kInBytes, 1) < 0) {
    std::printf("Err mapping input buffer of 0x%x bytes\n", kInBytes);
    release(core);
    return -1;
  }
  if (qub_mapmem(p, &p->comap, kOutBytes, 1) < 0) {
    std::printf("Err mapping output buffer of 0x%x bytes\n", kOutBytes);
    release(core);
    return -1;
  }
  qub_dmasetup(p, dmai, -1, &p->cimap, -1, 0);
  qub_dmasetup(p, dmao, 1, &p->comap, -1, 0);
  p->pmindex = int8_t(pmi);
  p->pindex = int8_t(corei);
  if (p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "FPGA_open config=%s dmaco=%d:%d:%d dmaci=%d:%d:%d\n", p->config, pmo, coreo, dmao, pmi, corei,
                 dmai);
  return 0;
}

// Sends from the input ring, then fills the output ring, with at most one transfer each. The
// result is that of the last half that ran: the bytes moved, 0, or the transfer's own code; a
// refused ring gives -1.
int FPGA_process(ZIDA* core, void* in, void*, void* out) {
  using namespace qor::card;
  QUBSTRUCT* p = core != nullptr ? core->card : nullptr;
  if (p == nullptr) return 0;
  int stat = 0;
  if (p->dmaco > 0) {
    Ring r;
    if (!channel_ok(p, p->dmaco) || !read_ring(in, r, "input")) return -1;
    if (p->dmac[p->dmaco - 1][qor::hw::ToDo] == 0) qub_dmafunc(p, p->dmaco, kFnOnDemand);
    int n = r.held;
    // One transfer stops at the buffer's end. With size 1000, rd 900 and held 300, n is 100; once
    // sent, rd wraps to 0 and held is 200, left for the next call.
    if (r.rd + n > r.size) n = r.size - r.rd;
    // An empty ring has nothing to send.
    stat = n > 0 ? qub_dmaxfer(p, p->dmaco, r.data + r.rd, n, 0) : 0;
    if (p->verbose & QUBV_DETAIL)
      std::fprintf(stderr, "FPGA dmac=%d bib=%d n=%d len=%d stat=%d\n", p->dmaco, r.held, n, r.size, stat);
    if (stat > 0) {
      stat = std::min(stat, n);
      r.held -= stat;
      r.rd += stat;
      if (r.rd >= r.size) r.rd -= r.size;
      write_ring(in, r);
    }
  }
  if (p->dmaci > 0) {
    Ring r;
    if (!channel_ok(p, p->dmaci) || !read_ring(out, r, "output")) return -1;
    if (p->dmac[p->dmaci - 1][qor::hw::ToDo] == 0) qub_dmafunc(p, p->dmaci, kFnCont);
    // The free room, again cut at the buffer's end: size 1000, held 300 and wr 800 give 700, then
    // 200.
    int n = r.size - r.held;
    if (r.wr + n > r.size) n = r.size - r.wr;
    // A full ring has no room to take anything.
    stat = n > 0 ? qub_dmaxfer(p, p->dmaci, r.data + r.wr, n, 0x1000000) : 0;
    if (p->verbose & QUBV_DETAIL)
      std::fprintf(stderr, "FPGA dmac=%d bob=%d n=%d len=%d stat=%d\n", p->dmaci, r.held, n, r.size, stat);
    if (stat > 0) {
      stat = std::min(stat, n);
      r.held += stat;
      r.wr += stat;
      if (r.wr >= r.size) r.wr -= r.size;
      write_ring(out, r);
    }
  }
  return stat;
}

int FPGA_close(ZIDA* core) {
  using namespace qor::card;
  QUBSTRUCT* p = core != nullptr ? core->card : nullptr;
  if (p == nullptr) return 0;
  const bool in = channel_ok(p, p->dmaci), out = channel_ok(p, p->dmaco);
  // Both channels are cancelled before either buffer is unmapped, so that no DMA is left running
  // on memory given back.
  if (in) qub_dmafunc(p, p->dmaci, kFnCancel);
  if (out) qub_dmafunc(p, p->dmaco, kFnCancel);
  if (in) unmap(p, p->cimap, kInBytes);
  if (out) unmap(p, p->comap, kOutBytes);
  release(core);
  return 0;
}

} // extern "C"
