// The quad-SPI configuration flash behind the secure device manager of the
// newest FPGA family, reached through the manager's mailbox commands, and
// the parts of the USB JTAG link controller that the flash update uses:
// its capability words, its sticky error and its packed bulk frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace qor::sim {

class AgilexQspi {
public:
  explicit AgilexQspi(size_t bytes = 0x4000000);
  // A flash whose erased content is laid down by its first mailbox command:
  // a simulated card that never reaches its flash does not fill 64 MiB.
  static std::shared_ptr<AgilexQspi> erased_on_first_use(size_t bytes = 0x4000000);

  // The flash's content; erased flash reads 0xFF.
  std::vector<uint8_t> mem;
  uint32_t jedec = 0x20BB20; // both identification reads
  uint32_t nvcr = 0xFFEF, vcr = 0xFB;
  // Faults.
  bool silent = false;        // flash commands get no reply
  bool write_protect = false; // erase and program are acknowledged but change nothing
  int64_t stuck_at = -1;      // this byte keeps bit 0 set whatever is programmed

  // What was done.
  int opens = 0, closes = 0, reads = 0, hashes = 0;
  std::vector<uint32_t> erased_4k, erased_64k, programmed; // addresses, in order

  // The device manager's mailbox hook: answers the echo and the flash
  // commands, false for anything else.
  bool mailbox(const std::vector<uint64_t>& cmd, std::deque<uint64_t>& out);

private:
  bool open_ = false;
  size_t unmade_ = 0; // bytes still to lay down at the first command
};

// The link controller's side of the flash update.
class FlashLink {
public:
  // Answers of card commands 22, 23, 25 and 27.
  uint32_t cap22 = 0x53444D31, cap23 = 0x53444D32, cap25 = 0x53444D33, cap27 = 0x53444D51;
  uint32_t sticky = 0; // card command 28's answer
  int queries = 0;     // capability queries answered

  struct Frame {
    uint32_t tag;
    std::vector<uint32_t> words;
  };
  std::vector<Frame> frames;

  // A card command: true when it is one of the controller's (answer set).
  bool card_cmd(const uint32_t cmd[5], uint32_t* answer);
  // A packed bulk frame of type 21: unpacks its 34-bit words into `sdm`.
  template <class Sdm> void bulk(uint32_t tag, const std::vector<uint32_t>& words, Sdm& sdm) {
    frames.push_back({tag, words});
    for (uint64_t w : unpack(words)) sdm.command_word(w);
  }
  static std::vector<uint64_t> unpack(const std::vector<uint32_t>& words);
};

class AgilexSdm;
class UsbController;
struct JtagDevice;

// The boot flash of a type-9 card's FPGA as a USB-attached card has it:
// the FPGA's device manager, its mailbox reaching the flash, and the link
// controller's part of the update.
struct AgilexBootFlash {
  std::shared_ptr<AgilexQspi> qspi;
  FlashLink link;
  std::shared_ptr<AgilexSdm> sdm;
};
// Gives fpga a device manager with the flash behind it.
std::shared_ptr<AgilexBootFlash> fit_agilex_boot_flash(JtagDevice& fpga);
// Puts the link controller's part in front of what ctl already does: its
// capability words (card commands 22, 23, 25, 27 with address and data 0)
// and sticky error (28) answered by the controller, packed bulk frames
// tagged SDMA or SDMB unpacked into the device manager's command register.
void link_agilex_boot_flash(UsbController& ctl, std::shared_ptr<AgilexBootFlash> flash);

} // namespace qor::sim
