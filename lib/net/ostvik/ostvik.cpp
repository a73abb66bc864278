// The ostvik SONET module (SONET revision 6): two ports behind one Si5326,
// written directly (net/sonetclk.h holds what it shares with the pelran).
#include "net/ostvik/ostvik.h"

#include "net/sonet.h"
#include "net/sonetclk.h"

namespace {

void write(QUBSTRUCT* p, int port, int32_t reg, uint32_t value) { qor::net::sonet::wr(p, port, reg, value); }

const qor::net::sonetclk::Variant kOstvik = {
    .pelran = false, .upper = "OSTVIK", .title = "Ostvik", .write = &write, .synclk = &ostvik_synclk_cfg};

} // namespace

extern "C" {

int ostvik_synclk_cfg(QUBSTRUCT* p, int, int reg, int value) {
  if (!p) return -1;
  return qor::net::sonetclk::synclk(kOstvik, p, reg, value);
}

int qub_setup_ostvik(QUBSTRUCT* p, int site, int dir, int rate, int gain) {
  return qor::net::sonetclk::setup(kOstvik, p, site, dir, rate, gain);
}

int qub_enable_ostvik(QUBSTRUCT* p, int site, int on) { return qor::net::sonetclk::enable(kOstvik, p, site, on); }

int32_t qub_ostvik_getkey(QUBSTRUCT* p, int side, int32_t key) {
  return qor::net::sonetclk::getkey(kOstvik, p, side, key);
}

int qub_ostvik_dump(QUBSTRUCT* p, int, int) { return qor::net::sonetclk::dump(kOstvik, p); }

} // extern "C"
