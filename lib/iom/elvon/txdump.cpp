// The elvon module's transmit read-back: the AD9082's transmit registers
// against the solved plan, at three levels of depth.
#include <cstdio>

#include "hw/elvon_hw.h"
#include "iom/elvon/cfg.h"
#include "iom/elvon/elvon.h"
#include "iom/elvon/kit.h"

namespace ev = qor::hw::elvon;
using namespace qor::iom::elvon;

namespace {

// Compares the converter's live transmit registers with values worked out from the solved plan,
// printing a verdict or a bare value for each and adding up the mismatches. One TxDump passes
// through every step: the entry point fills in the DACs in use and the old SPI select, dac_analog
// notes the access and page registers as found, and later steps rely on these and put them back.
// Level 1 checks the chip, analog, global and per-DAC registers. Levels 2 and 3 add steps that
// write to the DAC power-down register, so they disturb a running output. The board's CPLD is read
// last, because it needs a different SPI select.
constexpr int kDacs = 4;
// Two to the 48th, the span of the 48-bit tuning word. A double holds it and any 48-bit word
// exactly, so the scaling in main_nco starts without rounding.
constexpr double kTwo48 = 281474976710656.0;
constexpr int kAccess = 0x00D0, kPage = 0x001B, kPowerDown = 0x0090, kDll = 0x0063;
constexpr int kIrqFirst = 0x0026, kIrqCount = 6;

// The count is shared: elvon_dchk gets its address, and checks that don't fit a mask and a wanted
// value raise it directly. Registers reported for information are passed with mask 0 and want 0,
// which leaves no bits to compare.
struct Dump {
  QUBSTRUCT* p;
  int count = 0;
  uint8_t get(int reg) { return conv_rd(p, reg); }
  void put(int reg, int v) { conv_wr(p, reg, uint8_t(v)); }
  void chk(const char* name, int reg, int mask, int want, const char* note = nullptr) {
    elvon_dchk(&count, name, reg, get(reg), mask, want, note);
  }
};

// The order must follow the register addresses, since name i is printed for register kIrqFirst +
// i.
const char* const kIrqNames[kIrqCount] = {
    "IRQ_STATUS0 (JESD/SYSREF)",
    "IRQ_STATUS1 (DAC0/1 PAERR b3/b7)",
    "IRQ_STATUS2 (DAC2/3 PAERR b3/b7)",
    "IRQ_STATUS3 (PLL/DLL lock/lost)",
    "IRQ_STATUS4 (DLL VTH)",
    "IRQ_STATUS5 (SRERR)",
};

// Checks one DLL per DAC pair and skips a pair with no used DAC: used = 0x4 skips DAC0/1 and
// checks DAC2/3. The result must be read with the access register pointed at that pair.
void dll_checks(Dump& d, int used, int found, const char* name, bool after) {
  for (int pair = 0; pair < 2; ++pair) {
    if (!(used >> (2 * pair) & 3)) continue;
    d.put(kAccess, pair == 0 ? 0x19 : 0x1A);
    // Read once, so that the note and the verdict describe the same sample of a register that may
    // change.
    const uint8_t v = d.get(kDll);
    char note[96];
    if (after)
      std::snprintf(note, sizeof note, "DAC%d/%d%s", 2 * pair, 2 * pair + 1,
                    (v & 2) ? " - DLL_LOST SET AGAIN: DLL is unlocking now" : " - stays clear");
    else
      std::snprintf(note, sizeof note, "DAC%d/%d DLL%s", 2 * pair, 2 * pair + 1,
                    (v & 2) ? ", DLL_LOST sticky set" : "");
    char label[40];
    std::snprintf(label, sizeof label, after ? "%s" : "%s (D2A%d)", name, pair);
    // Before the clear only the lock bit counts, as the sticky lost bit may be old. Afterwards
    // both bits are compared, so a value of 3, locked but lost again, is a mismatch.
    elvon_dchk(&d.count, label, kDll, v, after ? 3 : 1, 1, note);
  }
  // Takes the pair selection back to what was found but keeps bits 3 and 4 on, because callers go
  // on to use the analog registers.
  d.put(kAccess, found | 0x18);
}

// The read-back under way: the card, the configuration and its solved plan,
// the DACs the plan uses and what the steps found.
struct TxDump : Dump {
  // References into the caller's elvon_cfg, which must outlive the dump.
  const elvon_conf& conf;
  const elvon_plan& plan;
  int used = 0;       // DACs the plan drives, a bit each
  bool nco = false;   // the NCO test, not JESD samples
  int found = 0;      // the DAC access register as found
  int page = 0;       // the DAC page select as found
  uint32_t saved = 0; // the SPI select as found
};

// The chip's identity, clock PLL and boot state.
void chip_clocks(TxDump& d) {
  std::printf(" chip / clocks\n");
  d.chk("PROD_ID_LSB", 0x0004, 0xFF, 0x82, "AD9082 = 0x9082");
  d.chk("PROD_ID_MSB", 0x0005, 0xFF, 0x90);
  {
    char note[24];
    std::snprintf(note, sizeof note, "dev_rev %d", d.get(0x0006) & 0xF);
    d.chk("CHIP_GRADE", 0x0006, 0, 0, note);
  }
  d.chk("CLK_PLL_STATUS (lock slow/fast)", 0x2008, 3, 3);
  d.chk("boot msg0 (boot_done, clk_sw)", 0x3740, 9, 9);
  // The test is a threshold, not a bit pattern, so it is printed and counted here instead of
  // through chk.
  const uint8_t v = d.get(0x3742);
  std::printf("  %-30s 0x%04X = 0x%02X  %s  want >= 0xF0 (boot reached application wait)\n", "boot msg2 (core status)",
              0x3742, v, v >= 0xF0 ? "ok  " : "FAIL");
  if (v < 0xF0) ++d.count;
}

// The DAC access and page as found, then with access on: power-down and DLLs.
void dac_analog(TxDump& d) {
  std::printf(" DAC analog\n");
  // Must come before the first write to this register: the value is the base for later access
  // settings and is what the entry point finally restores.
  d.found = d.get(kAccess);
  {
    char note[64];
    std::snprintf(note, sizeof note, "as found; b4 DAC_ANA %s, b3 ANACENTER %s", (d.found & 0x10) ? "on" : "OFF",
                  (d.found & 0x08) ? "on" : "OFF");
    elvon_dchk(&d.count, "SPI_ENABLE_DAC", kAccess, d.found, 0, 0, note);
  }
  d.page = d.get(kPage);
  elvon_dchk(&d.count, "DAC page select", kPage, d.page, 0, 0, "as found");
  d.put(kAccess, d.found | 0x18);
  const uint8_t v = d.get(kPowerDown);
  // A set bit means off, so the wanted nibble is the inverse of the used mask: with DACs 0 and 1
  // in use (0x3), 0xC is expected. The upper nibble only selects the note.
  elvon_dchk(&d.count, "DAC_POWERDOWN (1 = off)", kPowerDown, v, 0x0F, d.used ^ 0x0F,
             (v & 0xF0) != 0xF0 ? "[7:4] should read 0xF - this read is suspect" : "[7:4] reads 0xF as documented");
  dll_checks(d, d.used, d.found, "DLL_STATUS", false);
}

// The transmit datapath's registers shared by the DACs.
void global_datapath(TxDump& d) {
  std::printf(" TX datapath (global)\n");
  // Main factor in the high nibble, channel factor in the low one: 6x4 gives 0x64.
  d.chk("INTRP_MODE (main<<4|chan)", 0x01FF, 0xFF, d.plan.tx_interp[0] * 16 + d.plan.tx_interp[1]);
  if (d.nco) d.chk("JESD_MODE (JRX)", 0x01FE, 0x3F, 16, "NCO-test workaround value");
  else d.chk("JESD_MODE (JRX)", 0x01FE, 0x3F, d.plan.jrx.mode_id);
  d.chk("JRX_DL_204C_0 (204C enable)", 0x055E, 0x80, d.nco || d.plan.jrx.jesdv == 2 ? 0x80 : 0);
  d.chk("BE_SOFT_OFF_GAIN_CTRL", 0x0300, 0x80, 0, "bit7 soft-off gain must be 0");
  d.chk("BE_SOFT_OFF_ENABLE0 (triggers)", 0x0301, 1, 0, "reset 0xC6 is normal; b0 (SPI soft-off) must be 0");
  d.chk("BE_SOFT_OFF_ENABLE1 (triggers)", 0x0302, 0xFF, 0);
  d.chk("PA_COMMON_CTRL", 0x0304, 0, 0);
  d.chk("TXEN_SM_0", 0x030F, 0, 0);
  for (int i = 0; i < kIrqCount; ++i) d.chk(kIrqNames[i], kIrqFirst + i, 0, 0, "sticky");
}

// The main NCO's tuning word against the plan's shift of DAC j.
void main_nco(TxDump& d, int j) {
  uint64_t w = 0;
  // Six bytes, lowest address least significant, make up the 48-bit word.
  for (int i = 0; i < 6; ++i) w |= uint64_t(d.get(0x01CB + i)) << (8 * i);
  double f = double(w) / kTwo48 * double(d.conf.dac_clk);
  // The word is two's complement, so a set bit 47 means a negative shift. At a 12 GHz DAC clock,
  // 0xC00000000000 first gives 9 GHz, then -3 GHz. The result must lie within 1 kHz of the plan,
  // which absorbs the rounding of the word.
  if (w >> 47 & 1) f -= double(d.conf.dac_clk);
  const double want = double(d.plan.tx_main_shift[j]);
  const bool ok = f - want < 1000.0 && want - f < 1000.0;
  if (!ok) ++d.count;
  std::printf("  %-30s 0x01CB.. = 0x%012llX  %s  %.6f MHz, want %.6f MHz\n", "DDSM_FTW (main NCO)",
              (unsigned long long)w, ok ? "ok  " : "FAIL", f / 1e6, want / 1e6);
}

// The full-scale current and the datapath power of the paged DAC.
void dac_levels(TxDump& d) {
  const uint8_t f17 = d.get(0x0117), f18 = d.get(0x0118);
  // A ten-bit fine part, from 0x0118 and the low two bits of 0x0117, plus a coarse part of 1.5625
  // mA per step from the high nibble. With 0x0117 = 0x50 and 0x0118 = 0x80 this is 12.5 + 7.8125,
  // about 20.3 mA.
  const double ma = double(((f18 << 2) & 0x3FF) | (f17 & 3)) * 25 / 1024 + double(f17 >> 4) * 25 * 0.0625;
  std::printf("  %-30s 0x0117/8 = 0x%02X 0x%02X  info  ~%.1f mA full scale\n", "FSC (full-scale current)", f17, f18,
              ma);
  // The power measurement needs its own control value and 20 ms before the reading, so the old
  // setting is kept and written back.
  const uint8_t keep = d.get(0x0307);
  d.put(0x0307, 0x82);
  udelay(20000);
  const int pwr = d.get(0x0308) | (d.get(0x0309) & 0x1F) << 8;
  d.put(0x0307, keep);
  std::printf("  %-30s 0x0308/9 = %d  info  datapath I^2+Q^2 (13 bit); JESD mode: 0 = no samples reaching the DAC%s\n",
              "LONG_PA_POWER", pwr, d.nco ? " (NCO test: the DC word enters at the NCO, may read 0)" : "");
}

// Each DAC's page: blanking, crossbar, NCO, test word and levels of a used
// one; the blanking of an unused one. The page select is put back.
void dac_pages(TxDump& d) {
  for (int j = 0; j < kDacs; ++j) {
    // The page select is one bit per DAC, 0x04 for DAC2, and the reads below refer to the DAC
    // selected here.
    d.put(kPage, 1 << j);
    if (!(d.used >> j & 1)) {
      std::printf(" DAC%d (page 0x001B = 0x%02X)%s\n", j, 1u << j, "  - not used");
      d.chk("BLANKING_CTRL (SPI TXEN)", 0x0321, 0, 0);
      continue;
    }
    std::printf(" DAC%d (page 0x001B = 0x%02X)%s\n", j, 1u << j, "");
    d.chk("BLANKING_CTRL (SPI TXEN)", 0x0321, 0x0C, 0x0C, "b2 ENA_SPI_TXEN, b3 SPI_TXEN");
    // Bit 7 is expected only when the channel interpolation is 1. Channels 0x3 then give 0x83,
    // otherwise 0x03.
    d.chk("MAINDP_DAC_1XXX_ENABLES (xbar)", 0x01C8, 0x8F, (d.plan.tx_interp[1] == 1 ? 0x80 : 0) | d.plan.tx_dac_chan[j],
          "b7 chan-bypass, [3:0] channels");
    d.chk("DDSM_DATAPATH_CFG (NCO en b3)", 0x01C9, 8, 8);
    main_nco(d, j);
    d.chk("DDSM_CAL_MODE_DEF (DC in b1)", 0x01E9, 2, d.nco ? 2 : 0,
          d.nco ? "DC test word feeds the NCO" : "datapath feeds the NCO");
    if (d.nco) {
      const int dc = d.get(0x01E1) << 8 | d.get(0x01E0);
      const bool same = dc == d.plan.tx_nco_test_dc;
      if (!same) ++d.count;
      std::printf("  %-30s 0x01E0.. = 0x%04X  %s  want 0x%04X\n", "MAIN_DC_OFFSET (test word)", unsigned(dc),
                  same ? "ok  " : "FAIL", d.plan.tx_nco_test_dc);
    }
    dac_levels(d);
  }
  d.put(kPage, d.page);
}

// Level 2: sticky bits cleared, the used DACs forced on, read again.
void force_on(TxDump& d) {
  std::printf(" level 2: clear sticky bits, force used DACs on (0x0090), wait 100 ms, re-read\n");
  // Both pairs are cleared, used or not, by selecting each in turn and writing the lost bit.
  d.put(kAccess, 0x19);
  d.put(kDll, 2);
  d.put(kAccess, 0x1A);
  d.put(kDll, 2);
  d.put(kAccess, d.found | 0x18);
  for (int i = 0; i < kIrqCount; ++i) d.put(kIrqFirst + i, 0xFF);
  // Only the used DACs' off bits are cleared: 0xFF with used = 0x3 becomes 0xFC.
  d.put(kPowerDown, d.get(kPowerDown) & ~d.used);
  // A sticky bit found set after this wait was raised since the clear, which tells a present fault
  // from an old one.
  udelay(100000);
  const uint8_t v = d.get(kPowerDown);
  elvon_dchk(&d.count, "DAC_POWERDOWN after force", kPowerDown, v, 0x0F, d.used ^ 0x0F,
             (v & 0xF0) != 0xF0 ? "[7:4] still not 0xF - SPI readback problem" : nullptr);
  dll_checks(d, d.used, d.found, "DLL_STATUS after clear", true);
  for (int i = 0; i < kIrqCount; ++i) d.chk("IRQ_STATUS after clear", kIrqFirst + i, 0, 0);
  std::printf("  -> look at the spectrum analyser NOW; the DACs are left in this state\n");
}

// Level 3: the analog-centre block with access on and off, write/read
// patterns on the power-down and scratch registers.
void read_paths(TxDump& d) {
  std::printf(" level 3: analog-centre block 0x0088..0x00A6, access on (0x00D0=0x%02X) vs off (0x00D0=0x00)\n",
              unsigned(d.found | 0x18));
  // Access is switched for each register, so its two readings are taken back to back; six pairs go
  // on a row.
  for (int reg = 0x0088, n = 0; reg <= 0x00A6; ++reg, ++n) {
    d.put(kAccess, d.found | 0x18);
    const uint8_t on = d.get(reg);
    d.put(kAccess, 0);
    const uint8_t off = d.get(reg);
    std::printf("%s0x%04X: %02X/%02X", n % 6 == 0 ? "\n  " : "   ", unsigned(reg), on, off);
  }
  std::printf("\n");
  std::printf("  0x0090 write/read:");
  for (int pat : {0x0F, 0x05, 0x0A, 0x00}) {
    d.put(kPowerDown, pat | 0xF0);
    udelay(1000);
    std::printf("  w%02X->r%02X", unsigned(pat | 0xF0), d.get(kPowerDown));
  }
  std::printf(
      "\n  (if every read is the same value the read path to this block is broken; watch the\n"
      "   DAC analog supply current while this runs - 0x0F = all four DACs off, 0x00 = all on)");
  d.put(kPowerDown, (~d.used & 0xFF) | 0xF0);
  std::printf("  0x000A scratch write/read (restored):");
  const uint8_t old = d.get(ev::kAdScratch);
  // The two patterns are complements, so each bit is tried as both 0 and 1.
  for (int pat : {0x5A, 0xA5}) {
    d.put(ev::kAdScratch, pat);
    std::printf("  w%02X->r%02X", unsigned(pat), d.get(ev::kAdScratch));
  }
  d.put(ev::kAdScratch, old);
  std::printf("\n");
}

// The board's transmit front end as its CPLD holds it.
void board_front_end(TxDump& d) {
  QUBSTRUCT* p = d.p;
  std::printf(" board TX front end (CPLD, not written by this driver unless TXFEn_r flags are given)\n");
  // Converter reads are not valid under this select, so this step belongs after them; the caller's
  // select is restored at the end.
  set_spi_select(p, 0);
  for (int t = 0; t < 2; ++t) {
    std::printf("  CPLD_TX%d regs 0..3:", t);
    for (int r = 0; r < 4; ++r)
      std::printf(" 0x%02X", rd(p, ev::kCpld, ev::kFnRead, (t == 0 ? ev::kTx0Read : ev::kTx1Read) + r) & 0xFF);
    std::printf("    (CPLD_RX%d regs 0..2:", t + 1);
    for (int r = 0; r < 3; ++r)
      std::printf(" 0x%02X", rd(p, ev::kCpld, ev::kFnRead, (t == 0 ? ev::kRx1Read : ev::kRx2Read) + r) & 0xFF);
    std::printf(")\n");
  }
  set_spi_select(p, d.saved);
}

} // namespace

extern "C" {

// Returns the number of mismatches, or -1 without a configuration. Zero also covers a
// configuration with transmit disabled, where no register is read.
int elvon_ad9082_tx_dump(QUBSTRUCT* p, elvon_cfg* cfg, int level) {
  if (!cfg) return -1;
  if (!cfg->conf.tx.en) {
    std::printf("ELVON TX readback: TX not enabled in this configuration\n");
    return 0;
  }
  TxDump d{{p}, cfg->conf, cfg->plan};
  d.saved = spi_select(p);
  set_spi_select(p, ev::kSpiConv);
  // A DAC counts as used when the plan routes at least one channel to it.
  for (int j = 0; j < kDacs; ++j)
    if (d.plan.tx_dac_chan[j]) d.used |= 1 << j;
  d.nco = d.conf.tx.nco_test != 0;
  const double dac_mhz = double(d.conf.dac_clk) / 1e6;
  std::printf("ELVON TX readback (%s, DAC %.3f MHz, interp %dx%d, DACs 0x%X)\n", d.nco ? "NCO test" : "JESD", dac_mhz,
              d.plan.tx_interp[0], d.plan.tx_interp[1], unsigned(d.used));
  chip_clocks(d);
  dac_analog(d);
  global_datapath(d);
  dac_pages(d);
  // Levels are cumulative: level 3 runs after the forcing of level 2.
  if (level >= 2) force_on(d);
  if (level >= 3) read_paths(d);
  // Has to precede the change of SPI select, while writes still reach the converter.
  d.put(kAccess, d.found);
  set_spi_select(p, d.saved);
  board_front_end(d);
  std::printf("ELVON TX readback: %d mismatch%s\n", d.count, d.count == 1 ? "" : "es");
  return d.count;
}

// Solves the loaded configuration afresh to get the expected values; if the solver refuses, its
// text is printed and -1 returned. The ELVONTXDUMP flag sets the depth, 1 by default.
int elvon_tx_dump(QUBSTRUCT* p) {
  elvon_cfg cfg;
  elvon_cfg_load(p, 0, 0, &cfg);
  char text[qor::part::kMxfeTextSize] = {};
  if (elvon_cfg_solve(&cfg, text, sizeof text) < 0) {
    std::printf("%s", text);
    return -1;
  }
  return elvon_ad9082_tx_dump(p, &cfg, findintflagdef("ELVONTXDUMP", p->config ? p->config : "", 1));
}

} // extern "C"
