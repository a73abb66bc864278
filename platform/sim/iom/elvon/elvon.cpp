// The simulated elvon module behind the part bridge of card type 9.
#include "platform/sim/iom/elvon/elvon.h"

#include "hw/elvon_hw.h"
#include "hw/iocport.h"
#include "platform/mxfe/regmap.h"

namespace qor::sim {

namespace ev = qor::hw::elvon;
namespace rg = qor::mxfe::reg;

namespace {

// Registers are 32-bit words on the bridge, but the converter takes bytes, so a write to it keeps
// bits 0-7 alone.
constexpr uint32_t kLow8 = 0xFF;
constexpr int kConvRegMask = 0x7FFF; // the kit's read flag is not part of the register

// Used for the soft reset, the reset pin and the first fitting. The scratch value is saved before
// the clear and put back after it; a scratch register never written comes back as 0. The clear
// also drops the per-DAC copies, since they live in the same map.
void conv_defaults(ElvonModule& m) {
  const auto scratch = m.conv.find(rg::kAdScratch);
  const uint8_t keep = scratch == m.conv.end() ? 0 : scratch->second;
  m.conv.clear();
  m.conv[rg::kAdProdLsb] = 0x82;
  m.conv[rg::kAdProdMsb] = 0x90;
  m.conv[rg::kAdGrade] = 0x03;
  m.conv[rg::kAdDacPowerDown] = 0xFF;
  m.conv[rg::kAdBoot0] = 0x09; // booted, clock switched
  m.conv[rg::kAdBoot2] = 0xF0; // waiting in the application
  m.conv[rg::kAdScratch] = keep;
}

// DAC registers kept per DAC, the DAC page register's bits choosing which.
bool paged(int reg) {
  return reg == rg::kAdXbar || reg == rg::kAdDdsmCfg || (reg >= rg::kAdMainFtw && reg < rg::kAdMainFtw + 6) ||
         reg == rg::kAdDcOffset || reg == rg::kAdDcOffset + 1 || reg == rg::kAdCalModeDef || reg == rg::kAdBlanking;
}
// Per-DAC copies share the map with the plain registers under the key reg | (DAC + 1) << 16. A
// masked register is at most 0x7FFF, so the keys cannot collide: DAC 0's copy of register r is at
// 0x10000 | r.
constexpr int kPageShift = 16;

void conv_write(ElvonModule& m, int reg, uint8_t v) {
  reg &= kConvRegMask;
  // Logged before anything is decided, so the log holds the value as sent, also for a reset or for
  // a paged write with no DAC selected.
  m.conv_writes.push_back({reg, v});
  if (paged(reg)) {
    const auto pg = m.conv.find(rg::kAdDacPage);
    const int bits = pg == m.conv.end() ? 0 : pg->second & 0x0F;
    // One write reaches each selected DAC: page bits 0x05 store it for DACs 0 and 2, page bits 0
    // store it nowhere.
    for (int j = 0; j < 4; ++j)
      if (bits >> j & 1) m.conv[reg | (j + 1) << kPageShift] = v;
    return;
  }
  // Bits 0 and 7 must both be set. The configuration value itself is not stored, so the register
  // reads 0 after the reset.
  if (reg == rg::kAdSpiConfig && (v & 0x81) == 0x81) {
    conv_defaults(m);
    return;
  }
  // The fault sets the four power-down bits whatever was written, which also keeps the DLL status
  // in conv_status at 0.
  if (reg == rg::kAdDacPowerDown && m.faults.dac_stuck_off) v |= 0x0F;
  if (reg == rg::kAdDacPowerDown) v |= 0xF0; // bits 4-7 read as set
  m.conv[reg] = v;
}

// Plain lookup that neither counts as a read nor computes a status; conv_status relies on it. A
// register never written is 0.
uint8_t conv_reg(const ElvonModule& m, int reg) {
  const auto it = m.conv.find(reg);
  return it == m.conv.end() ? 0 : it->second;
}

// The status registers the converter computes.
bool conv_status(const ElvonModule& m, int reg, uint8_t* v) {
  // The converter's clock needs both the HMC7044 locked and its own enable bit. Every status below
  // except the DLL's depends on it.
  const bool clk = m.clocks_locked() && (conv_reg(m, rg::kAdClkPllEnable) & 1);
  const uint8_t jtx = conv_reg(m, rg::kAdJtxLinkEnable), jrx = conv_reg(m, rg::kAdJrxLinkEnable);
  // Any nonzero count holds the links down. A negative one does so for good, because the core
  // reset only counts down from positive values.
  const bool up = clk && m.faults.links_down_resets == 0;
  const bool c204 = (conv_reg(m, rg::kAdJrx204c) & 0x80) != 0;
  if (reg == rg::kAdClkPll) {
    *v = clk && !m.faults.conv_pll_unlocked ? 3 : 0;
  } else if (reg == rg::kAdDllStatus) {
    // The DLL of the DAC pair the access register names locks while one of
    // its DACs is powered.
    const int pair = (conv_reg(m, rg::kAdDacAccess) & 3) == 2 ? 1 : 0;
    *v = (~conv_reg(m, rg::kAdDacPowerDown) >> (2 * pair) & 3) ? 1 : 0;
  } else if (reg == rg::kAdJesdPll) {
    *v = clk ? 1 : 0;
  } else if (reg >= rg::kAdJrxStatus && reg < rg::kAdJrxStatus + 4) {
    // Two byte registers per link, low byte first: offset 3 is the high byte of link 1.
    const int link = (reg - rg::kAdJrxStatus) / 2;
    // A link that is up with the 204C bit set gives 0x0600, so its low register reads 0x00 and its
    // high one 0x06; without that bit they read 0xFF and 0x00.
    const uint16_t w = up && (jrx >> link & 1) ? (c204 ? 0x0600 : 0x00FF) : (c204 ? 0x0100 : 0);
    *v = uint8_t((reg - rg::kAdJrxStatus) % 2 ? w >> 8 : w);
  } else if (reg >= rg::kAdJtxStatus && reg < rg::kAdJtxStatus + 4) {
    const int link = (reg - rg::kAdJtxStatus) / 2;
    *v = (reg - rg::kAdJtxStatus) % 2 ? 0 : up && (jtx >> link & 1) ? 0x60 : 0;
  } else {
    // Not a computed register: *v is untouched and conv_read goes on to the stored values.
    return false;
  }
  return true;
}

// Computed statuses come first, so a value written to one of those registers is stored but never
// read back.
uint8_t conv_read(ElvonModule& m, int reg) {
  ++m.conv_reads;
  reg &= kConvRegMask;
  if (uint8_t v = 0; conv_status(m, reg, &v)) return v;
  if (paged(reg)) {
    const int bits = conv_reg(m, rg::kAdDacPage) & 0x0F;
    // With several DACs selected the lowest one answers: page bits 0x06 read DAC 1.
    for (int j = 0; j < 4; ++j)
      if (bits >> j & 1) return conv_reg(m, reg | (j + 1) << kPageShift);
    return 0;
  }
  const auto it = m.conv.find(reg);
  return it == m.conv.end() ? 0 : it->second;
}

void hmc_write(ElvonModule& m, int reg, uint8_t v) {
  reg &= kConvRegMask;
  m.hmc[reg] = v;
}

uint8_t hmc_read(const ElvonModule& m, int reg) {
  reg &= kConvRegMask;
  // clocks_locked reads the PLL2 N registers back through this function; that ends because they
  // are not the alarm register.
  if (reg == rg::kHmcAlarm) return m.clocks_locked() ? rg::kHmcLocked : 0;
  const auto it = m.hmc.find(reg);
  return it == m.hmc.end() ? 0 : it->second;
}

bool spi_to_conv(const ElvonModule& m) { return (m.spi & ev::kSpiConv) != 0; }

bool cpld_answers(const ElvonModule& m) {
  if (m.faults.silent_cpld) return false;
  // Only the latest control word counts: writing another one after the retry word silences the
  // test register again.
  if (m.faults.cpld_needs_retry) return m.control == ev::kCpldControlRetry;
  return true;
}

// A CPLD command (part 0) of function func at address a; a read's answer in *out.
void cpld(ElvonModule& m, int func, uint32_t a, uint32_t data, uint32_t* out) {
  // The control word and the clock status are matched on the whole address, before it is split
  // into device, operation and register.
  if (func == ev::kFnCtl && a == uint32_t(ev::kCpldControl)) {
    m.control = data;
    return;
  }
  if (func == ev::kFnStatus && a == uint32_t(ev::kClockStatus)) {
    *out = m.clocks_locked() ? ev::kClockLocked : 0;
    return;
  }
  const int dev = int(a >> ev::kDevShift) & 0xF, op = int(a >> ev::kOpShift) & 0xF;
  const int reg = int(a & 0xFFFF);
  if (func == ev::kFnWrite) {
    // Logged even when the SPI select then keeps the write from reaching a device.
    m.cpld_writes.push_back({a, data});
    if (op == ev::kOpPin && dev == ev::kDevHmc) {
      m.hmc_pin = uint8_t(data);
      // Clearing the registers also zeroes PLL2's N, so the clocks stay unlocked after the pin is
      // released until the host programs the HMC7044 again.
      if (data & 1) m.hmc.clear(); // a hardware reset
    } else if (op == ev::kOpPin && dev == ev::kDevConvReset) {
      m.conv_pin = uint8_t(data);
      if (data & 1) conv_defaults(m);
    } else if (op == ev::kOpWrite && !spi_to_conv(m)) {
      if (dev == ev::kDevHmc) hmc_write(m, reg, uint8_t(data));
      // The bounds keep the register index inside the front end's array; writes beyond it are
      // dropped.
      if ((dev == ev::kDevRx1 || dev == ev::kDevRx2) && reg < 3)
        m.rx[dev == ev::kDevRx1 ? 0 : 1][size_t(reg)] = uint8_t(data);
      if ((dev == ev::kDevTx0 || dev == ev::kDevTx1) && reg < 256)
        m.tx[dev == ev::kDevTx0 ? 0 : 1][size_t(reg)] = uint8_t(data);
    }
    return;
  }
  // Other functions leave *out at the 0 the caller set.
  if (func != ev::kFnRead) return;
  if (dev == ev::kDevCpld) {
    *out = cpld_answers(m) ? ev::kCpldTestAnswer : 0;
  } else if (spi_to_conv(m)) {
    *out = 0; // the bus is with the converter
  } else if (dev == ev::kDevHmc && op == ev::kOpResult) {
    *out = hmc_read(m, reg);
  } else if ((dev == ev::kDevRx1 || dev == ev::kDevRx2) && op == ev::kOpRead && reg < 3) {
    *out = m.rx[dev == ev::kDevRx1 ? 0 : 1][size_t(reg)];
  } else if ((dev == ev::kDevTx0 || dev == ev::kDevTx1) && op == ev::kOpRead && reg < 256) {
    *out = m.tx[dev == ev::kDevTx0 ? 0 : 1][size_t(reg)];
  }
}

// A byte is written in three steps: enter the mode, strobe, then write data at its address. Each
// byte needs its own strobe, and reads answer only in the mode.
void eeprom(ElvonModule& m, int func, uint32_t a, uint32_t data, uint32_t* out) {
  if (func == ev::kFnWrite) {
    if (a == uint32_t(ev::kEeStrobe)) {
      ++m.ee_strobes;
      // A strobe outside the mode arms nothing, so the write after it is not stored.
      m.ee_armed = m.ee_mode;
    } else if (m.ee_armed) {
      // Once armed, the next write other than a strobe is taken as data, even at the mode
      // register's address. An address past the end stores nothing but still uses up the strobe.
      if (a < m.ee.size()) {
        m.ee[a] = uint8_t(data);
        ++m.ee_writes;
      }
      m.ee_armed = false;
    } else if (a == uint32_t(ev::kEeMode)) {
      m.ee_mode = data == ev::kEeEnter;
    }
  } else if (func == ev::kFnRead && m.ee_mode && a < m.ee.size()) {
    *out = m.ee[a];
  }
}

} // namespace

uint16_t ElvonModule::hmc16(int reg) const { return uint16_t(hmc_read(*this, reg) | hmc_read(*this, reg + 1) << 8); }

bool ElvonModule::clocks_locked() const {
  // Needs PLL2's N programmed to a nonzero value and the reset pin low. Nothing is latched: the
  // answer follows the registers and faults at each call.
  return !faults.no_clock_lock && (hmc_pin & 1) == 0 && hmc16(rg::kHmcPll2N) != 0;
}

bool ElvonModule::links_enabled() const {
  const auto on = [this](int reg) {
    const auto it = conv.find(reg);
    return it != conv.end() && (it->second & 3) != 0;
  };
  return on(rg::kAdJtxLinkEnable) || on(rg::kAdJrxLinkEnable);
}

uint32_t ElvonModule::jesd_status() const {
  // Unlike the converter's link status, the core's also requires that the core is out of reset.
  const bool up = links_enabled() && clocks_locked() && !core_reset && faults.links_down_resets == 0;
  return up ? ev::kLinksUp : 0x1;
}

std::shared_ptr<ElvonModule> fit_elvon(IocPort& port, const ElvonFaults& f) {
  auto mod = std::make_shared<ElvonModule>();
  mod->faults = f;
  conv_defaults(*mod);
  ElvonModule* m = mod.get();
  // The handler holds a shared reference, so the module lives as long as the handler even if the
  // caller drops the returned pointer.
  port.on_part = [mod, m](IocPort& pt, uint32_t cmd, uint32_t data) {
    // The command word is part (bits 28-31), function (24-27) and address (0-23): 0x52000123 is
    // part 5, function 2, address 0x123.
    const int part = int(cmd >> 28), func = int(cmd >> 24) & 0xF;
    const uint32_t a = cmd & 0xFFFFFF;
    uint32_t out = 0;
    switch (part) {
    case ev::kCpld: cpld(*m, func, a, data, &out); break;
    case ev::kJesd:
      if (func == ev::kFnCtl && a == uint32_t(ev::kJesdControl)) m->jesd_control = data;
      if (func == ev::kFnStatus && a == uint32_t(ev::kJesdStatus)) out = m->jesd_status();
      if (func == ev::kFnRead && a == uint32_t(ev::kJesdControl)) out = m->jesd_control;
      if (func == ev::kFnWrite) {
        m->jesd_regs[a] = data;
        m->part2_writes.push_back({a, data});
      }
      break;
    case ev::kConv:
      if (func == ev::kFnCtl && a == uint32_t(ev::kSpiSelect) && !m->faults.spi_stuck) m->spi = data;
      if (func == ev::kFnStatus && a == uint32_t(ev::kSpiSelect)) out = m->spi;
      // While the bus is with the CPLD the write is lost and does not enter conv_writes.
      if (func == ev::kFnWrite && spi_to_conv(*m)) conv_write(*m, int(a), uint8_t(data & kLow8));
      if (func == ev::kFnRead) out = spi_to_conv(*m) ? conv_read(*m, int(a)) : 0;
      break;
    case ev::kCoreReset:
      if (func == ev::kFnCtl && a == 0) {
        // A reset counts on its release, a nonzero word followed by 0. With links_down_resets at
        // 2, two such pulses bring the count to 0; repeated zeros do nothing.
        if (m->core_reset && data == 0) {
          ++m->core_resets;
          if (m->faults.links_down_resets > 0) --m->faults.links_down_resets;
        }
        m->core_reset = data != 0;
      }
      break;
    case ev::kDone:
      if (func == ev::kFnCtl) m->done_word = data;
      break;
    case ev::kEeprom: eeprom(*m, func, a, data, &out); break;
    case ev::kMeter1:
    case ev::kMeter1 + 1: {
      auto& lm = m->meter[size_t(part - ev::kMeter1)];
      // The host can set words 1-3 only; word 0 is the level, which is left to the test.
      if (func == ev::kFnWrite && a >= 1 && a <= 3) lm[a] = data;
      if (func == ev::kFnRead && a == uint32_t(ev::kMeterWord)) out = lm[0];
      break;
    }
    // An unknown part returns before the register map is touched, so what it held there stays.
    default: return;
    }
    // The bridge answers a read with what its register map holds.
    pt.part_regs[uint32_t(part) << 24 | a] = out;
  };
  return mod;
}

} // namespace qor::sim
