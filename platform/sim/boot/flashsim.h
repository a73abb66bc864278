// Simulated boot storage: the SPI NOR flash behind an FPGA's user register
// 1 (bit order, the reply one bit late, JEDEC id, 3- and 4-byte addressing,
// write-enable latch, busy flag status for the erase and page times, page
// wrap, erase to all ones, programming that only clears bits, reboots that
// reload the FPGA from it) and the Platform Flash PROMs of a card chain
// (IDCODE, address and data shifts, erase seen in the captured instruction,
// programming that needs its delay, block reads).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/jtag/jtagsim.h"

namespace qor::sim {

// A device that takes the data phases of some instructions bit by bit,
// long staged shifts included; what it does not take goes to inner.
class BitShiftPort : public ConfigPort {
public:
  Card* card = nullptr;
  std::shared_ptr<ConfigPort> inner; // the FPGA's own configuration logic, if any
  int ir_at = -1;                    // instruction bit position on a module chain (12 or 20), -1: 28 minus the length

  std::optional<std::vector<uint32_t>> instruction(JtagDevice& d, uint32_t ir) override;
  void word(JtagDevice& d, uint32_t ir, uint32_t in) override;
  std::optional<uint32_t> command(JtagDevice& d, uint32_t addr, uint32_t data, uint32_t len) override;

protected:
  uint64_t now() const { return card ? card->now() : 0; }
  virtual bool mine(const JtagDevice& d, uint32_t ir) const = 0;
  // An instruction of its own was loaded: the captured instruction value.
  virtual uint32_t loaded(uint32_t ir) = 0;
  virtual int bit(int in) = 0; // one data bit: the bit shifted out
  virtual void end() = 0;      // the data phase ended
  uint32_t ir_ = 0;

private:
  uint32_t shift(uint32_t in, int bits);
  bool active_ = false;
};

struct SpiOp {
  uint8_t op;
  uint32_t addr;
  uint32_t bytes; // data bytes
};

class SpiNor : public BitShiftPort {
public:
  // The flash of an identification result (1: 16 MiB 3-byte, 2: 32 MiB,
  // 3: 128 MiB 4-byte), type byte 0xBA.
  explicit SpiNor(int kind);
  uint8_t jedec[20] = {};
  uint32_t size = 0;
  // Times of the busy flag.
  uint64_t page_us = 300, sector_us = 40'000, block_us = 150'000, bulk_us = 20'000'000;
  // Faults.
  bool never_ready = false;
  bool write_protect = false;
  int64_t stuck_addr = -1; // a byte whose bit stuck_mask stays 1
  uint8_t stuck_mask = 0;
  int64_t silence_at_read = -1; // the card's controller stops answering once a read of this address is shifted in
  // State.
  bool four_byte = false, wel = false;
  std::vector<SpiOp> ops; // every command, in order
  int reloads = 0;        // FPGA reloads from the flash
  uint8_t get(uint32_t a) const;
  void set(uint32_t a, uint8_t v);
  int count(uint8_t op) const;

protected:
  bool mine(const JtagDevice& d, uint32_t ir) const override;
  uint32_t loaded(uint32_t ir) override;
  int bit(int in) override;
  void end() override;

private:
  bool busy() const { return never_ready || now() < busy_until_; }
  int addr_bytes(uint8_t op) const;
  size_t header(uint8_t op) const;
  uint32_t address() const;
  uint8_t reply(uint8_t op, size_t k) const;
  int out_bit(size_t q) const;
  void erase(uint32_t from, uint32_t bytes, uint64_t us);
  std::map<uint32_t, std::vector<uint8_t>> blocks_; // 64 KiB blocks written (others all ones)
  std::vector<uint8_t> in_;
  uint8_t cur_ = 0;
  size_t nbits_ = 0;
  uint64_t busy_until_ = 0;
  bool reset_enabled_ = false;
};

class PromSim : public BitShiftPort {
public:
  explicit PromSim(int family); // 1, 2 or 4
  int family;
  uint32_t idcode;
  std::vector<uint8_t> mem; // contents, in the order the data shifts carry them
  uint64_t erase_us = 3'000'000;
  uint64_t program_us; // the least program delay
  int64_t stuck_addr = -1;
  uint8_t stuck_mask = 0;
  int erases = 0, programs = 0;
  std::vector<uint32_t> program_addrs; // byte addresses of the blocks programmed
  // The CRC of the data words shifted in, as the card keeps it: card
  // command 0 answers it and starts it again (where nothing else owns
  // card command 0).
  uint32_t transfer_crc = 0;

protected:
  bool mine(const JtagDevice&, uint32_t) const override { return true; }
  uint32_t loaded(uint32_t ir) override;
  int bit(int in) override;
  void end() override;

private:
  void settle();
  uint32_t addr_ = 0, read_at_ = 0;
  std::vector<uint8_t> in_, data_;
  size_t nbits_ = 0;
  bool pending_ = false;
  uint64_t program_at_ = 0;
  uint64_t erase_until_ = 0;
};

// Fits an SPI flash behind the FPGA on a chain (with idcode, and usercode
// for a processor module's FPGA); card command 17 with 0xF40 at the chain
// (after 0xF03), and card command 23 words ending the reboot packets,
// reload the FPGA from it.
std::shared_ptr<SpiNor> fit_spi_flash(Card& card, uint32_t chain, int kind, uint32_t idcode, int irlen,
                                      uint32_t usercode = 0);
// Fits a Platform Flash PROM on a chain (and card command 0's answer); ir_at 12 on the module chain (port
// 4), 20 at module site 2.
std::shared_ptr<PromSim> fit_prom(Card& card, uint32_t chain, int family, int ir_at = 12);

} // namespace qor::sim
