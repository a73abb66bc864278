// The RF transceiver module (D2RF output, RF2D input) on a simulated card:
// a command module (iom/cmdmod.h) in the module's site with the module's
// parts, and chip models on three of them:
//  - part 23, the AD9361: a register file (0x000-0x3FF) in the command
//    module's registers of the part, with hooks per register on writes and
//    reads (`Ad9361::on_write`, `Ad9361::on_read`) where further chip
//    behaviour is added; built in: the VCO lock bit (bit 1) of 0x247 (RX)
//    and 0x287 (TX), set once the synthesizer's integer word has been
//    written, and the part status (op 1 arg 0); the calibrations
//    (`D2rf::cal`, ad9361_cal.h) sit on the hooks of 0x016, 0x0A0, 0x0A7;
//  - part 19, the Si5338: 256 registers on two pages (register 255 selects
//    the page), the lock status 218 and the calibration values 235-237
//    answering what the test sets;
//  - part 31, the half-band interpolator: its configuration words (op 0
//    args 0-3) and two coefficient memories (op 2 arg 256 selects, op 2
//    args 0-255 the coefficients).
// The other parts keep what they get. Faults: an RX or TX VCO that never
// locks, calibrations that never end or a quadrature pass good at one
// offset only (`D2rf::cal`), and (the command module's) a session held
// under another key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/iom/cmdmod.h"
#include "platform/sim/iom/d2rf/ad9361_cal.h"

namespace qor::sim {

struct D2rfFaults {
  bool no_lock_rx = false; // the RX VCO never locks
  bool no_lock_tx = false; // the TX VCO never locks
};

class D2rf;

// The AD9361 behind part 23.
class Ad9361 {
public:
  static constexpr int kRegs = 0x400;
  static constexpr uint32_t kRxLockStatus = 0x247, kTxLockStatus = 0x287, kRxIntegerLow = 0x231, kTxIntegerLow = 0x271;
  static constexpr uint8_t kLockBit = 0x02;

  // A register's value as written (the write mask applied).
  uint8_t reg(uint32_t r) const;
  void set_reg(uint32_t r, uint8_t v);
  // Every register write in order {register, value}.
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  // The values a register took, in order.
  std::vector<uint8_t> taken(uint32_t r) const;

  // Hooks, added (several per register run in the order added): a write
  // hook sees the register's new value; a read hook may answer a read
  // (the first answering one wins), nothing leaves it to the register file.
  using WriteHook = std::function<void(Ad9361&, uint32_t reg, uint8_t value)>;
  using ReadHook = std::function<std::optional<uint8_t>(Ad9361&, uint32_t reg)>;
  void on_write(uint32_t r, WriteHook h) { write_hooks_[r].push_back(std::move(h)); }
  void on_read(uint32_t r, ReadHook h) { read_hooks_[r].push_back(std::move(h)); }

  uint32_t status = 0; // the part status (op 1 arg 0)
  uint32_t pins = 0;   // the part's value (op 0): reset pulse, pins
  int resets = 0;      // reset pulses (1 then 0)
  int lock_polls = 0;  // reads of 0x247 and 0x287
  // Whether the VCO of the synthesizer at offset 0 (RX) or 0x40 (TX) locks now.
  bool locked(bool rx) const;

  D2rf* module = nullptr;

private:
  friend std::shared_ptr<D2rf> fit_d2rf(Card& card, int port);
  void written(uint32_t r, uint8_t v);
  std::optional<uint8_t> read(uint32_t r);
  std::map<uint32_t, std::vector<WriteHook>> write_hooks_;
  std::map<uint32_t, std::vector<ReadHook>> read_hooks_;
  std::array<bool, 2> programmed_{}; // RX, TX integer word written
};

// The Si5338 behind part 19.
class Si5338Sim {
public:
  uint8_t reg(int page, int r) const { return regs_[size_t(page & 1)][size_t(r & 0xFF)]; }
  uint8_t page() const { return regs_[0][0xFF] & 1; }
  uint8_t status = 0;                            // register 218 (0: locked, no alarm)
  std::array<uint8_t, 3> fcal{0x2A, 0x15, 0x02}; // registers 235, 236, 237
  std::vector<std::pair<int, uint8_t>> writes;   // {page * 256 + register, value}

private:
  friend std::shared_ptr<D2rf> fit_d2rf(Card& card, int port);
  std::array<std::array<uint8_t, 256>, 2> regs_{};
};

// The interpolator behind part 31.
struct Interpolator {
  std::array<uint32_t, 4> config{};                  // op 0 args 0-3
  uint32_t select = 0;                               // op 2 arg 256
  std::array<std::array<uint32_t, 256>, 2> memory{}; // coefficient memories 0, 1 (as written, masked)
  std::array<int, 2> loaded{};                       // coefficients written per memory
};

class D2rf {
public:
  // Part numbers of the module.
  static constexpr int kControl = 0, kState = 1, kSwitch = 10, kRfPath = 12, kSi5338 = 19, kTxPath = 21, kBand = 22,
                       kAd9361 = 23, kTone = 27, kCore = 28, kTimer = 29, kDebug = 30, kInterp = 31, kTiming = 40;
  // The address of part/sub-unit (0x100 when the module has no such part).
  static uint32_t address(int part, int sub = 0);
  static CmdModDesc desc();

  std::shared_ptr<CmdModule> mod;
  D2rfFaults faults;
  Ad9361 ad9361;
  Ad9361Cal cal; // the AD9361's calibrations
  Si5338Sim si5338;
  Interpolator interp;

  // What a part holds now: its value (op 0) and registers (op 2).
  uint32_t value(int part, int sub = 0) const { return mod->value(uint8_t(address(part, sub))); }
  uint32_t reg(int part, int sub, uint32_t r) const { return mod->reg(uint8_t(address(part, sub)), r); }
  // The commands a part took in order: op 0 data, or op 2 data of one argument.
  std::vector<uint32_t> taken(int part, int sub, int op, int arg = 0) const;
};

// Fits the module to module port 1 or 2 of a card (its site's window).
std::shared_ptr<D2rf> fit_d2rf(Card& card, int port = 1);

} // namespace qor::sim
