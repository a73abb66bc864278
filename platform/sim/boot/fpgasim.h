// Simulated chain devices that take configuration: a Xilinx-class FPGA
// (JPROGRAM, CFG_IN, JSTART, configuration status, USERCODE after a good
// load), a Stratix-class FPGA (PROGRAM, STARTUP, marker USERCODE) and the
// secure device manager of the newest family (command FIFO, responses,
// configuration status with busy, error and progress, data register).
// Each keeps the words its data phase took, for their count and word CRC.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/sim/jtag/jtagsim.h"

namespace qor::sim {

// The count and word CRC of a data phase.
struct DataPhase {
  std::vector<uint32_t> words;
  size_t count() const { return words.size(); }
  uint32_t crc() const;
};

class XilinxConfig : public ConfigPort {
public:
  // Faults.
  bool never_done = false;          // status never shows done
  uint32_t good_usercode = 0x5A71D; // USERCODE after a good load
  // State.
  DataPhase data; // from the dummy word before the last sync, trailing zero words dropped
  int programs = 0, starts = 0;
  bool configured = false;
  uint32_t usercode_before = 0xFFFFFFFFu;

  std::optional<std::vector<uint32_t>> instruction(JtagDevice& d, uint32_t ir) override;
  void word(JtagDevice& d, uint32_t ir, uint32_t in) override;
  // A device that kept its configuration while the card had power: it holds
  // image and reads as done, with the good USERCODE.
  void keep(std::vector<uint32_t> image);

private:
  bool synced_ = false;
  bool frozen_ = false;   // the data phase ended with JSTART
  bool status16_ = false; // the last status read asked for a 16-bit status
  uint32_t prev_ = 0;
  std::vector<uint32_t> raw_;
};

class StratixConfig : public ConfigPort {
public:
  bool never_done = false;
  uint32_t marker = 0x4756; // upper 16 bits of the USERCODE after a good load
  DataPhase data;           // words taken under PROGRAM
  int programs = 0, startups = 0;
  bool configured = false;

  std::optional<std::vector<uint32_t>> instruction(JtagDevice& d, uint32_t ir) override;
  void word(JtagDevice& d, uint32_t ir, uint32_t in) override;
};

// The secure device manager, reached by its own card command 20 words.
class AgilexSdm : public ConfigPort {
public:
  // Faults.
  bool refuse = false;       // refuses the configuration request
  int stall_after = -1;      // progress stops after this many data blocks (-1 never)
  uint32_t accept_limit = 0; // words taken from each block at most (0: all)
  // While fall_backs > 0, a block arriving when fall_back_at words (or more)
  // are taken drops the last 1024 of them instead (the progress falls back).
  uint32_t fall_back_at = 0;
  int fall_backs = 0;
  bool error = false;      // status error once a block arrived
  uint32_t used_slots = 0; // command FIFO slots reported in use
  int busy_reads = 0;      // status reads showing busy after each data block (-1: busy for good)
  // The configuration request this device answers (argument and reply).
  uint64_t argument = 0, reply = 0;
  uint32_t image_words = 0; // words of a complete image
  // State.
  DataPhase data; // image words accepted, in order
  int blocks = 0;
  int bad_leads = 0; // blocks whose lead bits were wrong
  bool configured = false;

  std::optional<std::vector<uint32_t>> instruction(JtagDevice& d, uint32_t ir) override;
  std::optional<uint32_t> command(JtagDevice& d, uint32_t addr, uint32_t data, uint32_t len) override;
  // Words of a data block arriving as USB bulk frames.
  void bulk(const std::vector<uint32_t>& words);
  // One 34-bit command word, as if shifted into the command register.
  void command_word(uint64_t w) { push_command(w); }
  // Further mailbox commands (the flash behind the device manager): a whole
  // command in, true when it was answered (its response words pushed).
  std::function<bool(const std::vector<uint64_t>& cmd, std::deque<uint64_t>& out)> mailbox;

private:
  void push_command(uint64_t w);
  void finish_block();
  uint64_t value();
  uint64_t data_status() const;
  uint32_t ir_ = 0;
  uint32_t first_ = 0;        // first part of a data-register shift
  uint64_t cur_ = 0;          // register value being read out
  std::vector<uint64_t> cmd_; // command being received
  std::deque<uint64_t> resp_; // responses waiting
  bool in_block_ = false;
  mutable int busy_left_ = 0; // busy status reads still to come
  std::vector<uint8_t> bits_; // a data block being shifted, one bit each
};

} // namespace qor::sim
