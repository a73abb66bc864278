// Tuner port addresses: which processor module, chip, chip channel, link
// port and chip register address a tuner port maps to. Every lookup stays
// inside the table it reads; an index outside it is refused (-1), except for
// the register address, which reports the index and uses entry 1.
#include <cstdint>
#include <cstdio>

#include "datapath/dmaaddr.h"
#include "hw/tuner_hw.h"
#include "tune/tuners/tuners.h"

namespace hw = qor::hw;
using qor::datapath::kTabAddr;
using qor::datapath::kTabChan;
using qor::datapath::kTabChip;
using qor::datapath::kTabLink;

namespace {

// Entry `index` of a named table: the value, or -1 with a message.
int32_t named_entry(const char* name, int index) {
  int size = 0;
  const int32_t* t = qor::datapath::named_table(name, &size);
  if (t == nullptr || index < 0 || index >= size) {
    std::printf("Err: tuner table %s has no entry %d (%d entries)\n", name, index, size);
    return -1;
  }
  return t[index];
}

// Entry `index` of the handle's tuner table `which`, or -1 (reported).
int32_t handle_entry(const QUBSTRUCT* p, int which, int index) {
  int32_t v = 0;
  return qor::datapath::tuner_entry(p, which, index, &v) > 0 ? v : -1;
}

bool is_cores(const QUBSTRUCT* p) { return p->tkind == hw::kTunerCores; }

} // namespace

extern "C" {

int port2pmi(QUBSTRUCT* p, int* port) {
  if (p == nullptr || port == nullptr) return -1;
  const int n = *port;
  const int sel = p->pmsel;
  if (n > 100) {
    if (n < 120) return sel;
    if (n < 130) return 2;
    if (n < 140) return 3;
    return 4;
  }
  if (sel == 3) {
    const int half = p->ntuners / 2;
    if (n > 32) {
      *port = n - 32;
      return 2;
    }
    if (n <= half) return 1;
    *port = n - half;
    return 2;
  }
  if (sel == 2 && n > 32) *port = n - 32;
  return sel;
}

int port2chan(QUBSTRUCT* p, int port) {
  if (p == nullptr) return -1;
  if (is_cores(p)) return (port - 1) / 2;
  if (port > 100) return 0;
  return handle_entry(p, kTabChan, port);
}

int port2chip(QUBSTRUCT* p, int port) {
  if (p == nullptr) return -1;
  if (port > 100) return (port - 100) % 10 + (p->tkind == hw::kTunerChips4016 ? 8 : 0);
  if (is_cores(p)) {
    if (port == 0) return 0;
    return (p->tcores34 == 0 ? 2 : 4) - (port & 1);
  }
  return handle_entry(p, kTabChip, port);
}

int chip2tadr(QUBSTRUCT* p, int chip, int pm) {
  if (p == nullptr) return -1;
  if (pm <= 0) pm = p->pmsel;
  const char* name = nullptr;
  int last = 0;
  if (is_cores(p) && pm <= 0) {
    if (p->tcores34 != 0) {
      name = "coretadrtbl";
      last = 4;
    } else {
      name = "qub5tadrtbl";
      last = 3;
    }
  } else if (is_cores(p)) {
    name = "pm5tadrtbl";
    last = 8;
  } else {
    last = 16;
  }
  int size = 0;
  const int32_t* t = name != nullptr ? qor::datapath::named_table(name, &size) : p->ttab[kTabAddr];
  if (name == nullptr) size = qor::datapath::tuner_table_size(t);
  if (t == nullptr || size < 2) {
    std::printf("Err: chip2tadr has no address table on dev=%d pm=%d.\n", p->devno, pm);
    return -1;
  }
  if (chip < 0 || chip > last || chip >= size) {
    std::printf("Err: chip2tadr index=%d out of range on dev=%d pm=%d.\n", chip, p->devno, pm);
    chip = 1;
  }
  int32_t a = t[chip];
  if (name == nullptr && p->isY5 && pm > 0) a |= int32_t(getJTAGsel(p, pm + 10));
  return a;
}

int chip2link(QUBSTRUCT* p, int chip) {
  if (p == nullptr) return -1;
  if (is_cores(p) && p->pmsel > 0) return named_entry("qublinktbl", chip);
  return handle_entry(p, kTabLink, chip);
}

int port2tadr() { return 0; }

int index2port(QUBSTRUCT* p, int index) {
  if (p == nullptr) return -1;
  if (p->cpc == 4) return index;
  if (p->cpc != 1 && p->cpc != 2) {
    std::printf("Err: index2port with %d channels per chip\n", int(p->cpc));
    return -1;
  }
  return ((index & 1) ? 0 : 1) + ((index - 1) & 0x1E) * (4 / p->cpc) + 1;
}

int chanfor(int index, int ptype) {
  if (ptype == qor::datapath::PT_TUNER) return index;
  if (ptype == qor::datapath::PT_LINK && index > 1) return 2;
  return 0;
}

} // extern "C"
