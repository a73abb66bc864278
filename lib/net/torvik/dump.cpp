// The 10 GbE VITA-49 module's key access and register dump.
#include <cstdint>
#include <cstdio>

#include "bus/modreg.h"
#include "net/torvik/regs.h"
#include "net/torvik/torvik.h"

using namespace qor::net::torvik;

namespace {

// Unsigned, so that shifting a value with its top bit set brings in zeros.
uint32_t rd(QUBSTRUCT* p, int port, int32_t reg) { return uint32_t(qor::bus::rmodreg_value(p, port, reg, 32)); }

// The register of each key 0-19.
constexpr int32_t kKeyRegs[] = {2, 3, 4, 14, 5, 6, 11, 17, 18, 0xE0C06, 0xE0C07, 30, 38, 29, 32, 34, 33, 35, 36, 37};

// The label is also the printf format for the value, so each needs exactly one %08x. Register 11
// is the exception: its label has no conversion and the dump prints its value separately.
struct Row {
  int32_t reg;
  const char* label;
};
constexpr Row kRows[][2] = {
    {{1, "\tGlobal Config Register          = %08x"}, {2, "\tGlobal Status Register          = %08x"}},
    {{3, "\tInternal Error Register Zero    = %08x"}, {4, "\tInternal Error Register One     = %08x"}},
    {{14, "\tInternal Error Register Two     = %08x"}, {5, "\tOperational Err Register Zero   = %08x"}},
    {{6, "\tOperational Error Register One  = %08x"}, {7, "\tPacket Size Config Register     = %08x"}},
    {{11, "\tFPGA Build Number               = "}, {12, "\tDebug Config Register           = %08x"}},
    {{13, "\tDebug Status Register           = %08x"}, {56, "\tXmt MCast Address Mod Mask      = %08x"}},
    {{15, "\tRcv IP Gap Measurement Config   = %08x"}, {17, "\tTransmit Path, Packet Count     = %08x"}},
    {{16, "\tTransmit Path A, PDU Rcvd Cnt   = %08x"}, {18, "\tReceive Path, Packet Count      = %08x"}},
    {{22, "\tTransmit Path B, PDU Rcvd Cnt   = %08x"}, {21, "\tRcv Path, Discards, Bufs Full   = %08x"}},
    {{20, "\tReceive Path A, PDU Xmt Count   = %08x"}, {19, "\tReceive Path, Errored Packets   = %08x"}},
    {{23, "\tReceive Path B, PDU Xmt Count   = %08x"}, {24, "\tRcv Class. IGMP Pckts Received  = %08x"}},
    {{25, "\tRcv Class. Non-IP Pckt Discrd   = %08x"}, {26, "\tIP, Non-UDP / Non-IGMP Discards = %08x"}},
    {{27, "\tRcv Class. ARP Ping Packets     = %08x"}, {28, "\tRcv Class, ICMP Ping Packets    = %08x"}},
    {{29, "\tRcv Class. UDP Out-of-Group     = %08x"}, {30, "\tRcv Class, Discards on Error    = %08x"}},
    {{31, "\tRcv Class. Discards N/Forward   = %08x"}, {32, "\tRcv Class, UDP Filtered         = %08x"}},
    {{33, "\tRcv Reorder Discard Fills       = %08x"}, {34, "\tRcv Reorder, Recovery           = %08x"}},
    {{35, "\tRcv IP Gap Measurement Low      = %08x"}, {36, "\tRcv IP Gap Measurement Med      = %08x"}},
    {{37, "\tRcv IP Gap Measurement High     = %08x"}, {38, "\tRcv Length Errors               = %08x"}},
};
constexpr const char* kGroupNames[] = {"Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven"};

// The internal and operational error registers, which the dump stars when they are nonzero.
bool marked(int32_t reg) { return reg == 3 || reg == 4 || reg == 14 || reg == 5 || reg == 6; }

} // namespace

extern "C" {

// Keys 0-19 go through the table and 20-35 straight to the multicast group registers, control and
// address alternating: key 23 reads kGroupCtl + 3, the address of group One. Key 50 prints a
// captured packet and returns 0, as does an unsupported key, so a 0 alone doesn't tell a caller
// which case it met.
uint32_t qub_getkey_tgvita(QUBSTRUCT* p, int port, int key) {
  constexpr int kCaptureKey = 50, kPolls = 100, kPollUs = 250000;
  if (key >= 0 && key < int(sizeof kKeyRegs / sizeof kKeyRegs[0])) return rd(p, port, kKeyRegs[key]);
  if (key >= 20 && key <= 35) return rd(p, port, kGroupCtl + (key - 20));
  if (key == kCaptureKey) {
    // The control word is cleared before the capture is requested, so a nonzero value read
    // afterwards can't be left over from an earlier one.
    qub_wmodreg(p, port, kCapture, 0, 32);
    qub_wmodreg(p, port, kDbgCfg, 16, 32);
    uint32_t c = rd(p, port, kCapture);
    // One read comes before the loop and at most 99 follow, 0.25 s apart, so a call can block for
    // about 25 s. The count on stderr shows progress.
    for (int n = 1; c == 0 && n < kPolls; ++n) {
      std::fprintf(stderr, "%d", n);
      udelay(kPollUs);
      c = rd(p, port, kCapture);
    }
    // A capture counts only with bit 22 set and a nonzero low byte: 0x00400040 passes, 0x00400000
    // fails. A poll that ran out leaves c at 0 and fails here too.
    if ((c & (1u << 22)) && (c & 0xFF)) {
      std::printf("\nExtracted Packet Data (first 64 bytes): ");
      // Two rows of eight 32-bit words make up the 64 bytes.
      for (int row = 0; row < 2; ++row) {
        std::printf("\n\t%08x  ", rd(p, port, kCaptured + 8 * row));
        for (int i = 1; i < 7; ++i) std::printf("%08x  ", rd(p, port, kCaptured + 8 * row + i));
        std::printf("%08x", rd(p, port, kCaptured + 8 * row + 7));
      }
    } else {
      std::printf("\n >>> Packet Extraction Failed (empty or invalid control word) <<< ");
    }
    std::printf("\n");
    return 0;
  }
  std::printf("\n >>> Unsupported key value supplied <<<\n");
  return 0;
}

int qub_setkey_tgvita(QUBSTRUCT* p, int port, int key) {
  constexpr int kFirstWriteKey = 7167;
  // The key only selects whether to write: anything above 7167 writes the same 1, and lower keys
  // are accepted without effect.
  if (key > kFirstWriteKey) qub_wmodreg(p, port, kKeyWrite, 1, 32);
  return 0;
}

int qub_torvik_dump(QUBSTRUCT* p, int port, int) {
  const char* cfg = p->config;
  // With TGVDBG in the config, the call makes one register access instead of the dump. WRAMODDUMP
  // defaults to -1 so that register 0 can still be written; without it, RDAMODDUMP is read.
  if (cfg != nullptr && findflagp("TGVDBG", cfg) >= 0) {
    const int wa = findintflagdef("WRAMODDUMP", cfg, -1);
    if (wa >= 0) {
      qub_wmodreg(p, port, wa, findintflagdef("WRDMODDUMP", cfg, 0), 32);
    } else {
      std::printf("Read Value = %08x\n", rd(p, port, findintflagdef("RDAMODDUMP", cfg, 0)));
    }
    return 0;
  }
  std::printf("\n\twendrik_vita FPGA Register Dump:\n");
  // Sampled before the dump writes anything. The dump borrows the debug config register only if it
  // was zero; a setting already in place is left alone, and then no temperature is printed.
  const bool dbg_was_zero = rd(p, port, kDbgCfg) == 0;
  for (const auto& row : kRows) {
    for (int c = 0; c < 2; ++c) {
      const Row& r = row[c];
      // The debug status is read with 0x30000 in the config register, which then drops to 0x10000
      // and stays there for the temperature read below.
      if (r.reg == kDbgStat && dbg_was_zero) qub_wmodreg(p, port, kDbgCfg, 0x30000, 32);
      const uint32_t v = rd(p, port, r.reg);
      if (r.reg == kDbgStat && dbg_was_zero) qub_wmodreg(p, port, kDbgCfg, 0x10000, 32);
      // Only the low byte is shown, in decimal and hex: 0x1A prints as 26 / 1ah.
      if (r.reg == 11) std::printf("%s%02d / %02xh", r.label, int(v & 0xFF), v & 0xFF);
      else std::printf(r.label, v);
      if (marked(r.reg) && v != 0) std::printf(" *");
      // Each row ends its line; register 6 stands on a line of its own.
      if (c == 1 || r.reg == 6) std::printf("\n");
    }
  }
  // Each group has two registers, control then address: group Three is at kGroupCtl + 6 and + 7. A
  // zero control word skips the group.
  for (int k = 0; k < 8; ++k) {
    const uint32_t c = rd(p, port, kGroupCtl + 2 * k);
    if (c == 0) continue;
    std::printf("\tIGMP Group %s Control word    = %08x", kGroupNames[k], c);
    std::printf("\t\tIGMP Group %s Address       = %08x\n", kGroupNames[k], rd(p, port, kGroupCtl + 2 * k + 1));
  }
  if (dbg_was_zero) {
    // Bits 16-23 hold the temperature offset by 128: a byte of 0xA8 is 168, so 40 deg C. The
    // config register goes back to zero only after this read.
    const int temp = int((rd(p, port, kDbgStat) >> 16) & 0xFF) - 128;
    std::printf("\t-- Measured wendrik_vita FPGA Die Temperature = %d deg C --\n", temp);
    qub_wmodreg(p, port, kDbgCfg, 0, 32);
  }
  return 0;
}

} // extern "C"
