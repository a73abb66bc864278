// I/O modules of a simulated card, as the module framework reaches them:
//
// - a soft-processor module per site: its memory window (card commands 16
//   and 17 through the site's select: | 0x104 loads the window address,
//   | 0x100 reads or writes at it, advancing by a word); writing the word
//   count as one byte to the control word triggers the queued block, which
//   the module checks (tag, check word) and runs in virtual time (the status
//   reads the count meanwhile) on its registers and parts, then reports 0 or
//   a negative status; message replies go to the command area;
// - part windows at part * 256 (data word) and + 4 (control word): 0x2FFF
//   loads the mask, other values run the operation: 0 writes the part's
//   control value, 1 requests its status word, 2 writes a register (by the
//   argument), 3 requests a register, each write under the loaded mask; a
//   part reads busy for a set number of control reads after each command;
// - the raw part stream of card command 29, taken through the FIFO;
// - module registers: card commands 27 (write) and 28 (read) of series-5
//   cards, and the I/O controller bit stream (registers 0x46 and 0x86) of
//   older cards, decoded into register values;
// - faults: a silent module, a foreign tag, a negative status, a bad check
//   word, a block outlasting the host's polls.
//
// Everything runs under the card's mutex (inside its command handlers).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

// One part of a module.
struct ModPart {
  uint32_t data = 0; // data word
  uint32_t ctl = 0;  // control word as the host reads it
  uint32_t mask = 0xFFFFFFFFu;
  int busy_reads = 0; // control reads that show busy after each command
  int busy_left = 0;
  uint32_t value = 0;                // control value (operation 0)
  uint32_t status = 0;               // status word (operation 1)
  std::map<uint32_t, uint32_t> regs; // registers by argument (operations 2 and 3)
  uint32_t high = 0;                 // high status field read back in bits 16-31
  struct Cmd {
    int op;
    uint32_t arg, data, mask;
    uint32_t high = 0; // bits 16-31 of a direct command's control word
    bool operator==(const Cmd&) const = default;
  };
  std::vector<Cmd> log; // commands run, oldest first
  // A module model's hook on the part's commands: called, under the card's
  // mutex, after each command has run (it may answer in data).
  std::function<void(ModPart&, const Cmd&)> on_cmd;
  std::vector<uint32_t> stream; // raw words streamed to the part (card command 29)
  uint32_t stream_addr = 0;
  uint32_t stream_left = 0; // words of the stream still to come
};

enum class ModFault { None, Silent, ForeignTag, NegativeStatus, BadCheck, Slow };

// A soft-processor module in a site.
class SoftModule {
public:
  ModFault fault = ModFault::None;
  int16_t negative_status = -3; // status of ModFault::NegativeStatus
  uint64_t us_per_word = 20;    // run time of one command word
  uint64_t slow_us = 2000000;   // run time of a block under ModFault::Slow
  uint8_t crc_byte = 0x5C;      // answer of the CRC command

  std::map<uint32_t, uint32_t> window;               // window words by address (0xFD......)
  std::map<uint32_t, uint32_t> regs;                 // registers the block's commands reach (24-bit address)
  std::vector<std::pair<uint32_t, uint32_t>> writes; // register writes in order
  std::map<int, ModPart> parts;
  int blocks_run = 0;                        // blocks taken and run
  int triggers = 0;                          // count triggers seen
  std::vector<std::vector<uint32_t>> blocks; // the words of each block taken
  // A module model's hooks on the blocks' register writes: called, under the
  // card's mutex, for each write after regs holds it, in the order fitted. A
  // hook may answer in regs (what a later read of the block gives).
  using WriteHook = std::function<void(SoftModule&, uint32_t reg, uint32_t value)>;
  std::vector<WriteHook> write_hooks;
  // A module model's hooks on the part commands: called, under the card's
  // mutex, after each command has run on its part (a read's data word
  // loaded), in the order fitted. A hook may answer in the part's data word.
  using PartHook = std::function<void(SoftModule&, int part, ModPart&, const ModPart::Cmd&)>;
  std::vector<PartHook> part_hooks;

  uint32_t word(uint32_t addr) const;
  void set_word(uint32_t addr, uint32_t v) { window[addr & ~3u] = v; }
  ModPart& part(int p) { return parts[p]; }

  // The window of card commands 16 and 17 (low half of the select address).
  bool command(Card& c, int fn, uint32_t low, uint32_t data, uint32_t len, uint32_t& answer);
  // Words of a FIFO burst that the window expects; takes them.
  uint32_t fifo_wanted() const { return fifo_left_; }
  void fifo_word(uint32_t w);

private:
  void store(uint32_t addr, uint32_t v, uint32_t len);
  void trigger(Card& c, uint32_t count);
  void settle(Card& c);
  int16_t run(const std::vector<uint32_t>& cmds);
  void part_ctl(int p, uint32_t v);
  void part_cmd(int p, ModPart& pt, int op, uint32_t arg, uint32_t data, uint32_t mask, uint32_t high);
  uint32_t ptr_ = 0;
  uint32_t fifo_left_ = 0;
  bool pending_ = false;
  uint64_t due_ = 0;
  std::vector<uint32_t> block_;
};

// Module registers of a site: values by register address, and the words
// decoded from the older cards' bit stream.
struct ModRegs {
  std::map<uint32_t, uint32_t> regs;
  std::vector<std::pair<uint32_t, int>> stream_values; // value, bit count, per decoded write
  int stream_words = 0;                                // I/O controller words seen
  std::vector<uint32_t> pending;                       // words of a stream in progress
  bool in_stream = false;
  // Every write in order, in virtual time (stream: decoded from the older
  // cards' bit stream, which carries no register address; reg is 0 then).
  struct Write {
    uint32_t reg, value;
    uint64_t us;
    bool stream;
  };
  std::vector<Write> log;
  // A module model's hook on the writes: called, under the card's mutex, for
  // each write after it is logged and held in regs, hooks in the order they
  // were fitted. A hook may answer in regs (what the module then holds).
  using Hook = std::function<void(ModRegs&, const Write&)>;
  std::vector<Hook> hooks;
  void watch(Hook h) { hooks.push_back(std::move(h)); }
  // A module model's hook on the reads of series-5 cards: called before the
  // read answers from regs (a model may set what the read gives).
  using ReadHook = std::function<void(ModRegs&, uint32_t reg)>;
  std::vector<ReadHook> read_hooks;
  void wrote(uint64_t us, uint32_t reg, uint32_t value, bool stream) {
    const Write w{reg, value, us, stream};
    log.push_back(w);
    for (size_t i = 0; i < hooks.size(); ++i) hooks[i](*this, w);
  }
};

class Quenta;
class D2awg;
class D2rf;
struct GpsModel;

struct IomSim {
  std::array<std::unique_ptr<SoftModule>, 2> soft; // sites 1 and 2 (null: none fitted)
  std::shared_ptr<Quenta> quenta;                  // the wideband ADC module (iom/rovald/quenta.h)
  std::array<std::shared_ptr<D2rf>, 2> d2rf;       // RF transceiver modules by site (iom/d2rf/d2rf.h)
  std::array<ModRegs, 2> modregs;
  std::array<std::shared_ptr<D2awg>, 2> d2awg;  // waveform DAC modules by site (iom/d2awg/awg.h)
  std::array<std::shared_ptr<GpsModel>, 2> gps; // GPS modules by site (iom/gps/gps.h)
  SoftModule* site(int s) { return soft[size_t(s)].get(); }
};

// The card's module behaviour, made by the card: module registers, the part
// stream command, and soft-processor modules where its description has them.
std::shared_ptr<IomSim> install_modules(Card& card);
// Puts soft-processor modules in the sites asked for (site 1 first; a site
// that has one keeps it); gives the card's modules.
std::shared_ptr<IomSim> fit_modules(Card& card, bool soft1, bool soft2);

} // namespace qor::sim
