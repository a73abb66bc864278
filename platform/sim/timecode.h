// Time code on a simulated card. The card's capture circuit answers the
// time-code commands: command 10 (capture: the status answer, and the
// capture registers at card words base | 0x7FF0 + 0..10) and command 31
// (update-record insertion, recorded). Its input carries the time code of
// the card's wall clock, in the format the side's time-code mode register
// selects (I/O controller register side x 64 + 7, or 3 x 64 + 7 for both
// sides): IRIG-B (0x20, one bit a bit cell, its position markers as 1),
// the SDDS time stamp (0x200), a serial frame every millisecond (0x2100:
// of SDN timing, a leading 1 at the sample it tells the time of, then the
// Barker code and the fields, fill behind; of DTL timing, set_serial_timing,
// the Barker code at the sample whose middle it tells the time of) or,
// with none of these, a serial frame every second whose Barker code starts
// at the second. The capture takes 96 bits of the code, one a sample, and
// the side's sample counter at the first of them; the code's moment is the
// Barker code's first bit, or the reference marker of IRIG-B (bit 32 on
// series-5 cards, which capture the code as sent, the end of the frame
// before ahead of it), which the card latches when the next frame begins
// (11 ms into it; 6 samples after the pulse of the second with the P bit
// 0x10). The counter counts the module's samples from the channel's start
// and shows them as the card's counter does (series 5: 127 on side 1 and
// 220 on side 2 ahead of the count, 8 behind with the P bit; halved per
// Mcfg bit 21, and per Mcfg bit 20 but for a serial code of SDN timing or
// on a tuner port; the SDDS count as it is, twice a complex sample). Series
// 1-4 cards give the staging position of the capture with the staging
// passes of the host ring's current pass as its cycle count.
//
// A test may instead say what the capture holds (a TcSource: a time of year
// in one of the code formats, or raw captured bits); the capture may also
// give the staging position that card command 19 (the card's, with the DMA
// engine's channel status) reports to the host-clock mode, with the ring's
// bus address and the status in mailbox words 2 and 3.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

class TcSource;

struct TcCapture {
  enum Format { Serial, IrigB, Sdds, Raw } format = Serial;
  // The time of the code: day of year (1-366), second of the day, fraction.
  int day = 1;
  int32_t second = 0;
  double fraction = 0;
  int barker = 5; // bit of the captured words where the code starts (IRIG-B: its reference marker 7 bits later)
  int fill = 1;                  // value of the bits after the frame
  bool sixty = false;            // seconds field 60 (a bad code)
  bool no_barker = false;        // the Barker code spoiled
  std::array<uint32_t, 3> raw{}; // captured bits for Raw
  // The capture registers besides the code.
  uint32_t status = 3; // answer of command 10; 0 = no capture
  uint32_t ci = 0, cc = 0, hc = 0, cs = 0, tcount = 0;
  uint32_t mci = 0, mcc = 0, mhc = 0;
  std::optional<uint32_t> staging; // position command 19 reports; none: the channel's own
  // Mailbox words 2 and 3 that command 19 leaves (driver registers 116 and
  // 120): the bus address the card's DMA is at, in host units, and the
  // status; none: the DMA engine's own.
  std::optional<uint32_t> bus, dmastatus;
};

// The capture counter register of a series 1-4 card for a count of the
// side-1 counter: each byte of the register latches four bits up of the
// count at its own delay of the counter clock.
uint32_t capture_counter(uint32_t count);

// The card's capture circuit (one a card; Card::time_code()).
class TcCircuit {
public:
  explicit TcCircuit(Card& card);
  TcCircuit(const TcCircuit&) = delete;
  TcCircuit& operator=(const TcCircuit&) = delete;
  // A test's source takes the input's place; one at a time.
  bool attach(TcSource* s);
  void detach(TcSource* s);
  // The address, data and length words of every command 31.
  std::vector<std::array<uint32_t, 3>> inserts() const;
  // The timing of the serial code on the input (mode register 0x2100 takes
  // either): SDN tells the time of the leading 1 before its Barker code,
  // DTL the time of the middle of the Barker code's first bit.
  enum class SerialTiming { Sdn, Dtl };
  void set_serial_timing(SerialTiming t);

private:
  friend std::shared_ptr<TcCircuit> install_timecode(Card& card);
  std::optional<uint32_t> capture(Card& card, const Card::Command& k);
  std::optional<uint32_t> own_capture(Card& card, const Card::Command& k);
  Card& card_;
  mutable std::mutex m_;
  TcSource* source_ = nullptr;
  // Time-code mode register of sides 1 and 2, once written.
  std::optional<uint32_t> mode_[2];
  SerialTiming timing_ = SerialTiming::Sdn;
  std::vector<std::array<uint32_t, 3>> inserts_;
};

// Installs commands 10 and 31 on the card.
std::shared_ptr<TcCircuit> install_timecode(Card& card);

class TcSource {
public:
  // Takes the place of the card's time-code input and gives the staging
  // position source of command 19; leaves them when it goes.
  explicit TcSource(Card& card);
  ~TcSource();
  TcSource(const TcSource&) = delete;
  TcSource& operator=(const TcSource&) = delete;
  // False when the card already had a time-code source (nothing installed).
  bool fitted() const { return fitted_; }
  void set(const TcCapture& c);
  // A script of captures: before every capture it may change the capture
  // the card answers from; n counts the captures from 0.
  void script(std::function<void(int n, TcCapture& c)> f);
  int captures() const;
  // The address, data and length words of every command 31.
  std::vector<std::array<uint32_t, 3>> inserts() const;
  // The three code words command 10 puts in the capture registers.
  std::array<uint32_t, 3> code_words() const;

private:
  friend class TcCircuit;
  // A capture from the test's table (the circuit asks, the card held).
  uint32_t capture(Card& card);
  Card& card_;
  bool fitted_ = false;
  mutable std::mutex m_;
  TcCapture cap_;
  int captures_ = 0;
  size_t inserts0_ = 0; // commands 31 before this source came
  std::function<void(int, TcCapture&)> script_;
};

} // namespace qor::sim
