// FPGA configuration over JTAG: the card's JTAG engine as the loaders use
// it, and the loaders' internal entries.
#pragma once

#include <cstdint>

#include "device/cardport.h"
#include "qub.h"

namespace qor::boot {

// Card command 20 at one port's select word.
struct Engine {
  QUBSTRUCT* p;
  device::CardPort& c;
  uint32_t jsel;
  int cbs;
  Engine(QUBSTRUCT* h, device::CardPort& port, uint32_t sel, int bitpos) : p(h), c(port), jsel(sel), cbs(bitpos) {}
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // (address, data, jsel | lanes); the answer.
  uint32_t cmd(uint32_t addr, uint32_t data, uint32_t lanes);
  // (address, data, length) as given.
  uint32_t raw(uint32_t addr, uint32_t data, uint32_t len);
  // An instruction value at the chain's bit offset.
  uint32_t ir(uint32_t v) const;
  // One block of n words by the long-data path (USB link, FIFO on card
  // types 7 and 8 when fifo_ok, else staged in card memory).
  bool block(const uint32_t* words, int n, bool fifo_ok);

private:
  bool staged_ = false;
};

int loadvirtex(QUBSTRUCT* p, int port, const uint32_t* image, int bytes);
int loadstratix(QUBSTRUCT* p, int port, const uint8_t* image, int bytes);
int loadagilex(QUBSTRUCT* p, int port, const uint8_t* image, int bytes);

} // namespace qor::boot
