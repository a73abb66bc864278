// The L-band tuner module (LB2D revisions up to 2) on a simulated series-5
// card's module register 0, which takes every command word:
//  - the shadow bytes (0x40000000 | i << 8 | b), read at 0x10000000 + i;
//  - the MAX2112 registers (0x40C00000 | r << 8 | d), whose images for
//    r = 0 to 11 are shadow bytes 0 to 11; the status registers 12 and 13
//    fetched into register 0 (0x41C00CC1, 0x41C00DC1): register 12 bit 4
//    is the lock, register 13 bits 0-2 the VCO band, both worked out from
//    N and F and the Si5326's first clock as the tuner reference;
//  - the RF power detector value, read at 0x20000000, which the test sets;
//  - the Si5326 on its serial path (si5326serial.h), fitted with the model;
//  - every command word in order with the card's time, and the last value
//    of each command;
//  - faults: a baseband gain that reads back wrong (register 9's low
//    nibble), a tuner that does not lock, VCO band 0 or 7, a silent module
//    (reads give 0).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qor::sim {

class Card;
class Si5326Serial;

class Lb2d {
public:
  enum class Fault { None, BbgainReadback, NoLock, VcoBand0, VcoBand7, Silent };
  static constexpr uint32_t kShadowRead = 0x10000000u, kDetectorRead = 0x20000000u;

  Fault fault = Fault::None;
  uint32_t detector = 0; // RF power detector value

  struct Write {
    uint64_t us;
    uint32_t value;
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> writes;         // every command word, oldest first
  std::array<uint8_t, 256> shadow{}; // shadow bytes (0-11 the MAX2112 images)
  std::map<int, uint8_t> max2112;    // MAX2112 registers as written
  std::map<int, uint8_t> adc;        // ADC registers as written
  std::vector<uint32_t> ais_coefs;   // correction coefficient words, in order
  std::shared_ptr<Si5326Serial> si5326;

  // Takes a command word; regs is what the card's reads answer.
  void write(uint64_t us, uint32_t value, std::map<uint32_t, uint32_t>& regs);

  // The values of the command words whose top nibble is tag >> 28, in order
  // (the tag's bits removed), from writes index from on.
  std::vector<uint32_t> values(uint32_t tag, size_t from = 0) const;
  // The command words from index from on.
  std::vector<uint32_t> words(size_t from = 0) const;
  // The shadow bytes i .. i + n - 1 as a little-endian number.
  uint64_t shadow_at(int i, int n) const;
  double shadow_double(int i) const;
  // The divider words the MAX2112 holds and the frequency they tune (Hz),
  // from the Si5326's first clock; 0 without a reference.
  int n() const;
  int f() const;
  double lo_hz() const;
  // Status registers 12 and 13 as the chip reports them.
  uint8_t status12() const;
  uint8_t status13() const;

private:
  uint32_t status_ = 0; // the last fetched status (register 0)
};

// Fits the module to module port (site) 1 or 2 of a card, with its Si5326
// on the serial path (fref 10 MHz).
std::shared_ptr<Lb2d> fit_lb2d(Card& card, int port = 1);

} // namespace qor::sim
