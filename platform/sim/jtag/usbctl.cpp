// The fake USB JTAG controller.
#include "platform/sim/jtag/usbctl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sim/card.h"
#include "platform/sim/jtag/jtagcard.h"
#include "qub.h"

namespace qor::sim {

namespace {

// The frame layout as the controller reads it.
constexpr uint32_t kSyncWord = 0x12345678u;
constexpr int kTypeRegRead = 1, kTypeRegWrite = 2, kTypeCardCmd = 3, kTypeCode = 5, kTypeJtag = 20, kTypeBulk = 21;
constexpr size_t kCardCmdWords = 5, kArgWords = 3;
// The longest data phase the controller takes, in words; a block frame
// asking more gets its status and no data phase.
constexpr uint32_t kMaxBlockWords = 65536;

uint32_t le32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool is_block(int type) { return type == kTypeCode || type == kTypeBulk; }

// Negating as unsigned keeps the most negative count defined: it gives 0x80000000 instead of a
// signed overflow.
uint32_t magnitude(int32_t count) { return count < 0 ? 0u - uint32_t(count) : uint32_t(count); }

} // namespace

void UsbController::send(const uint8_t* b, size_t n) { out_.insert(out_.end(), b, b + n); }

void UsbController::send_word(uint32_t w) {
  const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
  send(b, 4);
}

bool UsbController::take_frame(UsbFrame& f) {
  // Drop what comes before a sync word, keeping a tail that may begin one.
  size_t at = 0;
  while (at + 4 <= in_.size() && le32(&in_[at]) != kSyncWord) ++at;
  // Without a sync word at most three bytes are kept, the longest incomplete start of one: of 10
  // bytes of noise, 7 are dropped.
  if (at + 4 > in_.size()) at = in_.size() > 3 ? in_.size() - 3 : 0;
  in_.erase(in_.begin(), in_.begin() + long(at));
  if (in_.size() < 8) return false;
  const int type = int(le32(&in_[4]));
  // A card command frame is 8 + 20 = 28 bytes, any other 20. Unknown types count as three-argument
  // frames too, so they are consumed whole and handle can answer them.
  const size_t words = type == kTypeCardCmd ? kCardCmdWords : kArgWords;
  const size_t len = 8 + 4 * words;
  // Nothing of an incomplete frame is consumed; the next call finds its sync word at the front
  // again.
  if (in_.size() < len) return false;
  f = UsbFrame{};
  f.type = type;
  for (size_t i = 0; i < words; ++i) f.w[i] = le32(&in_[8 + 4 * i]);
  in_.erase(in_.begin(), in_.begin() + long(len));
  return true;
}

void UsbController::poll() {
  read_input();
  if (!silent) handle();
  write_output();
}

// The way in when another object owns the serial line: the bytes are handed over and the answers
// go to reply instead of this controller's own descriptor. When silent, the input is discarded
// here, whereas poll leaves it queued in in_.
void UsbController::take(std::span<const uint8_t> bytes, std::vector<uint8_t>& reply) {
  in_.insert(in_.end(), bytes.begin(), bytes.end());
  received.insert(received.end(), bytes.begin(), bytes.end());
  if (silent) {
    in_.clear();
    return;
  }
  handle();
  reply.insert(reply.end(), out_.begin(), out_.end());
  out_.clear();
}

// The handlers keep a plain pointer to the card, so the card must outlive their use. Each takes
// the card's mutex for itself, so it must not be called with that mutex already held.
void drive_card(UsbController& ctl, Card& card) {
  Card* c = &card;
  ctl.reg_read = [c](uint32_t off, uint32_t, uint32_t) {
    std::lock_guard lk(c->mutex());
    return c->reg_read(off);
  };
  ctl.reg_write = [c](uint32_t off, uint32_t data, uint32_t) {
    std::lock_guard lk(c->mutex());
    c->reg_write(off, data);
  };
  ctl.card_cmd = [c](const uint32_t w[5]) {
    const Card::Command k{w[0], w[1], w[2], w[3], w[4]};
    // The JTAG window's commands the controller carries out on its JTAG
    // port, as it does command 20; the others go through the mailbox.
    if (k[0] == 16 || k[0] == 17) {
      std::lock_guard lk(c->mutex());
      return window_command(*c, c->jtag(), k);
    }
    // The lock above ends with its branch, so the mailbox call runs without this handler holding
    // the mutex; no answer becomes ACMD_TIMEOUT.
    return c->mailbox_command(k).value_or(ACMD_TIMEOUT);
  };
  ctl.jtag = [c](uint32_t addr, uint32_t data, uint32_t len) {
    std::lock_guard lk(c->mutex());
    return c->jtag().chains.command(addr, data, len);
  };
  ctl.bulk_write = [c](int, uint32_t, uint32_t lanes, const std::vector<uint32_t>& words) {
    std::lock_guard lk(c->mutex());
    // Each word becomes one 32-bit data shift (address 0), with the frame's third argument as the
    // length word that selects the chain.
    for (uint32_t w : words) c->jtag().chains.command(0, w, lanes);
  };
  ctl.bulk_read = [c](int, uint32_t, uint32_t lanes, uint32_t first, std::vector<uint32_t>& out) {
    std::lock_guard lk(c->mutex());
    // The same first word is shifted in for each answer word; handle has already sized out to the
    // requested count.
    for (uint32_t& w : out) w = c->jtag().chains.command(0, first, lanes);
  };
}

// Works through in_ until the bytes run short, then returns with the partial item still queued, so
// input may arrive split at any point. awaiting_ and pending_ carry an open block frame from one
// call to the next.
void UsbController::handle() {
  for (;;) {
    if (awaiting_) {
      // The data phase of a block frame: count words from the host, or
      // (a negative count) its first data word, answered by |count| words.
      const int32_t count = int32_t(pending_.w[1]);
      // A count of 2 waits for 8 bytes; a count of -3 waits for 4 and is answered with 12.
      const size_t want = count > 0 ? 4 * size_t(count) : 4;
      if (in_.size() < want) return;
      std::vector<uint32_t> words(want / 4);
      for (size_t i = 0; i < words.size(); ++i) words[i] = le32(&in_[4 * i]);
      in_.erase(in_.begin(), in_.begin() + long(want));
      awaiting_ = false;
      if (count > 0) {
        if (bulk_write) bulk_write(pending_.type, pending_.w[0], pending_.w[2], words);
      } else {
        std::vector<uint32_t> out(magnitude(count), 0);
        if (bulk_read) bulk_read(pending_.type, pending_.w[0], pending_.w[2], words[0], out);
        std::vector<uint8_t> b;
        b.reserve(out.size() * 4);
        for (uint32_t w : out)
          for (int k = 0; k < 4; ++k) b.push_back(uint8_t(w >> (8 * k)));
        // The cut comes off the end and is capped at the reply's size: of 12 bytes, a cut of 5
        // sends 7 and a cut of 20 sends none.
        send(b.data(), b.size() - std::min(reply_cut, b.size()));
      }
      continue;
    }
    // The text command of the controller's command mode.
    static const char kJmod[] = "jmod=3";
    // Checked only between frames, since the data phase is handled first and its words may also
    // begin with the byte 'j'.
    if (in_.size() >= 1 && in_[0] == 'j') {
      if (in_.size() < sizeof kJmod) return;
      // sizeof counts the terminating zero, so 7 bytes are compared and removed. On a mismatch
      // take_frame skips ahead to the next sync word.
      if (std::memcmp(in_.data(), kJmod, sizeof kJmod) == 0) {
        in_.erase(in_.begin(), in_.begin() + long(sizeof kJmod));
        send(reinterpret_cast<const uint8_t*>(jmod_reply.data()), jmod_reply.size());
        continue;
      }
    }
    UsbFrame f;
    if (!take_frame(f)) return;
    frames.push_back(f);
    uint32_t status = 0;
    switch (f.type) {
    case kTypeRegRead: status = reg_read ? reg_read(f.w[0], f.w[1], f.w[2]) : 0; break;
    case kTypeRegWrite:
      if (reg_write) reg_write(f.w[0], f.w[1], f.w[2]);
      status = f.w[1];
      break;
    case kTypeCardCmd: status = card_cmd ? card_cmd(f.w.data()) : 0; break;
    case kTypeJtag: status = jtag ? jtag(f.w[0], f.w[1], f.w[2]) : 0; break;
    default:
      if (!is_block(f.type)) {
        status = 0xFFFFFFFFu;
        break;
      }
      {
        const int32_t count = int32_t(f.w[1]);
        status = magnitude(count) + (wrong_block_status ? 1 : 0);
        // A zero count must not open a data phase, or handle would wait for a word that belongs to
        // the next frame. A magnitude of 65536 still gets one; 65537 gets only its status.
        if (!wrong_block_status && count != 0 && magnitude(count) <= kMaxBlockWords) {
          awaiting_ = true;
          pending_ = f;
        }
      }
      break;
    }
    uint8_t b[4] = {uint8_t(status), uint8_t(status >> 8), uint8_t(status >> 16), uint8_t(status >> 24)};
    // The clamp keeps the length within b; a status_bytes of 2 sends just the low two bytes. A
    // block's data reply follows after_status, because the data phase runs on a later pass of the
    // loop.
    send(b, size_t(std::max(0, std::min(4, status_bytes))));
    send(reinterpret_cast<const uint8_t*>(after_status.data()), after_status.size());
  }
}

} // namespace qor::sim
