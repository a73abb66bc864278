/*
 * Supplies the 32-bit register access, flag lookups and refusal messages that SONET module set-ups
 * are built from. Flag reads go through cfg, which turns a null configuration into an empty
 * string. The refusals print their text and return -1, so a caller can pass their result straight
 * on.
 */
#include "net/sonet.h"

#include <cstdio>
#include <string>

namespace qor::net::sonet {

namespace {
const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }
} // namespace

void wr(QUBSTRUCT* p, int site, int32_t reg, uint32_t v) { qub_wmodreg(p, site, reg, int32_t(v), 32); }

uint32_t rd(QUBSTRUCT* p, int site, int32_t reg) {
  // The start value makes a read that stores nothing come back as 0.
  int32_t v = 0;
  qub_rmodreg(p, site, reg, &v, 32);
  return uint32_t(v);
}

int clear_config(QUBSTRUCT* p, int site) {
  if (!p) return -1;
  wr(p, site, 0, 0);
  return 0;
}

int enable_word(QUBSTRUCT* p, int site, int on) {
  if (!p) return -1;
  wr(p, site, 1, on ? 1 : 0);
  udelay(100);
  return 0;
}

void clear_both(QUBSTRUCT* p, int site) {
  for (int32_t reg : {1, 0}) {
    wr(p, site, reg, 0);
    udelay(100);
  }
}

void fiber_enable(QUBSTRUCT* p, int site, int on) {
  wr(p, site, 0, on ? 0x88000001u : 0x88000000u);
  udelay(2000);
}

bool has(const QUBSTRUCT* p, const char* name) { return findflag(name, cfg(p)) >= 0; }

int num(const QUBSTRUCT* p, const char* name, int def) { return has(p, name) ? findintflag(name, cfg(p)) : def; }

int refuse(const char* line) {
  std::printf("%s\n", line);
  return -1;
}

int refuse(const char* line1, const char* line2) {
  refuse(line1);
  return refuse(line2);
}

int refuse_raw_oc48() {
  return refuse("\n Error-Raw OC48 Acquire/Playback Rates (320 MB/Sec) Too High For QOR-QUB4T!",
                "For Raw OC48 Acquire/Playback QOR-QUB5 Series Or Higher PCI Card Needed");
}

int tributary(const QUBSTRUCT* p, int kind, int line, int max) {
  const std::string name = "OC" + std::to_string(kind) + "NUM";
  if (!has(p, name.c_str())) {
    std::printf("\n Warning-OC%d Number For Removal Not Specified-Assuming OC%dNUM=0\n", kind, kind);
    return 0;
  }
  const int n = findintflag(name.c_str(), cfg(p));
  // For OC-3 out of OC-12 the maximum is 3, so OC3NUM=3 passes and 4 is refused. A negative max
  // switches off only the upper test; negative numbers are still refused.
  if (n >= 0 && (max < 0 || n <= max)) return n;
  if (max < 0) {
    std::printf("\n Error-OC%d Number For Removal Out Of Range; Valid Values 0 or above\n", kind);
  } else {
    std::printf("\n Error-OC%d Number For Removal Out Of Range For OC%d Input; Valid Values 0 to %d\n", kind, line,
                max);
  }
  return -1;
}

} // namespace qor::net::sonet
