// Part commands of card type 9 through the IOC byte port (eight bytes to
// the part window, then the status and the returned data), and the FPGA
// mailbox built on part 1.
#include <cstdint>
#include <cstdio>

#include "bus/ioc.h"
#include "bus/qub9.h"
#include "hw/bridge.h"
#include "hw/iocport.h"

namespace hw = qor::hw;

namespace {

// Drives parts through a byte port on which each access is a select write followed by one data
// byte. part_qub9 does the whole exchange: data and command out, status in, then the returned word
// for reads. qub9_wr and qub9_rd build on it and route sub-parts through part 0. The mailbox in
// turn uses them on part 1, where a register is selected by one part command and accessed by the
// next, so each mbx_select must come directly before its read or write.
void select(QUBSTRUCT* p, uint32_t a) { qor::bus::port_write(p, hw::kIocSelect | a); }

bool detail(const QUBSTRUCT* p) { return (p->verbose & QUBV_DETAIL) != 0; }

// A mailbox register of part 1: select it, then read or write its data.
void mbx_select(QUBSTRUCT* p, int reg) { qub9_wr(p, hw::kMbxPart, hw::kPartWrite, hw::kMbxSelect, reg); }
uint32_t mbx_read(QUBSTRUCT* p) {
  int32_t v = 0;
  qub9_rd(p, hw::kMbxPart, hw::kPartRead, hw::kMbxData, &v);
  return uint32_t(v);
}
void mbx_write(QUBSTRUCT* p, uint32_t v) { qub9_wr(p, hw::kMbxPart, hw::kPartWrite, hw::kMbxData, int32_t(v)); }

} // namespace

namespace qor::bus {

int mailbox(QUBSTRUCT* p, int client, int command, std::span<uint32_t> keep, uint32_t* last) {
  const char* cfg = p->config ? p->config : "";
  mbx_select(p, hw::kMbxSpace);
  const int32_t space = int32_t(mbx_read(p));
  const bool noarg = command == 16 || command == 18 || command == 19;
  // Client 2 with command 5 gives 0x02001005: the client in bits 24 to 27, bit 12 for the one
  // argument word, and the command at the bottom. The command is not masked, so it has to stay
  // below bit 12.
  uint32_t header = uint32_t(client & 0xF) << 24 | uint32_t(command);
  if (!noarg) header |= 1u << 12;
  // A command with an argument needs two free words, so a space of 1 is too little for it.
  if (space == 0 || (!noarg && space == 1)) std::printf("MBX Command full, resetting\n");
  if (noarg) {
    // The last word of a command goes to kMbxCmdGo: the header when it stands alone, otherwise the
    // argument after the header has gone to kMbxCmdArg.
    mbx_select(p, hw::kMbxCmdGo);
    mbx_write(p, header);
  } else {
    uint32_t arg = 0;
    if (command == hw::kMbxTemperature) {
      const uint32_t tsd = uint32_t(findintflagdef("AGXTMP_TSD", cfg, 1));
      const uint32_t msk = uint32_t(findintflagdef("AGXTMP_MSK", cfg, 1));
      // Two 12-bit fields, at bit 16 and bit 0; the defaults give 0x00010001.
      arg = (tsd << 16 & 0x0FFF0000u) | (msk & 0xFFFu);
    }
    mbx_select(p, hw::kMbxCmdArg);
    mbx_write(p, header);
    mbx_select(p, hw::kMbxCmdGo);
    mbx_write(p, arg);
  }
  mbx_select(p, hw::kMbxRespCount);
  // The word count sits in bits 2 to 11, so a register value of 0x0C means 3 words.
  const int n = int((mbx_read(p) >> 2) & 0x3FF);
  mbx_select(p, hw::kMbxResp);
  uint32_t w = 0;
  // The whole response is drained so that none of it is left for the next
  // command; only what fits is kept.
  for (int i = 0; i < n; ++i) {
    w = mbx_read(p);
    if (size_t(i) < keep.size()) keep[size_t(i)] = w;
  }
  if (last) *last = w;
  return n;
}

} // namespace qor::bus

extern "C" {

int32_t part_qub9(QUBSTRUCT* p, int part, int func, int32_t address, int32_t data, int32_t* status) {
  // Part 1, function 2, address 0x10 packs to 0x12000010. Address bits above the low 24 are
  // dropped.
  const uint32_t cmd = uint32_t(part) << 28 | (uint32_t(func) & 0xFu) << 24 | (uint32_t(address) & 0xFFFFFFu);
  for (int i = 0; i < hw::kIocPartBytes; ++i) {
    // Bytes 0 to 3 carry the data and the following ones the command, each low byte first, so the
    // data is in place before the command is complete.
    const uint32_t b = ((i < 4 ? uint32_t(data) : cmd) >> (8 * (i % 4))) & 0xFFu;
    select(p, hw::kIocPartData + uint32_t(i));
    qor::bus::port_write(p, b);
    if (detail(p)) std::fprintf(stderr, i < 4 ? "CMDDAT: %d, 0x%02x\n" : "CMDADR: %d, 0x%02x\n", i, b);
  }
  uint32_t st = 0;
  for (int i = 0; i < 4; ++i) {
    // The status is read back at the same offsets the data was written to, with a delay between
    // each select and its read.
    select(p, hw::kIocPartData + uint32_t(i));
    udelay(hw::kPartPollUs);
    st |= (qor::bus::port_read(p) & 0xFFu) << (8 * i);
  }
  if (detail(p)) std::fprintf(stderr, "CMDSTAT = 0x%x\n", st);
  if (status) *status = int32_t(st);
  // Functions other than the two reads have no data to fetch and return the status as their
  // result.
  if (func != hw::kPartRead && func != hw::kPartReadX) return int32_t(st);
  uint32_t d = 0;
  for (int j = 0; j < 4; ++j) {
    select(p, hw::kIocPartCmd + uint32_t(j));
    udelay(hw::kPartPollUs);
    d |= (qor::bus::port_read(p) & 0xFFu) << (8 * j);
  }
  if (detail(p)) std::fprintf(stderr, "CMDDAT = 0x%x\n", d);
  return int32_t(d);
}

int qub9_wr(QUBSTRUCT* p, int part, int func, int32_t address, int32_t data) {
  int32_t st = 0;
  if (part & hw::kPartSub) {
    // For a sub-part, its number and the function travel inside the address of a plain write to
    // part 0.
    const uint32_t a =
        uint32_t(address) | uint32_t(func) << hw::kPartFuncShift | uint32_t(part & 0xFF) << hw::kPartSubShift;
    part_qub9(p, 0, hw::kPartWrite, int32_t(a), data, &st);
  } else {
    part_qub9(p, part, func, address, data, &st);
  }
  return 0;
}

int qub9_rd(QUBSTRUCT* p, int part, int func, int32_t address, int32_t* out) {
  int32_t st = 0, v;
  if (part & hw::kPartSub) {
    const uint32_t a =
        uint32_t(address) | uint32_t(func) << hw::kPartFuncShift | (uint32_t(part) << hw::kPartSubShift & 0x0FF00000u);
    // Every sub-part read uses kPartReadX on part 0; the caller's own function is carried in the
    // address.
    v = part_qub9(p, 0, hw::kPartReadX, int32_t(a), 0, &st);
    if (p->verbose == 3)
      std::fprintf(stderr, "qub9_rd: part=0x%x, func=0x%x, adr=0x%x,data=0x%x\n", unsigned(part), unsigned(func),
                   unsigned(a), unsigned(v));
    // For this one sub-part and function, a second read with kPartHighRead set supplies the value
    // and replaces the first.
    if (func == hw::kPartReadX && part == (hw::kPartSub | 1))
      v = part_qub9(p, 0, hw::kPartReadX, int32_t(uint32_t(address) | hw::kPartHighRead), 0, &st);
  } else {
    v = part_qub9(p, part, func, address, 0, &st);
  }
  if (out) *out = v;
  return 0;
}

int32_t qub9_getmbx(QUBSTRUCT* p, int, int client, int command) {
  uint32_t keep[hw::kMbxKeep] = {};
  uint32_t last = 0;
  // The result is the last word drained, even when the response is longer than keep. A last word
  // of 0xFFFFFFFF looks the same as no response.
  if (qor::bus::mailbox(p, client, command, keep, &last) <= 0) return -1;
  return int32_t(last);
}

} // extern "C"

namespace qor::bus {

int part_write9(QUBSTRUCT* p, int reg, int32_t value) {
  return qub9_wr(p, hw::kPartDma, hw::kPartWrite, reg, value);
}

} // namespace qor::bus
