// A fake USB JTAG controller: the far end of the USB JTAG link of a
// USB-attached card, on a socket pair or pseudo-terminal. It answers the
// request frames and the "jmod=3" text command. It acts only when poll() is
// called (the tests call it from the virtual clock), so runs are deterministic.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/jtag/lineend.h"

namespace qor::sim {

class Card;

// A request frame as the controller takes it off the line (its own reading
// of the frame layout, not the library's): the sync word 0x12345678, the
// type, then five card-command words (type 3) or three argument words, all
// 32-bit little-endian.
struct UsbFrame {
  int type = 0;
  std::array<uint32_t, 5> w{}; // type 3: the command words; others: w[0..2] the arguments
};

class UsbController : public LineEnd {
public:
  explicit UsbController(int fd) : LineEnd(fd) {} // the controller's end; made non-blocking; owned
  // Without a line of its own: the bytes come through take().
  UsbController() : LineEnd(-1) {}

  // What the card behind the controller does.
  std::function<uint32_t(uint32_t off, uint32_t first, uint32_t bytes)> reg_read;
  std::function<void(uint32_t off, uint32_t data, uint32_t bytes)> reg_write;
  std::function<uint32_t(const uint32_t cmd[5])> card_cmd;
  std::function<uint32_t(uint32_t addr, uint32_t data, uint32_t len)> jtag; // card command 20
  // Block frames: words written (count > 0), or words to read back (count < 0;
  // first is the word the host sent; fill out with |count| words).
  std::function<void(int type, uint32_t tag, uint32_t lanes, const std::vector<uint32_t>& words)> bulk_write;
  std::function<void(int type, uint32_t tag, uint32_t lanes, uint32_t first, std::vector<uint32_t>& out)> bulk_read;

  // Faults.
  bool silent = false;             // never answers
  int status_bytes = 4;            // bytes of the status word actually sent (short status)
  bool wrong_block_status = false; // block frames get status count + 1
  size_t reply_cut = 0;            // data replies lose this many bytes at the end
  std::string after_status;        // sent right behind every status word (a reply longer than one word)
  std::string jmod_reply = "CMD=jmod=3\r\nSet JTAG mode 3\r\nendCMD\r\n";

  // The frames received (every byte received: `received`).
  std::vector<UsbFrame> frames;

  // Reads what arrived, answers, writes what is pending.
  void poll();
  // Bytes that arrived on another controller's line (a board controller
  // whose line carries the frames among its text commands): answered as
  // poll() answers them, the answers appended to reply.
  void take(std::span<const uint8_t> bytes, std::vector<uint8_t>& reply);
  // A frame, or the data phase of a block frame, is partly in.
  bool busy() const { return awaiting_ || !in_.empty(); }

private:
  void handle();
  // Takes one whole frame off the front of in_ (bytes before a sync word
  // are dropped); false while none is complete.
  bool take_frame(UsbFrame& f);
  void send(const uint8_t* b, size_t n);
  void send_word(uint32_t w);
  // A block frame waiting for its data phase.
  bool awaiting_ = false;
  UsbFrame pending_{};
};

// Makes the controller drive a simulated card: register frames reach the
// card's registers; card command frames of the JTAG window (16, 17) its
// window, the controller working the card's JTAG port itself, and the
// others its mailbox (the answer it posts at once, else ACMD_TIMEOUT); JTAG
// and block frames its chains (each block word one 32-bit data shift at the
// frame's lanes). The card outlives the controller's use.
void drive_card(UsbController& ctl, Card& card);

} // namespace qor::sim
