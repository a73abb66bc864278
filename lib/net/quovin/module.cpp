// The 10 GbE SDDS module: PHY access and PHY firmware, clocks, own address
// and VLAN registers, port enable and the register dump.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bus/modreg.h"
#include "net/access.h"
#include "net/quovin/quovin.h"
#include "net/quovin/regs.h"
#include "net/sdds/header.h"
#include "net/sdds/sdds.h"
#include "net/sdds/words.h"
#include "os/backend.h"

namespace qor::net {
namespace {

using namespace quovin;

void wr(QUBSTRUCT* p, int port, int32_t reg, uint32_t v) { mwr(p, port, reg, v); }
uint32_t rd(QUBSTRUCT* p, int port, int32_t reg) { return mrd(p, port, reg); }
// The second site's revision wins, and the first is used only when the second reads 0.
int rev_of(const QUBSTRUCT* p) { return p->mrev[1] != 0 ? p->mrev[1] : p->mrev[0]; }

// Bits 16 to 20 of a register number: 0x1C300 gives 1 and 0x30026 gives 3.
uint32_t devad(uint32_t reg) { return (reg >> 16) & 0x1F; }

// One PHY write takes two words to the same register, first the PHY address and then the value,
// each with the device number from bit 18 up. Writing 4 to 0x1C302 sends 0x0006C302 and then
// 0x10060004. The waits space the two, so a call takes at least 1 ms.
void mdio(QUBSTRUCT* p, int port, int32_t at, uint32_t reg, uint32_t value) {
  wr(p, port, at, (reg & 0xFFFF) | devad(reg) << 18 | 0x20000);
  udelay(500);
  wr(p, port, at, (value & 0xFFFF) | devad(reg) << 18 | 0x10020000);
  udelay(500);
}

// The PHY clock reset of a port after a fresh PHY clock: 6, 4, 0 to the
// reset register with their waits, inside the configuration 14 ... 0.
void phy_clock_reset(QUBSTRUCT* p, int q) {
  struct Step {
    uint32_t value;
    int wait_us;
  };
  static constexpr Step kSteps[] = {{6, 4000}, {4, 4000}, {0, 4500}};
  wr(p, q, kReset, 0);
  wr(p, q, kReset, 1);
  wr(p, q, kPhyCfg, 14);
  for (const Step& st : kSteps) {
    wr(p, q, kPhyRst, st.value);
    udelay(st.wait_us);
  }
  wr(p, q, kPhyCfg, 0);
}

} // namespace
} // namespace qor::net

using namespace qor::net;
using namespace qor::net::quovin;

extern "C" {

void qub_wAMCCreg(QUBSTRUCT* p, int port, uint32_t reg, uint32_t value) { mdio(p, port, kMdio, reg, value); }

// The port argument is ignored: the write goes through port 1 to the register that reaches both
// PHYs, so the firmware is sent once and not per port.
void qub_dualwAMCCreg(QUBSTRUCT* p, int, uint32_t reg, uint32_t value) { mdio(p, 1, kMdioBoth, reg, value); }

// Sends the address, then the read command, and fetches the answer 1 ms later. The answer is read
// through port 2 for either port, at 0x10000 for port 2 and at 0 otherwise. It is masked to 16
// bits, so the result is never negative.
int qub_rAMCCreg(QUBSTRUCT* p, int port, uint32_t reg) {
  wr(p, port, kMdio, (reg & 0xFFFF) | devad(reg) << 18 | 0x20000);
  udelay(1000);
  wr(p, port, kMdio, (devad(reg) << 18) + 0x30030000u);
  udelay(1000);
  return int(rd(p, 2, port == 2 ? 0x10000 : 0) & 0xFFFF);
}

void tgsdds_synclk_cfg(QUBSTRUCT* p, int port, int32_t reg, int word) { synth_word(p, port, reg, word); }

// Reads the file before touching the hardware, so a missing or empty one returns -1 with the PHYs
// as they were. The load then goes to both PHYs together, and the checks run port by port.
int qub_initAMCC_tgsdds(QUBSTRUCT* p) {
  // File bytes below kFirstBank go to 0x38000 and up, the rest to 0x48000 and up: byte 0x4001
  // lands at 0x48001. Bytes past kBuffer are not read.
  constexpr size_t kBuffer = 0x6000, kFirstBank = 0x4000;
  constexpr int kBeats = 10, kPolls = 1000, kPollUs = 5000;
  char dir[QUB_LOADPATH];
  getpathn(dir, sizeof dir, "dat");
  const std::string path = std::string(dir) + "tgsamcc.bin";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(qor::os::backend(p).open_install_file("dat/tgsamcc.bin"),
                                                    &std::fclose);
  if (!f) {
    std::printf("Error opening AMCC firmware file: %s\n", path.c_str());
    return -1;
  }
  std::vector<uint8_t> fw(kBuffer);
  const size_t got = std::fread(fw.data(), 1, fw.size(), f.get());
  if (got == 0) {
    std::printf("fread() Of AMCC Firmware File Failed!\n");
    return -1;
  }
  for (int port = 1; port <= 2; ++port) {
    wr(p, port, kReset, 0);
    wr(p, port, kReset, 1);
  }
  // The order counts: 0x1C300 is written twice, 0 at the start and 2 near the end, and kFwStart
  // comes last, just before the image.
  const std::array<std::pair<uint32_t, uint32_t>, 9> prep = {{{0x1C300, 0},
                                                              {0x1C302, 4},
                                                              {0x1C319, 8},
                                                              {0x1C31A, 0x98},
                                                              {0x30026, 0x0E00},
                                                              {0x30027, 0x93},
                                                              {0x30028, 0xA528},
                                                              {0x1C300, 2},
                                                              {kFwStart, 0xC0}}};
  for (const auto& [reg, v] : prep) qub_dualwAMCCreg(p, 0, reg, v);
  // Only the bytes the file held.
  for (size_t i = 0; i < got; ++i)
    qub_dualwAMCCreg(p, 0, i < kFirstBank ? 0x38000 + uint32_t(i) : 0x48000 + uint32_t(i - kFirstBank), fw[i]);
  qub_dualwAMCCreg(p, 0, kFwStart, 0x40);
  for (int port = 1; port <= 2; ++port) {
    for (int i = 0; i < kBeats; ++i) {
      // A running PHY changes this register between two reads. One equal pair out of the ten ends
      // the whole load with -1, for both ports.
      const int a = qub_rAMCCreg(p, port, kHeartbeat), b = qub_rAMCCreg(p, port, kHeartbeat);
      if (a == b) {
        std::printf("Port = %d AMCC HeartBeat Test Failed \n", port);
        return -1;
      }
    }
  }
  // A port that never reports its init is said and the load goes on: the
  // other port is usable, and the set-up marks the PHYs loaded.
  for (int port = 1; port <= 2; ++port) {
    bool ok = false;
    // Each turn waits 5 ms and the read itself takes another 2 ms, so a silent port holds the loop
    // for about 7 seconds.
    for (int n = 0; n < kPolls && !ok; ++n) {
      udelay(kPollUs);
      // Bit 4 is masked out, so it alone does not count as a finished init.
      ok = (qub_rAMCCreg(p, port, kInit) & 0xEF) != 0;
    }
    if (ok) std::printf("10GBE Firmware Load Successful For Port %d\n", port);
    else std::printf("Port = %d 10GBE HeartBeat Test And/Or Init Test Failed \n", port);
    // These three updates read first so that only the named bits change: bit 7 is cleared here,
    // then bits 10 and 11 and bit 9 are set in the other two. They run even for a port whose init
    // timed out.
    qub_wAMCCreg(p, port, 0x1C301, uint32_t(qub_rAMCCreg(p, port, 0x1C301)) & ~0x80u);
    udelay(5000);
    qub_wAMCCreg(p, port, 0x70010, uint32_t(qub_rAMCCreg(p, port, 0x70010)) | 0x0C00u);
    qub_wAMCCreg(p, port, 0x70000, uint32_t(qub_rAMCCreg(p, port, 0x70000)) | 0x0200u);
  }
  return 0;
}

// Does two jobs. The PHY clock is set only while kPhyReady reads 0, and the output clock only for
// a positive dir. The reload passes dir -1 and so gets the first job alone.
int qub_setup_tgsdds_clks(QUBSTRUCT* p, int port, int dir, int rate, int bits) {
  const int rev = rev_of(p);
  bool exact = true;
  if (rd(p, 2, kPhyReady) == 0) {
    // Both PHYs get 7 in their reset register before the clock changes; phy_clock_reset brings it
    // down to 0 once the clock has had its second to settle.
    if (rev != 1)
      for (int q = 1; q <= 2; ++q) wr(p, q, kPhyRst, 7);
    const double hz = rev == 1 ? 156.25e6 : 644.53125e6;
    const double got = tengig_synth(p, 1024, hz, rev == 1 ? 1 : 2, kSynthPhy, rev != 1, exact);
    if (!exact) std::printf("TGSDDS Warning: TGSDDS PHY rate not possible. Using %f\n", got);
    udelay(1000000);
    // Revision 1 is not marked here, so this step leaves its kPhyReady at 0. The others are
    // marked, and a later call skips the block.
    if (rev != 1) {
      wr(p, 2, kPhyReady, kPhyLoaded);
      for (int q = 1; q <= 2; ++q) phy_clock_reset(p, q);
    }
  }
  if (dir <= 0) return 0;
  // The output clock divides by the sample width.
  if (bits <= 0 || bits > 64 || rate <= 0) {
    std::printf("ERR: TGSDDS Output Needs A Positive Rate And 1 To 64 Bits (rate=%d bits=%d)\n", rate, bits);
    return -1;
  }
  // The inner division is in whole numbers, samples per 64-bit word: 16 bits at a rate of
  // 100000000 gives 100000000 / 4 = 25000000.
  const float clock = float(rate) / float(64 / bits);
  const int other = port == 2 ? 1 : 2;
  const uint32_t stored = rd(p, 2, kOutClock);
  // Both outputs share one clock. If the other port is marked in use, lacks bit 2 in its mode word
  // and a clock is stored, the clock must stay: the same rate succeeds without reprogramming, and
  // a different one is refused.
  if (rd(p, 2, setting(other, 3)) != 0 && (rd(p, 2, setting(other, 2)) & 4) == 0 && stored != 0) {
    if (stored == uint32_t(int(clock))) return 0;
    std::printf("ERR: Alternate Port In Use As Output With Different Clock Rate\n");
    std::printf("ERR: Dual Outputs Must Be Run At The Same Rate\n");
    return -1;
  }
  wr(p, 2, kOutClock, uint32_t(int(clock)));
  const double got = tengig_synth(p, 512, clock, (rev == 1 || has_flag(p, "PREFX")) ? 1 : 2, kSynthOut, false, exact);
  // The synthesizer's figure is a word clock, so it is multiplied back to the sample rate for the
  // message.
  if (!exact) std::printf("TGSDDS Warning: TGSDDS Output rate not possible. Using %f\n", double(64 / bits) * got);
  udelay(1000000);
  return 0;
}

// Writes the address to the untagged and the tagged register sets alike, so it holds whichever
// program is loaded. A vlan of -1 leaves the tag registers untouched.
int TGset_module_HW_IP_addr(QUBSTRUCT* p, int port, uint32_t ip, int vlan) {
  if (vlan != -1)
    for (int32_t r : {0x90207, 0x90247, 0x90267, 0x90287, 0x902C7, 0x902AC}) wr(p, port, r, swap16(uint32_t(vlan)));
  const uint32_t lo = ip, hi = ip >> 16;
  for (int32_t b : {kUntagged, kTagged}) {
    // In the tagged set some groups sit two registers further on: 0x20D becomes 0x20F. The groups
    // in the next loop do not move.
    const int32_t s = b == kTagged ? 2 : 0;
    for (int32_t g : {0x203, 0x243, 0x263, 0x283, 0x2C3}) {
      wr(p, port, b + g, 0x6000);
      wr(p, port, b + g + 1, lo);
      wr(p, port, b + g + 2, hi);
    }
    for (int32_t g : {0x20D, 0x28D, 0x2CD}) {
      wr(p, port, b + g + s, lo);
      wr(p, port, b + g + s + 1, hi);
    }
    const std::array<uint32_t, 5> arp = {0x6000u, lo, hi, lo, hi};
    for (size_t i = 0; i < arp.size(); ++i) wr(p, port, b + 0x24B + s + int32_t(i), arp[i]);
  }
  for (int32_t r : {0x70204, 0x70247, 0x70284, 0x702C7}) wr(p, port, r, lo);
  for (int32_t r : {0x70207, 0x7024A, 0x70287, 0x702CA}) wr(p, port, r, hi);
  return 0;
}

// Resets the filter entries, loads the program that fits the port's VLAN setting, then writes its
// own address. The ip and vlan pointers may be null.
int init_addrvlan_regs(QUBSTRUCT* p, int port, uint32_t* ip, int* vlan) {
  for (int32_t b : {kUntagged | 0x200, kTagged | 0x200}) {
    // Four groups of three fill 0xAD to 0xB8 without a gap, each with 0xFFFF, 0xFFFF, 0.
    for (int32_t g : {0xAD, 0xB0, 0xB3, 0xB6}) {
      wr(p, port, b | g, 0xFFFF);
      wr(p, port, b | (g + 1), 0xFFFF);
      wr(p, port, b | (g + 2), 0);
    }
  }
  const uint32_t a = sdds_own_address(p, port);
  const int v = sdds_vlan(p, port);
  if (v == -1) {
    // The mode is written through port 2 whatever the port, so the two ports share it and the last
    // one set up decides. qub_enable_quovin reads it when disabling.
    wr(p, 2, kVlanMode, 0);
    for (size_t i = 0; i < sdds::kGeneralProgram.size(); ++i) {
      wr(p, port, (kUntagged | 0x100) | int32_t(sdds::kProgramFirst + i), sdds::kGeneralProgram[i]);
      udelay(100);
    }
  } else {
    wr(p, 2, kVlanMode, 1);
    for (size_t i = 0; i < sdds::kGeneralProgramVlan.size(); ++i) {
      wr(p, port, (kTagged | 0x100) | int32_t(sdds::kProgramFirstVlan + i), sdds::kGeneralProgramVlan[i]);
      udelay(100);
    }
  }
  TGset_module_HW_IP_addr(p, port, a, v);
  if (ip != nullptr) *ip = a;
  if (vlan != nullptr) *vlan = v;
  return 0;
}

// Copies the settings stored in port 2's registers into the port's own, or clears them when on is
// 0. A refusal returns -1 before any register is written.
int qub_enable_quovin(QUBSTRUCT* p, int port, int on) {
  udelay(5000);
  // Row 0 stays unused so that rows can be indexed by port number.
  std::array<std::array<uint32_t, 5>, 3> w{};
  for (int q = 1; q <= 2; ++q)
    for (int k = 0; k < 5; ++k) w[size_t(q)][size_t(k)] = rd(p, 2, setting(q, k));
  const int other = port == 2 ? 1 : 2;
  const auto& me = w[size_t(port == 2 ? 2 : 1)];
  const auto& ot = w[size_t(other)];
  const bool other_active = ot[3] != 0;
  if (on) {
    // Bit 1 of a mode word says that the transfer needs both modules. It conflicts with an active
    // neighbour whichever port has it set, hence the two checks.
    if ((me[2] & 2) && other_active) {
      std::printf("Err: Port/Module %d In Use, Acquisition Requires Resources Of Both Modules\n", other);
      std::printf("Err: Stop Port %d Use And Re-Start Module %d Input/Output \n", other, port == 2 ? 2 : 1);
      return -1;
    }
    if ((ot[2] & 2) && other_active) {
      std::printf("Err: Port/Module %d Already In Use By Module %d Data Transfer\n", port == 2 ? 2 : 1, other);
      std::printf("Err: Stop Port %d Use And Re-Start Module %d Data Transfer\n", other, port == 2 ? 2 : 0);
      return -1;
    }
    // Control is zeroed first and gets its stored value last, so the mode and header registers
    // change only while it is 0.
    wr(p, port, kCtl, 0);
    wr(p, port, kMode, me[2]);
    wr(p, port, kHdrA, me[0]);
    wr(p, port, kHdrB, me[4]);
    wr(p, 2, setting(port, 3), 1);
    wr(p, port, kCtl, me[1]);
    return 0;
  }
  // Even a disable is refused while an active neighbour depends on both modules.
  if ((ot[2] & 2) && other_active) {
    std::printf("Err: Port/Module %d Resource In Use By Module %d--Disable Not ALlowed\n", port == 2 ? 2 : 1, other);
    std::printf("Err: Stop Port %d Use Before Disable Of Module %d \n", other, port == 2 ? 2 : 1);
    return -1;
  }
  wr(p, port, kCtl, 0);
  wr(p, port, kMode, 0);
  wr(p, port, kHdrB, 0);
  wr(p, port, kHdrA, 0);
  // Clearing this word is what lets the other port see this one as idle.
  wr(p, 2, setting(port, 3), 0);
  // Picks the register set by the mode that init_addrvlan_regs stored.
  const int32_t leave = (rd(p, 2, kVlanMode) != 0 ? kTagged : kUntagged) | 0x4AF;
  wr(p, port, leave, 32);
  udelay(10000);
  wr(p, port, leave, 32);
  return 0;
}

// Each item is selected by a write to kDump with its number, and its value is then read at kMode.
// Reads at kMode, kCtl and kReset give status here, not the settings written to those addresses
// elsewhere.
int qub_rastok_dump(QUBSTRUCT* p, int port, int) {
  std::printf("Port = %d\n", port);
  for (int it : {33, 34, 65, 66, 68, 97, 99, 100, 101, 102, 103, 128, 129, 130, 131}) {
    wr(p, port, kDump | it, 0);
    std::printf("Reg Adr = %x Value = %x\n", it, rd(p, port, kMode));
    udelay(1000);
  }
  // This selection must come before the kMode read, which would otherwise follow the last item of
  // the loop.
  wr(p, port, kSignals, 1);
  std::printf("Signals: Value = %x\n", rd(p, port, kMode));
  std::printf("Nodes = %x\n", rd(p, port, kCtl));
  std::printf("Memory = %x\n", rd(p, port, kDump));
  std::printf("Error Status = %x\n", rd(p, port, kReset));
  std::printf("FPGA Version = %x\n", rd(p, port, kVersion));
  return 0;
}

} // extern "C"
