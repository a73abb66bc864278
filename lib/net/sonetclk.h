// What the two clocked SONET modules (ostvik, pelran) share: two ports with
// their own transceivers and framers behind one Si5326 clock chip, set up,
// enabled, asked for their status keys and dumped alike. Their differences
// are the module's own (the variant below).
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::net::sonetclk {

struct Variant {
  bool pelran;
  const char* upper; // the module's name in the messages: "OSTVIK", "PELRAN"
  const char* title; // "Ostvik", "Pelran"
  // A module register write (the pelran's can be verified).
  void (*write)(QUBSTRUCT* p, int port, int32_t reg, uint32_t value);
  // A clock-chip register write.
  int (*synclk)(QUBSTRUCT* p, int port, int reg, int value);
};

int setup(const Variant& v, QUBSTRUCT* p, int port, int dir, int rate, int gain);
int enable(const Variant& v, QUBSTRUCT* p, int port, int on);
int32_t getkey(const Variant& v, QUBSTRUCT* p, int port, int32_t key);
int dump(const Variant& v, QUBSTRUCT* p);
// The clock-chip write: the register number, then its value | 0x4000, to
// the shared clock port, 0.5 ms apart.
int synclk(const Variant& v, QUBSTRUCT* p, int reg, int value);

} // namespace qor::net::sonetclk
