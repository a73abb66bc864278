// The fake USB JTAG controller.
#include "platform/sim/jtag/usbctl.h"

#include <cerrno>
#include <cstring>

#include "platform/sim/card.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {

void UsbController::send(const uint8_t* b, size_t n) { out_.insert(out_.end(), b, b + n); }

void UsbController::send_word(uint32_t w) {
  uint8_t b[4];
  usb::put_le(b, w);
  send(b, 4);
}

void UsbController::poll() {
  read_input();
  if (!silent) handle();
  write_output();
}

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
    return c->mailbox_command(k).value_or(ACMD_TIMEOUT);
  };
  ctl.jtag = [c](uint32_t addr, uint32_t data, uint32_t len) {
    std::lock_guard lk(c->mutex());
    return c->jtag().chains.command(addr, data, len);
  };
  ctl.bulk_write = [c](int, uint32_t, uint32_t lanes, const std::vector<uint32_t>& words) {
    std::lock_guard lk(c->mutex());
    for (uint32_t w : words) c->jtag().chains.command(0, w, lanes);
  };
  ctl.bulk_read = [c](int, uint32_t, uint32_t lanes, uint32_t first, std::vector<uint32_t>& out) {
    std::lock_guard lk(c->mutex());
    for (uint32_t& w : out) w = c->jtag().chains.command(0, first, lanes);
  };
}

void UsbController::handle() {
  for (;;) {
    if (awaiting_) {
      const int32_t count = int32_t(pending_.w[1]);
      const usb::DataPhase ph = usb::data_phase(pending_.type, count);
      if (in_.size() < ph.send_bytes) return;
      std::vector<uint32_t> words(ph.send_bytes / 4);
      for (size_t i = 0; i < words.size(); ++i) words[i] = usb::get_le(&in_[4 * i]);
      in_.erase(in_.begin(), in_.begin() + long(ph.send_bytes));
      awaiting_ = false;
      if (count > 0) {
        if (bulk_write) bulk_write(pending_.type, pending_.w[0], pending_.w[2], words);
      } else {
        std::vector<uint32_t> out(ph.recv_bytes / 4, 0);
        if (bulk_read) bulk_read(pending_.type, pending_.w[0], pending_.w[2], words[0], out);
        std::vector<uint8_t> b(out.size() * 4);
        for (size_t i = 0; i < out.size(); ++i) usb::put_le(&b[4 * i], out[i]);
        send(b.data(), b.size() - std::min(reply_cut, b.size()));
      }
      continue;
    }
    // The text command of the controller's command mode.
    static const char kJmod[] = "jmod=3";
    if (in_.size() >= 1 && in_[0] == 'j') {
      if (in_.size() < sizeof kJmod) return;
      if (std::memcmp(in_.data(), kJmod, sizeof kJmod) == 0) {
        in_.erase(in_.begin(), in_.begin() + long(sizeof kJmod));
        send(reinterpret_cast<const uint8_t*>(jmod_reply.data()), jmod_reply.size());
        continue;
      }
    }
    usb::Decoded d = usb::decode_frame(in_);
    in_.erase(in_.begin(), in_.begin() + long(d.used));
    if (!d.frame) return;
    const usb::Frame f = *d.frame;
    frames.push_back(f);
    uint32_t status = 0;
    switch (f.type) {
    case usb::kRegRead: status = reg_read ? reg_read(f.w[0], f.w[1], f.w[2]) : 0; break;
    case usb::kRegWrite:
      if (reg_write) reg_write(f.w[0], f.w[1], f.w[2]);
      status = f.w[1];
      break;
    case usb::kCardCmd: status = card_cmd ? card_cmd(f.w.data()) : 0; break;
    case usb::kJtag: status = jtag ? jtag(f.w[0], f.w[1], f.w[2]) : 0; break;
    case usb::kCode:
    case usb::kBulk: {
      const int32_t count = int32_t(f.w[1]);
      status = uint32_t(count < 0 ? -int64_t(count) : count) + (wrong_block_status ? 1 : 0);
      if (!wrong_block_status && count != 0) {
        awaiting_ = true;
        pending_ = f;
      }
      break;
    }
    default: status = 0xFFFFFFFFu; break;
    }
    uint8_t b[4];
    usb::put_le(b, status);
    send(b, size_t(std::max(0, std::min(4, status_bytes))));
  }
}

} // namespace qor::sim
