// A time-code source on a simulated card. The test says what the card's
// capture holds (a time of year in one of the code formats, or raw captured
// bits), and the card answers the time-code commands from it: command 10
// (capture: the status answer, and the capture registers at card words
// base | 0x7FF0 + 0..10) and command 31 (update-record insertion, recorded
// for the test). A capture may also give the staging position that card
// command 19 (the card's, with the DMA engine's channel status) reports to
// the host-clock mode, with the ring's bus address and the status in mailbox
// words 2 and 3.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

struct TcCapture {
  enum Format { Serial, IrigB, Sdds, Raw } format = Serial;
  // The time of the code: day of year (1-366), second of the day, fraction.
  int day = 1;
  int32_t second = 0;
  double fraction = 0;
  int barker = 5;                // bit of the captured words where the code starts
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

class TcSource {
public:
  // Installs commands 10 and 31 and the staging position source on the
  // card; removes them when it goes.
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
  std::optional<uint32_t> capture(Card& card, const Card::Command& k);
  Card& card_;
  bool fitted_ = false;
  mutable std::mutex m_;
  TcCapture cap_;
  int captures_ = 0;
  std::function<void(int, TcCapture&)> script_;
  std::vector<std::array<uint32_t, 3>> inserts_;
};

} // namespace qor::sim
