// The network, flash and newest-family probes of qub_test: the QSFP packet
// engine's dumps and DMA snapshot, the SPI configuration flash's register
// access and identification, and the parts of card type 9 (FPGA
// temperature, part accesses and dumps, I/O-controller register 64, the
// wideband module's bring-up and its clock chip's EEPROM).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "boot/boot.h"
#include "boot/flash/flash.h"
#include "boot/selftest.h"
#include "bus/qub9.h"
#include "device/upcalls.h"
#include "hw/commands.h"
#include "iom/elvon/elvon.h"
#include "qub.h"

// The packet engine's buffer dump.
extern "C" {
int qub_dump_qsfp_buf(QUBSTRUCT* p, int flags, int32_t* out);
}

namespace hw = qor::hw;

namespace qor::boot::selftest {
namespace {

constexpr int kPart = 1;                      // the FPGA part of the part-access bridge
constexpr int kPartWr = 2, kPartRd = 3;       // its write and read operations
constexpr int kItemSel = 1, kItemData = 0;    // its item-select and data addresses
constexpr uint32_t kTempRequest = 0x0A000019; // the temperature request word
constexpr int kFregRefused = 177;             // an opcode test 30 never sends
constexpr int kMostWrite = 4, kMostRead = 20; // test 30's data bytes at most
constexpr int kIocStat = 64;                  // the I/O-controller register tests 212 and 226 use

int flag(QUBSTRUCT* p, const char* name, int def) { return qub_getintflagdef(p, name, def); }

// Holds the card lock for a scope: mode 3 takes it, mode 4 releases it. Part accesses need it
// because an item is first selected and then read or written by a separate call, and another user
// in between could change the selection. Copying is barred, since a copy would release the lock a
// second time.
struct Locked {
  explicit Locked(QUBSTRUCT* p) : p_(p) { qub_lock(p_, 3); }
  ~Locked() { qub_lock(p_, 4); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  QUBSTRUCT* p_;
};

// Test 30: one SPI flash register access between write enable and disable.
int flash_reg(QUBSTRUCT* p) {
  const int freg = flag(p, "FREG", 0), fdat = flag(p, "FDAT", 0), nbytes = flag(p, "NBYTES", 0);
  // Both refusals come before the first flash command, so a refused call leaves the flash
  // untouched.
  if (freg == kFregRefused) {
    std::printf("Don't Do This...\n");
    return -1;
  }
  // The sign gives the direction: positive NBYTES writes, negative reads. A write is limited to
  // the four bytes FDAT holds, a read to the size of buf.
  if (nbytes > kMostWrite || nbytes < -kMostRead) {
    std::printf("Err: NBYTES=%d refused (from %d to %d)\n", nbytes, -kMostRead, kMostWrite);
    return -1;
  }
  const int n = std::abs(nbytes);
  uint8_t buf[kMostRead] = {};
  // Data leaves lowest byte first: FDAT = 0x1234 with NBYTES = 2 sends 34 12. For a read the
  // buffer stays zero until spi_flash fills it.
  for (int i = 0; i < n && nbytes > 0; ++i) buf[i] = uint8_t(uint32_t(fdat) >> (8 * i));
  // SPI flashes ignore register writes until command 0x06 has set their write enable latch; 0x04
  // clears it again afterwards. Both are sent around reads as well.
  spi_flash(p, 0x06, 0, 0, nullptr, 0);
  spi_flash(p, freg, 0, 0, buf, nbytes);
  spi_flash(p, 0x04, 0, 0, nullptr, 0);
  if (nbytes < 0) std::printf("Flash STATUS ");
  // After a write this shows the bytes that were sent, without the STATUS prefix.
  for (int i = 0; i < n; ++i) std::printf(" %02x", buf[i]);
  std::printf("\n");
  return 0;
}

// Reads entries 8 to 11, so c must hold at least 12 words. The port is printed as -1, the value
// both dumps are asked with.
void counters_line(const char* when, const int32_t* c) {
  std::printf("NIO %s  port=%d  npkt1=%d npkt2=%d npkt3=%d npkt4=%d\n", when, -1, c[8], c[9], c[10], c[11]);
}

// Test 98: the packet engine's counters around one DMA pass.
int qsfp_snapshot(QUBSTRUCT* p) {
  std::printf("Testing QSFP config=%s\n", p->config ? p->config : "");
  // The reset precedes the first reading, so both counter lines describe the card after it.
  qor::device::up::card.boot_card(p, 0); // the card reset
  int32_t c[32] = {};
  qub_dump_qsfp_buf(p, -1, c);
  counters_line("preDMA", c);
  const int chan = qub_ioport(p, 3, 1, -1, -1, -16, 0, 10000000, 1, 0, 0);
  MAPSTRUCT map{};
  // If the buffer cannot be mapped, the DMA pass is skipped, but the second reading and the
  // comparison still take place.
  if (qub_mapmem(p, &map, 4 << 20, 1) >= 0) {
    qub_dmasetup(p, chan, -1, &map, -1, 0);
    qub_dmafunc(p, chan, 1);
    std::printf("Snapshot of IIR status=%d\n", qub_dmafunc(p, chan, -3));
    qub_dmafunc(p, chan, -9);
    // Unmapping takes the same size as mapping and comes after the last call on the channel that
    // uses the buffer.
    qub_mapmem(p, &map, 4 << 20, -1);
  }
  qub_dump_qsfp_buf(p, -1, c);
  counters_line("postDMA", c);
  int off = 0;
  // The result is how many of the four packet counters differ from 4000 in the second reading,
  // which has overwritten the first: 4000, 4000, 3999 and 0 give 2.
  for (int i = 8; i < 12; ++i)
    if (c[i] != 4000) ++off;
  return off;
}

// Test 210: the FPGA's temperature through its mailbox.
int fpga_temp(QUBSTRUCT* p, int verbose) {
  const int loc = flag(p, "ATEMP_LOC", 0), sen = flag(p, "ATEMP_SEN", 0);
  int32_t st = 0, count0, stat, res, count1;
  {
    // One hold covers the whole exchange, because the request, its argument and the answers are
    // separate accesses that rely on the item selected before them.
    Locked lock(p);
    part_qub9(p, kPart, kPartWr, kItemSel, 0, &st);
    part_qub9(p, kPart, kPartWr, kItemData, int32_t(kTempRequest), &st);
    part_qub9(p, kPart, kPartWr, kItemSel, 1, &st);
    // The location goes in the upper half and the sensor as one bit in the lower: location 2 and
    // sensor 3 give 0x00020008. The mask keeps the shift below 32.
    part_qub9(p, kPart, kPartWr, kItemData, int32_t(uint32_t(loc) << 16 | (1u << (sen & 31))), &st);
    part_qub9(p, kPart, kPartWr, kItemSel, 6, &st);
    count0 = part_qub9(p, kPart, kPartRd, kItemData, 0, &st);
    part_qub9(p, kPart, kPartWr, kItemSel, 5, &st);
    // Item 5 is read twice on one selection: the first read gives the status, the second the
    // result, so these two lines must keep their order.
    stat = part_qub9(p, kPart, kPartRd, kItemData, 0, &st);
    res = part_qub9(p, kPart, kPartRd, kItemData, 0, &st);
    part_qub9(p, kPart, kPartWr, kItemSel, 6, &st);
    count1 = part_qub9(p, kPart, kPartRd, kItemData, 0, &st);
  }
  if (verbose & 1) {
    std::fprintf(stderr, "CMD CNT = %d\n", count0);
    std::fprintf(stderr, "CMD Stat = 0x%x\n", unsigned(stat));
    std::fprintf(stderr, "CMD Res = 0x%x\n", unsigned(res));
    std::fprintf(stderr, "CMD CNT = %d\n", count1);
  }
  // The result is signed with 8 fraction bits: 0x1A80 is 6784, and 6784 / 256 prints as 26.50.
  std::printf("AGX Temp = %0.2f \n", double(res) / 256.0);
  return 0;
}

// Tests 213 and 214: the non-zero items of a part, by item or by byte address.
int part_dump(QUBSTRUCT* p, bool bytes) {
  const int part = flag(p, "PART", 0), adr = flag(p, "ADR", 0), n = flag(p, "DATA", 0);
  for (int i = 0; i < n; ++i) {
    // In byte mode the address advances by 4 and is divided by 4 for the item select: ADR = 0x100
    // prints 0x104 second, which is item 0x41. DATA is the number of items, so without it nothing
    // is read.
    const int a = bytes ? adr + 4 * i : adr + i;
    int32_t st = 0, v;
    {
      // The lock is taken anew for each item, which keeps select and read together yet lets others
      // reach the card during a long dump.
      Locked lock(p);
      part_qub9(p, part, kPartWr, kItemSel, bytes ? a >> 2 : a, &st);
      v = part_qub9(p, part, kPartRd, kItemData, n, &st);
    }
    if (v != 0) std::printf("0x%x = 0x%x\n", unsigned(a), unsigned(v));
  }
  return 0;
}

} // namespace

// As in module_test, an unknown number returns false with *result untouched; tests that only print
// leave the result at 0.
bool network_test(Run& r, int test, int* result) {
  QUBSTRUCT* p = r.p;
  int res = 0;
  switch (test) {
  case 30: res = flash_reg(p); break;
  case 97: res = qub_dump_qsfps(p, -1); break;
  case 98: res = qsfp_snapshot(p); break;
  case 100: res = spi_checkflash(p); break;
  case 210: res = fpga_temp(p, r.verbose); break;
  case 211: {
    int32_t st = 0, v;
    {
      Locked lock(p);
      v = part_qub9(p, flag(p, "PART", 0), flag(p, "FUNC", 0), flag(p, "ADR", 0), flag(p, "DATA", 0), &st);
    }
    std::printf("CMDSTAT = 0x%x\n", unsigned(st));
    std::printf("CMDDAT = 0x%x\n", unsigned(v));
    break;
  }
  case 212: {
    const int adr = flag(p, "ADR", 0);
    std::printf("TQZ: Running test 212\n");
    // ADR counts from register 64, so ADR = 2 reads register 0x42.
    const int32_t v = qub_acmd(p, hw::kCmdIocRead, adr + kIocStat, 0, 1);
    std::printf("TQZ: Read IOC 0x%x = 0x%x\n", unsigned(adr + kIocStat), unsigned(v));
    break;
  }
  case 213: res = part_dump(p, false); break;
  case 214: res = part_dump(p, true); break;
  case 215:
    std::printf("elvon_setup returned with %d\n", elvon_setup(p, 1, -1, -16, 250000000, -30, flag(p, "ELVONUC", 10)));
    break;
  case 216: {
    // FUNC defaults to 2 here and to 3 in test 217, the write and read operations of the
    // part-access bridge.
    const int part = flag(p, "PART", 0), func = flag(p, "FUNC", 2), adr = flag(p, "ADR", 0), data = flag(p, "DATA", 0);
    std::printf("test elvon_wr: part=0x%x, func=%d,  0x%x = 0x%x\n", unsigned(part), func, unsigned(adr),
                unsigned(data));
    qub9_wr(p, part, func, adr, data);
    break;
  }
  case 217: {
    const int part = flag(p, "PART", 0), func = flag(p, "FUNC", 3), adr = flag(p, "ADR", 0);
    int32_t v = 0;
    qub9_rd(p, part, func, adr, &v);
    std::printf("test elvon_rd: part=0x%x, func=%d, 0x%x = 0x%x\n", unsigned(part), func, unsigned(adr), unsigned(v));
    break;
  }
  case 218: std::printf("ad9082_config(p,0);\n"); break;
  case 219: std::printf("ad9082_nco_test(p);\n"); break;
  case 221: break;
  case 222: res = ad9082_dac_nco_tone_enable(p, flag(p, "NCOSEL", 0), flag(p, "NCOEN", 0)); break;
  case 223: res = zl3026x_eeprom_config(p, flag(p, "CFGSEL", 0)); break;
  case 224: res = zl3026x_eeprom_check(p, flag(p, "CFGSEL", 0)); break;
  case 226:
    // Sets the register to 1 for five seconds, then to 0, and reads it only after that, so the
    // printed value is the one left after the pulse.
    qub_acmd(p, hw::kCmdIocWrite, kIocStat, 1, 0);
    udelay(5000000);
    qub_acmd(p, hw::kCmdIocWrite, kIocStat, 0, 0);
    std::printf("TQZ: IOC_STAT = 0x%x\n", unsigned(qub_acmd(p, hw::kCmdIocRead, kIocStat, 0, 4)));
    break;
  default: return false;
  }
  std::fflush(stdout);
  *result = res;
  return true;
}

} // namespace qor::boot::selftest
