// The dynamic reconfiguration port (DRP) of a simulated FPGA's transceivers,
// behind USER2 on the FPGA's chain and shifted with card command 20: 16-bit
// attribute words with an address that advances after each write and read,
// and per lane an eye-scan engine that, when started, counts errors for the
// horizontal and vertical offsets set against a set eye and reports status
// 5 when done. Fault: lanes that never complete.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/sim/card.h"

namespace qor::sim {

struct DrpDesc {
  bool family8 = false;       // the family-8 attribute layout and offset coding
  int eye_h = 16, eye_v = 32; // the eye: offsets |h| <= eye_h and |v| <= eye_v count no errors
  uint16_t outside = 40;      // errors counted at an offset outside the eye
  std::set<uint32_t> stuck;   // lanes (address bits 10 and up) whose scans never complete
};

class Drp {
public:
  explicit Drp(const DrpDesc& d) : desc(d) {}
  DrpDesc desc;
  std::map<uint32_t, uint16_t> attrs; // attribute words by address
  int writes = 0, reads = 0, starts = 0;

  // One 32-bit data shift under instruction ir.
  std::optional<uint32_t> shift(uint32_t ir, uint32_t in, uint32_t ir_user);

private:
  uint16_t read(uint32_t a);
  void write(uint32_t a, uint16_t v);
  uint32_t addr_ = 0;
  uint16_t latched_ = 0;
};

// Fits a DRP to the device on a chain code (a device with the given
// instruction length when the chain has none).
std::shared_ptr<Drp> fit_drp(Card& card, uint32_t chain_code, int irlen, const DrpDesc& d);

} // namespace qor::sim
