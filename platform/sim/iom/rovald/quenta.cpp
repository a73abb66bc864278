// The simulated wideband ADC module of revision 18.
#include "platform/sim/iom/rovald/quenta.h"

#include <optional>

namespace qor::sim {

namespace {

// The command core, delay timer and state part where every command module
// has them; the module's own parts after them.
constexpr PartAt kParts[] = {
    {28, 0, 0x16},
    {29, 0, 0x17},
    {Quenta::kPins, 0, 0x01},
    {Quenta::kTemperature, 0, 0x11},
    {Quenta::kLevel, 0, 0x1A},
    {Quenta::kLevel, 1, 0x1B},
    {Quenta::kAttenuator, 0, 0x20},
    {Quenta::kAttenuator, 1, 0x21},
    {Quenta::kAttenuator, 2, 0x22},
    {Quenta::kAttenuator, 3, 0x23},
    {Quenta::kAdc, 0, 0x24},
    {Quenta::kSynth, 0, 0x25},
    {Quenta::kTuner, 0, 0x26},
    {Quenta::kTuner, 1, 0x27},
};

constexpr double kReferenceHz = 10e6;
// Takes n bits of w from bit lo upwards: bits(0x960000, 15, 16) is 300. The width n must stay
// below 32, or the shift is undefined.
constexpr uint32_t bits(uint32_t w, int lo, int n) { return w >> lo & ((1u << n) - 1); }

} // namespace

// Looks up the same table that desc builds the module from, so addresses and fitted parts cannot
// drift apart.
uint32_t Quenta::address(int part, int sub) { return part_address(kParts, part, sub); }

CmdModDesc Quenta::desc() { return desc_with(kParts); }

// Computes the output frequency from the six words held, and returns 0 as soon as one of them
// breaks a rule of the chip.
double Quenta::synth_hz() const {
  // Each bit marks one of R0-R5 as written since the last disable, so a partly loaded chip has no
  // output.
  if (written_ != 0x3F) return 0;
  uint32_t r[6];
  for (int i = 0; i < 6; ++i) {
    r[i] = synth(i);
    // The low three bits of a word must name its own register; a word sent to the wrong place
    // fails here.
    if (bits(r[i], 0, 3) != uint32_t(i)) return 0;
  }
  const uint32_t rcount = bits(r[2], 14, 10);
  // Also keeps the division below from dividing by zero.
  if (rcount == 0) return 0;
  // With a count of 1 and both bits clear this is 10 MHz; bit 25 doubles it and bit 24 halves it.
  const double pfd = kReferenceHz * (1 + bits(r[2], 25, 1)) / (rcount * (1 + bits(r[2], 24, 1)));
  if (pfd > 32e6) return 0;
  const uint32_t integer = bits(r[0], 15, 16), frac = bits(r[0], 3, 12), mod = bits(r[1], 3, 12);
  // The smallest integer part allowed depends on bit 27 of R1.
  const uint32_t least = bits(r[1], 27, 1) ? 75 : 23;
  if (mod < 2 || frac >= mod || integer < least) return 0;
  // At 10 MHz, an integer of 300 with fraction 1/2 gives 3.005 GHz.
  const double vco = pfd * (integer + double(frac) / mod);
  const uint32_t select = bits(r[4], 20, 3);
  if (vco < 2.2e9 || vco > 4.4e9 || select > 4) return 0;
  // The divider is a power of two from 1 to 16: select 1 turns 3.005 GHz into 1.5025 GHz.
  return vco / double(1u << select);
}

std::shared_ptr<Quenta> fit_quenta(Card& card, int port) {
  auto q = std::make_shared<Quenta>();
  q->mod = fit_cmdmod(card, port, Quenta::desc());
  // The chip callbacks are handed to the module that q itself holds, so a strong reference in them
  // could tie the two together and keep both alive.
  std::weak_ptr<Quenta> weak = q;
  auto reader = [weak](auto f) { return chip_reader(weak, f); };
  auto writer = [weak](auto f) { return chip_writer(weak, f); };
  using A = std::optional<uint32_t>;
  CmdModule& m = *q->mod;
  m.fit_chip(uint8_t(Quenta::address(Quenta::kTemperature)), {nullptr, reader([](Quenta& s, int op, int arg) -> A {
                                                                // Only this one query has an answer; for any other
                                                                // the callback returns no value.
                                                                if (op == 3 && arg == 0) return s.temperature;
                                                                return std::nullopt;
                                                              })});
  for (int u = 0; u < 2; ++u)
    m.fit_chip(uint8_t(Quenta::address(Quenta::kLevel, u)), {nullptr, reader([u](Quenta& s, int op, int arg) -> A {
                                                               // The unit number is captured by value, because the
                                                               // callback outlives the loop.
                                                               if (op == 3 && arg == 0)
                                                                 return s.level[size_t(u)] & 0xFFFF;
                                                               return std::nullopt;
                                                             })});
  // The converter: register 0 bit 15 going to 1 starts a calibration.
  m.fit_chip(uint8_t(Quenta::address(Quenta::kAdc)), {writer([](Quenta& s, int op, int arg, uint32_t v) {
                                                        if (op != 2 || arg != 0) return;
                                                        const bool bit = (v & 0x8000) != 0;
                                                        // A calibration starts only when the bit rises.
                                                        // Writing it set again neither counts nor restarts
                                                        // the polls; the host must clear it first.
                                                        if (bit && !s.cal_bit_) {
                                                          ++s.calibrations;
                                                          s.cal_left_ = s.cal_polls;
                                                        }
                                                        s.cal_bit_ = bit;
                                                      }),
                                                      reader([](Quenta& s, int op, int arg) -> A {
                                                        if (op != 1 || arg != 1) return std::nullopt;
                                                        // Decided before the count goes down: with cal_polls
                                                        // at 3, three polls answer 1 and the fourth answers
                                                        // 0. The endless fault keeps the answer at 1
                                                        // whatever the count.
                                                        const bool running =
                                                            s.faults.endless_calibration || s.cal_left_ > 0;
                                                        if (s.cal_left_ > 0) --s.cal_left_;
                                                        return running ? 1u : 0u;
                                                      })});
  // The synthesizer: its value 0 then 1 enables it; R0-R5 follow.
  m.fit_chip(uint8_t(Quenta::address(Quenta::kSynth)), {writer([](Quenta& s, int op, int arg, uint32_t v) {
                                                          if (op == 0) {
                                                            // Disabling also forgets which registers were
                                                            // written, so R0-R5 must all be sent again before
                                                            // synth_hz gives a frequency.
                                                            if ((v & 1) == 0) {
                                                              s.enabled_ = false;
                                                              s.written_ = 0;
                                                            } else if ((s.synth_value_ & 1) == 0) {
                                                              s.enabled_ = true;
                                                            }
                                                            // Stored last, since the test above needs the
                                                            // previous value.
                                                            s.synth_value_ = v;
                                                          } else if (op == 2 && arg >= 0 && arg < 6) {
                                                            // Only the fact of the write is noted here; synth_hz
                                                            // fetches the words themselves through synth.
                                                            s.written_ |= 1u << arg;
                                                          }
                                                        }),
                                                        reader([](Quenta& s, int op, int arg) -> A {
                                                          if (op != 1 || arg != 1) return std::nullopt;
                                                          // Counts every lock query, whether or not the answer
                                                          // is locked.
                                                          ++s.lock_checks;
                                                          return s.locked() ? 1u : 0u;
                                                        })});
  return q;
}

} // namespace qor::sim
