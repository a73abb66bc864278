// The GPS module on a simulated card: its FPGA on the site's chain (IDCODE
// 0x4000093, user code 0x5A71D once an image is loaded) and its JTAG memory
// window:
//
// - 0xFD...... words through the soft-processor memory phases (| 0x104
//   loads the address, | 0x100 reads or writes there): the system register
//   0xFD000008, the command word 0xFD00000C, the status words 0xFD000020 ..
//   0xFD000044 and raw words 0xFD000050 .. 0xFD00006C (as the test sets
//   them), the update state 0xFD000100, the time and position words
//   0xFD000104 .. 0xFD000114 and the NMEA text length 0xFD000118;
// - direct words: 0 (the register's low byte), 0x1004 (milliseconds as
//   three BCD digits in bits 20-31), 0x2000.. (the NMEA text), 0x4000 (the
//   revision) and 0x4004 (the rate word, 31..59 only while the image of the
//   module's own revision runs).
//
// Time follows the virtual wall clock with an offset the test sets (or is
// held at a fixed GPS time). Each second the module updates its words: the
// update state reads 0 (idle) in the first 500 ms with the words of the
// second before, 1 (busy) for the next 20 ms, then 2 (updated) with the
// words of the current second.
//
// Faults: never idle (busy always), no satellites, stage 0, an unknown user
// code after a load.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::sim {

class Card;

struct GpsModel {
  int revision = 2;            // the revision word, and which image is its own
  double offset_s = 0;         // GPS time minus the virtual wall clock
  std::optional<double> fixed; // a GPS time held still (1950-epoch seconds)
  int sats = 9, stage = 3, dop = 1;
  int32_t lat = 0, lon = 0; // ddmm.mmmm x 10^4
  int32_t alt = 0;          // 0.01 m
  std::string nmea;
  std::optional<uint32_t> nmea_length; // the length word as given (default: the text's size)
  std::map<uint32_t, uint32_t> words;  // further window words (status, raw), and what the host wrote there
  std::map<uint32_t, uint32_t> forced; // words read as they stand, whatever the model holds (a scrambled module)
  // Faults.
  bool never_idle = false;
  bool unknown_usercode = false;
  // State.
  bool running = false;           // the image of its own revision runs
  std::vector<std::string> loads; // images loaded, in order
  uint8_t reg_byte = 0;           // window address 0
  std::vector<uint32_t> sysregs;  // writes of 0xFD000008, in order
  std::vector<uint32_t> commands; // writes of 0xFD00000C, in order

  // An image was loaded into the module's FPGA: "qorgpsx_d" is revision
  // 2's, "qorgps_d" revision 1's.
  void load(std::string_view image);
  // The GPS time now (1950-epoch seconds).
  double time(double wall) const;
  // A window word (address of the window; wall: the virtual wall clock).
  uint32_t word(uint32_t addr, double wall) const;

  Card* card = nullptr;
  int site = 1;
};

// Fits the model to site 1 or 2 of the card, or as the board controller's
// own GPS (site 9, on the controller's chain 0x49 of a card behind it): its
// window answers at the site's selects; the site's FPGA (described or
// fitted) takes its user code from the loads. running: the image of its own
// revision runs already. The card's modules keep it (IomSim::gps) for sites
// 1 and 2.
std::shared_ptr<GpsModel> fit_gps(Card& card, int site, int revision = 2, bool running = false);
// The same, kept only by the window (what the card's own fitting uses).
std::shared_ptr<GpsModel> make_gps(Card& card, int site, int revision, bool running);

} // namespace qor::sim
