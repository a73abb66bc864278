// Simulated JTAG chains of a card: devices on the card's chains that answer
// card command 20 as the card controller shifts for the host. One device per
// chain, found by the chain code of the select word (bits 16-28).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qor::sim {

struct JtagDevice;

// What a device does beyond IDCODE and USERCODE when it takes configuration:
// it sees every instruction and every 32-bit word shifted in, and may answer
// card command 20 words of its own.
class ConfigPort {
public:
  virtual ~ConfigPort() = default;
  // An instruction was loaded; a data register to capture, or nothing.
  virtual std::optional<std::vector<uint32_t>> instruction(JtagDevice&, uint32_t) { return std::nullopt; }
  // A 32-bit word shifted in under instruction ir.
  virtual void word(JtagDevice&, uint32_t /*ir*/, uint32_t /*in*/) {}
  // A card command 20 the device answers itself, or nothing.
  virtual std::optional<uint32_t> command(JtagDevice&, uint32_t, uint32_t, uint32_t) { return std::nullopt; }
};

struct JtagDevice {
  uint32_t idcode = 0;
  uint32_t usercode = 0;
  uint32_t user1 = 0; // USER1 data register (shifted out, replaced by what is shifted in)
  uint32_t user2 = 0;
  uint32_t status = 0;          // port-5 status word
  int irlen = 10;               // instruction length: 6, 10 or 14 (10 for Intel-family parts)
  bool intel = false;           // Intel-family instruction codes
  bool silent = false;          // fault: the device does not answer (TDO reads all ones)
  std::vector<uint32_t> sample; // boundary-scan sample; empty: derived from the IDCODE
  // Further data registers (a system monitor, a sensor): the register of an
  // instruction given the last 32-bit word shifted in, or nothing.
  std::function<std::optional<uint32_t>(uint32_t ir, uint32_t last_in)> extra;
  // A register of its own behind an instruction (a transceiver's
  // configuration port): the answer of a 32-bit data shift given the
  // instruction, the word shifted in and the command's length word, or
  // nothing where the usual registers answer.
  std::function<std::optional<uint32_t>(uint32_t ir, uint32_t in, uint32_t len)> shift32;
  std::shared_ptr<ConfigPort> config; // configuration logic, when the device takes configuration
};

// What is fitted on a card's chains.
struct JtagFit {
  std::vector<std::pair<uint32_t, JtagDevice>> devices; // chain code, device
  std::vector<uint32_t> nodes;                          // chain codes with a node message buffer
};

// Instruction codes as the devices decode them (low irlen bits).
inline constexpr uint32_t kIrIdcode = 0x3FC9, kIrUsercode = 0x3FC8, kIrUser1 = 0x3FC2, kIrUser2 = 0x3FC3,
                          kIrSample = 0x3FC1;
inline constexpr uint32_t kIntelIdcode = 0x006, kIntelUsercode = 0x007, kIntelVir = 0x00E, kIntelVdr = 0x00C,
                          kIntelSample = 0x005;

class JtagChains {
public:
  // Card memory for staged shifts (commands -11 and -12).
  std::function<uint32_t(uint32_t addr)> mem_read;
  std::function<void(uint32_t addr, uint32_t v)> mem_write;

  void add(uint32_t chain_code, const JtagDevice& d) {
    State s;
    s.d = d;
    devs_[chain_code & 0x1FFF] = s;
  }
  JtagDevice* device(uint32_t chain_code);
  // One card command 20 {address, data, length}: the answer word.
  uint32_t command(uint32_t addr, uint32_t data, uint32_t len);
  // Card commands 20 seen since the last clear (for tests that count shifts).
  int commands = 0;
  // A FIFO block (command -10 {count, select}): the words the chain still
  // takes from the host FIFO, each shifted in as a 32-bit data word.
  uint32_t fifo_left = 0;
  int fifo_blocks = 0;
  void fifo_word(uint32_t w);

private:
  struct State {
    JtagDevice d;
    std::vector<uint32_t> dr; // captured data register, 32 bits per word, LSB first
    size_t pos = 0;           // next bit to shift out
    uint32_t ir = 0;
    uint32_t vsel = 0;    // Intel virtual register selection (0x8000 user 1, 0x4000 user 2)
    uint32_t last_in = 0; // last 32-bit word shifted in
  };
  uint32_t take(State& s, int bits, uint32_t in);
  void load_ir(State& s, uint32_t ir);
  std::map<uint32_t, State> devs_;
  static constexpr uint32_t kOpStatus = 0xFF0000FFu;
  uint32_t fifo_chain_ = 0;
};

} // namespace qor::sim
