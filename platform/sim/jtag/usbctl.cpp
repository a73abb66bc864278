// The fake USB JTAG controller.
#include "platform/sim/jtag/usbctl.h"

#include <cerrno>
#include <cstring>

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
