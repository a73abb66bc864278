// sourcequb's packet record: the 64-byte description written before every
// block of data (and every archive chunk) when PACKET (APACKET) is given.
#pragma once

#include <cstdint>

namespace sourcequb {

struct PacketRecord {
  char keys[4];   // 'e' 'f' 'g' NUL
  int32_t cnt;    // transfers since the channels were started
  int32_t elem;   // elements described (atoms)
  int16_t user;   // not filled: 0
  int16_t chan;   // channel number
  uint8_t sid[2]; // not filled: 0
  char rep;       // first character of the output's data order
  uint8_t bpa;    // output bytes per atom
  char mode;      // output format, mode letter
  char type;      // output format, type letter
  int8_t tcm;     // time-code mode of the reference channel
  int8_t tcs;     // status of the last time-code check
  double tco;     // sample offset of the last capture relative to this block
  double tcws;    // whole seconds of the last capture, offset included
  double tcfs;    // fraction of the last capture
  // Bytes 48-63 by packet mode: two doubles (modes 1-3: start time or
  // frequency at 48, step or rate at 56), or four 32-bit ring words.
  union {
    double d[2];
    int32_t l[4];
  } tail;
};
static_assert(sizeof(PacketRecord) == 64, "a packet record is 64 bytes");

} // namespace sourcequb
