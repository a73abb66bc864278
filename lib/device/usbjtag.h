// The USB JTAG link: binary request frames to the controller of a
// USB-attached card over one serial stream shared by the whole process.
//
// Request frame (host to controller), 32-bit little-endian words:
//   0x12345678, type, then for type 3 the five words of a card command,
//   for every other type three argument words.
// The controller answers one 32-bit status word. Block types (5, 21) must
// answer the absolute word count and then carry a data phase: a positive
// count sends count words to the controller; a negative count sends one word
// (the first data word) and reads |count| words back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "os/backend.h"
#include "qub.h"

namespace qor::device::usb {

inline constexpr uint32_t kSync = 0x12345678u;
inline constexpr size_t kMaxFrame = 28;    // sync, type, five command words
inline constexpr int kStatusTries = 10000; // status polls, 100 us apart
inline constexpr int kStatusPollUs = 100;
inline constexpr int kReadChunk = 16;   // bytes per read of a data reply
inline constexpr int kIdleReads = 1000; // empty reads of a data reply, 1 ms apart
inline constexpr int kIdleReadUs = 1000;

// Frame types the library sends.
enum FrameType : int {
  kRegRead = 1,  // register offset, first data word, bytes: status = the value
  kRegWrite = 2, // register offset, data word, bytes
  kCardCmd = 3,  // the 20-byte card command: status = the answer
  kCode = 5,     // soft-processor code words
  kJtag = 20,    // address, data, length of card command 20: status = the answer
  kBulk = 21,    // 0 or a tag, word count (negative: read), select lanes
};

constexpr bool is_block(int type) { return type == kCode || type == kBulk; }

// Little-endian word access on byte buffers.
inline void put_le(uint8_t* b, uint32_t w) {
  b[0] = uint8_t(w);
  b[1] = uint8_t(w >> 8);
  b[2] = uint8_t(w >> 16);
  b[3] = uint8_t(w >> 24);
}
inline uint32_t get_le(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Encodes a request frame into out; returns its length (20, or 28 for type 3).
// For type 3 cmd holds the five command words; the three arguments are unused.
size_t encode_frame(std::span<uint8_t, kMaxFrame> out, int type, uint32_t first, uint32_t second, uint32_t third,
                    std::span<const uint32_t> cmd = {});

// A decoded request frame (the controller's view).
struct Frame {
  int type = 0;
  std::array<uint32_t, 5> w{}; // type 3: the command words; others: w[0..2] the arguments
};

// Decodes one frame from the front of in. Returns the frame and the bytes it
// used, or nothing when in does not yet hold a whole frame. Bytes before a
// sync word are skipped (counted in used) so that a stream resynchronises.
struct Decoded {
  std::optional<Frame> frame;
  size_t used = 0;
};
Decoded decode_frame(std::span<const uint8_t> in);

// Data-phase sizes of a block frame with word count `count`:
// bytes the host sends after a good status, and bytes it then reads back.
struct DataPhase {
  size_t send_bytes = 0;
  size_t recv_bytes = 0;
};
DataPhase data_phase(int type, int32_t count);

} // namespace qor::device::usb

namespace qor {

// The process-wide link. Open means a descriptor is attached.
bool usb_link_is_open();
// Attaches an open descriptor as the link (made non-blocking); the link owns it.
int usb_link_attach(int fd);
// Closes the link (if open) and clears it.
void usb_link_close();
// Forgets the link without closing it and returns its descriptor (-1 none),
// so that a scratch open can put the caller's link back with usb_link_attach.
int usb_link_release();

// Opens the serial terminal t as the link of a USB-attached card: raw
// terminal settings when it is a terminal; with jmod3 the controller is
// switched to JTAG mode 3 ("jmod=3" handshake) and p->flags gets 0x100.
// Returns 1 when open, 0 when the device does not open (not an error: the
// link stays closed), -1 when the handshake fails (the link is closed).
int usb_link_open(QUBSTRUCT* p, const Terminal& t, bool jmod3);

// One request over the link. On success stores the controller's status word
// and returns true; on any failure (link closed, no or wrong status, data
// phase incomplete) reports it and returns false. data holds the command
// words (type 3), the words to send (block write) or receives the words read
// (block read: data[0] is sent first); it must hold enough words for the frame.
bool usb_request(QUBSTRUCT* p, int type, uint32_t first, uint32_t second, uint32_t third, std::span<uint32_t> data,
                 uint32_t& status);

// The driver gateway of a USB-attached card: driver functions 1 (register
// read), 2 (register write) and 3 (card command, five words in buffer) as
// request frames. On success a card command's answer, or a register read's
// status word, is stored into buffer[0] (a read of fewer than 4 bytes stores
// only those) and the result is the bytes moved (4 for a card command); a
// write leaves buffer alone. A failed request moves nothing and gives 0.
int usb_gateway(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes);
// Card command 20 of a USB-attached card: the controller's answer, or
// ACMD_TIMEOUT when the request failed.
int32_t usb_jtag_command(QUBSTRUCT* p, int32_t address, int32_t data, int32_t length);

} // namespace qor
