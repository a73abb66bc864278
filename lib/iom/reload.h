// One module firmware reload as the module families' reload operations see
// it (iom/driver.h): the configured and detected modules of both sites, the
// loads and enables of the pass, what the series-5 finish and the end pause
// collect.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::iom {

struct Reload {
  static constexpr int kBoth = 3; // load and enable target of both sites

  QUBSTRUCT* p;
  int code[2] = {0, 0}, rev[2] = {0, 0};   // configured
  int dcode[2] = {0, 0}, drev[2] = {0, 0}; // detected
  uint32_t crc[2] = {0, 0};                // loaded-image CRCs at entry
  int result = 0;
  int pause = 0;          // seconds of link discovery at the end (the longest asked)
  uint32_t t6 = 0;        // type-6 module control bits
  bool both_held = false; // site 1's pass loads both sites
  bool load_failed = false;
  int ioc = 0; // the IOC's answer whether it serves the pass's port

  const char* cfg() const { return p->config ? p->config : ""; }
  char soc(int site) const;
  bool qdrx_bit(int site) const { return (p->qdrx >> (site - 1)) & 1; }

  // A firmware load to a target (1, 2 or kBoth): the loader's result; a
  // failed load marks the pass.
  int load(const char* name, uint32_t kind, int target);
  int image(const char* name, int target);
  int code_load(int target);
  void enable(int target, int on);
};

} // namespace qor::iom
