// The module command buffer of a handle and the per-port module state
// block: allocation, reading it with the checksum cache word, the
// configuration accessors of the module drivers, and the part wait.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/iomstate.h"
#include "bus/pmbus.h"
#include "hw/classcodes.h"
#include "hw/drvfunc.h"
#include "hw/iom_hw.h"
#include "hw/modfacts.h"

namespace qor::bus {

using namespace qor::hw;

namespace {

// A host block is always kHostBlockWords words; the last one keeps the
// word count it was allocated for (1-255), which every access stays within.
constexpr int kHostBlockWords = kStateMaxWords + 1;

// Substituting port 1 keeps the port - 1 index in bounds, so the caller carries on with the first
// port's block.
int fix_port(int port, const char* fn) {
  if (port == 1 || port == 2) return port;
  std::printf("Illegal port=%d in %s, using port=1.\n", port, fn);
  return 1;
}

} // namespace

// A stored count outside 1 to kStateMaxWords is read as 1, which keeps loops over the block inside
// its allocation.
int state_words(const int32_t* block) {
  if (!block) return 0;
  const int n = block[kHostBlockWords - 1];
  return n >= 1 && n <= kStateMaxWords ? n : 1;
}

// The buffer starts zeroed. After a failed allocation the pointer stays null, so the next call
// tries again.
bool ensure_cmd_buffer(QUBSTRUCT* p) {
  if (!p->iomcmd) p->iomcmd = static_cast<int32_t*>(std::calloc(kCmdBufferWords, sizeof(int32_t)));
  return p->iomcmd != nullptr;
}

// The transfer goes through the handle's shared dataword. Clearing it first makes a read that
// stores nothing return 0, which iom_get_state takes as no cached sum.
uint32_t read_sum(QUBSTRUCT* p, int port) {
  p->dataword = 0;
  io_ctl(p, kDrvRegRead, kRegStateSumBase + 4 * port, &p->dataword, 4);
  return uint32_t(p->dataword);
}

void write_sum(QUBSTRUCT* p, int port, uint32_t word) {
  p->dataword = int32_t(word);
  io_ctl(p, kDrvRegWrite, kRegStateSumBase + 4 * port, &p->dataword, 4);
}

int32_t* alloc_words(QUBSTRUCT* p, int port, int n) {
  // Every host block has room for the largest module block, so a port's
  // block, once allocated, is only ever cleared and reused in place: a
  // pointer a caller holds stays valid until the handle is closed.
  int32_t* b = p->iomstate[port - 1];
  if (b) {
    // The whole block is cleared, not just n words, so nothing of a longer earlier block remains.
    std::memset(b, 0, kHostBlockWords * sizeof(int32_t));
  } else {
    b = static_cast<int32_t*>(std::calloc(kHostBlockWords, sizeof(int32_t)));
    if (!b) return nullptr;
    p->iomstate[port - 1] = b;
  }
  // Word 0 holds the fresh mark and n until iom_get_state copies the module's own first word over
  // it. The count sits at index kStateMaxWords, beyond the largest block's data, so that copy
  // cannot overwrite it.
  b[0] = int32_t(kStateFresh | uint32_t(n));
  b[kHostBlockWords - 1] = n;
  return b;
}

} // namespace qor::bus

using namespace qor::hw;
using namespace qor::bus;

extern "C" {

// A failed allocation is not reported here; code that queues words checks ensure_cmd_buffer again.
int iom_init(QUBSTRUCT* p) {
  p->iomcmdn = 0;
  ensure_cmd_buffer(p);
  return 0;
}

int32_t* iom_alloc_state(QUBSTRUCT* p, int port, int size) {
  if (port != 1 && port != 2) {
    std::printf("Illegal port=%d in iom_alloc_state\n", port);
    return nullptr;
  }
  if (size > kStateTruncWarn) std::printf("IOM state size=%d > max, trunc to %d\n", size, kStateMaxBytes);
  // Bytes round up to whole words: 5 bytes take 2 words, and zero or a negative size takes 1.
  // Large sizes are caught before the addition, so size + 3 cannot overflow.
  int n = size > kStateMaxBytes - 1 ? kStateMaxWords : size <= 0 ? 1 : (size + 3) / 4;
  if (n > kStateMaxWords) n = kStateMaxWords;
  return alloc_words(p, port, n);
}

// Returns the host copy of the port's state block, reading the module again only when the cached
// sum differs from the copy's word 0. The pointer belongs to the handle. Null means no usable
// block or no memory.
int32_t* iom_get_state(QUBSTRUCT* p, int port) {
  port = fix_port(port, "iom_get_state");
  int32_t* b = p->iomstate[port - 1];
  if (!b) {
    const uint32_t w0 = uint32_t(qub_jpmemrd(p, port, int32_t(kIomState), 4));
    const int n = int(w0 & 0xFF);
    // The low byte of the module's first word is the block length in words; 0 and kStateMaxWords
    // both count as no block.
    if (n == 0 || n == kStateMaxWords) return nullptr;
    b = alloc_words(p, port, n);
    if (!b) return nullptr;
  }
  ensure_cmd_buffer(p);
  uint32_t w = read_sum(p, port);
  // A zero cache word means no sum is held, so the module's own first word is compared instead.
  if (w == 0) w = uint32_t(qub_jpmemrd(p, port, int32_t(kIomState), 4));
  if (w == uint32_t(b[0])) return b;
  // The module holds a block of another length: it replaces the host's.
  const int m = int(w & 0xFF);
  if (m != 0 && m != kStateMaxWords && m != state_words(b)) {
    b = alloc_words(p, port, m);
    if (!b) return nullptr;
  }
  const int n = state_words(b);
  // Word 0 is refreshed with the rest, which is what lets a later call match and return early.
  for (int i = 0; i < n; ++i) b[i] = qub_jpmemrd(p, port, int32_t(kIomState + 4u * uint32_t(i)), 4);
  return b;
}

// Tests for presence alone, whatever the flag's value; iom_getcfgb instead needs a nonzero value.
// A null config is searched as an empty one.
int iom_getcfgx(QUBSTRUCT* p, int, const char* name) { return findflag(name, p->config ? p->config : "") >= 0 ? 1 : 0; }

int iom_getcfgb(QUBSTRUCT* p, int, const char* name) {
  return findintflagdef(name, p->config ? p->config : "", 0) != 0 ? 1 : 0;
}

// RATE, GAIN and BITS come from the port's record and ignore def; other names are looked up in the
// configuration. Any port but 2 uses the first record.
int iom_getcfgl(QUBSTRUCT* p, int port, const char* name, int def) {
  const QUBPORTREC& r = p->mport[port == 2 ? 1 : 0];
  if (name && std::strcmp(name, "RATE") == 0) return r.rate;
  if (name && std::strcmp(name, "GAIN") == 0) return r.gain;
  if (name && std::strcmp(name, "BITS") == 0) return r.bits;
  return findintflagdef(name, p->config ? p->config : "", def);
}

double iom_getcfgd(QUBSTRUCT* p, int port, const char* name, double def) {
  if (name && std::strcmp(name, "RATE") == 0) return double(p->mport[port == 2 ? 1 : 0].rate);
  return finddblflagdef(name, p->config ? p->config : "", def);
}

int iom_getcfgm(QUBSTRUCT* p, int, const char* name, int def, const char* choices) {
  return findmaskflagdef(name, p->config ? p->config : "", choices, def);
}

int iom_getcfg(QUBSTRUCT*, int, const char*) { return 0; }

int pavik_get_clkstat(QUBSTRUCT* p, int port) {
  const int b = qub_jpmemrd(p, port, int32_t(kPavikClkStat), 1) & 0xFF;
  return b >= kPavikClkLo && b <= kPavikClkHi ? 2 : 0;
}

// For modules with byte keys, OPTS and GAIN are single bytes of the state block, widened to an
// int32_t in out. Other modules and keys go to iom_getcfg.
int iom_getkey(QUBSTRUCT* p, int port, int key, void* out) {
  const int s = port == 2 ? 1 : 0;
  if (qor::hw::module_state_byte_keys(p->mtype[s], p->mrev[s])) {
    const int32_t* b = iom_get_state(p, port);
    const int bytes = b ? state_words(b) * 4 : 0;
    // The byte is sign-extended, so 0xF0 reads as -16.
    auto byte_at = [&](int at) { return int32_t(int8_t(reinterpret_cast<const uint8_t*>(b)[at])); };
    if (key == KEY_OPTS || key == KEY_GAIN) {
      const int at = key == KEY_OPTS ? kPavikOptsByte : kPavikGainByte;
      // A missing block has 0 bytes, so this test also keeps byte_at from using a null pointer.
      if (at >= bytes) return iom_getcfg(p, port, qub_key2name(p, key));
      const int32_t v = byte_at(at);
      if (out) std::memcpy(out, &v, sizeof v);
      return 4;
    }
    if (key == kPavikClkKey) {
      const int32_t v = pavik_get_clkstat(p, port);
      if (out) std::memcpy(out, &v, sizeof v);
      return iom_getcfg(p, port, qub_key2name(p, key));
    }
  }
  return iom_getcfg(p, port, qub_key2name(p, key));
}

// Returns 0 once the part is idle and 1 on timeout. The limit is a number of reads, so the time it
// allows depends on how fast the reads are.
int iom_prt_wait(QUBSTRUCT* p, int port, int part) {
  const int32_t ctl = int32_t(uint32_t(part) * kPartStride + kPartCtl);
  for (int i = 0; i < kPartWaitReads; ++i)
    if (!(uint32_t(qub_jpmemrd(p, port, ctl, 4)) & kPartBusy)) return 0;
  std::printf("iom_prt_wait timeout\n");
  return 1;
}

int iom_prt_rd(QUBSTRUCT*, int, int) { return 0; }

} // extern "C"
