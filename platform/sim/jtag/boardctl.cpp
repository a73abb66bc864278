// The simulated board controller.
#include "platform/sim/jtag/boardctl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace qor::sim {

namespace {

constexpr int32_t kFrameSync = 0x12345678; // the first word of a USB JTAG frame

int32_t get_le32(const uint8_t* b) {
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

} // namespace

void BoardController::send_le32(int32_t v) {
  const auto u = uint32_t(v);
  for (int i = 0; i < 4; ++i) out_.push_back(uint8_t(u >> (8 * i)));
}

void BoardController::leave_stale(const std::string& text) { (void)!::write(fd_, text.data(), text.size()); }

void BoardController::event(const std::string& what) {
  if (events_path.empty()) return;
  if (std::FILE* f = std::fopen(events_path.c_str(), "ab")) {
    std::fprintf(f, "%llu %s\n", static_cast<unsigned long long>(now_us_), what.c_str());
    std::fclose(f);
  }
}

void BoardController::line_changed(int baud, bool raised, uint64_t now_us) {
  now_us_ = now_us;
  // The boot loader's request: DTR dropped while the line runs at 1200 baud.
  if (dtr_ && !raised && baud == 1200) {
    ++boot_requests;
    event("boot loader");
  }
  dtr_ = raised;
}

void BoardController::poll(uint64_t now_us) {
  now_us_ = now_us;
  const size_t got = read_input();
  if (got > 0 && !log_path.empty()) {
    if (std::FILE* f = std::fopen(log_path.c_str(), "ab")) {
      std::fwrite(received.data() + (received.size() - got), 1, got, f);
      std::fclose(f);
    }
  }
  if (silent) {
    in_.clear();
    return;
  }
  handle();
  write_output(dribble);
}

void BoardController::handle() {
  for (;;) {
    switch (state_) {
    case State::Command: {
      if (usb) {
        // A binary JTAG frame (its sync word first), or the rest of one,
        // goes to the card's USB JTAG controller; the first bytes of what
        // may be a sync word wait for the rest.
        const uint8_t sync[4] = {0x78, 0x56, 0x34, 0x12};
        const size_t n = std::min<size_t>(in_.size(), 4);
        const bool frame = n > 0 && std::memcmp(in_.data(), sync, n) == 0;
        if (usb->busy() || (frame && n == 4)) {
          usb->take(in_, out_);
          in_.clear();
          return;
        }
        if (frame) return;
      }
      // A binary JTAG frame without a card behind this controller: it and
      // what follows it go unanswered.
      if (in_.size() >= 4 && get_le32(in_.data()) == kFrameSync) {
        ++jtag_frames;
        in_.clear();
        return;
      }
      auto z = std::find(in_.begin(), in_.end(), uint8_t(0));
      if (z == in_.end()) return;
      std::string cmd(in_.begin(), z);
      in_.erase(in_.begin(), z + 1);
      command(cmd);
      break;
    }
    case State::GetSize: {
      if (in_.size() < 4) return;
      const int32_t size = get_le32(in_.data());
      in_.erase(in_.begin(), in_.begin() + 4);
      const std::string& data = sd[file_];
      for (size_t at = 0; size > 0 && at < data.size(); at += size_t(size)) {
        const size_t n = std::min(data.size() - at, size_t(size));
        send_le32(block_length != 0 ? block_length : int32_t(n));
        send(data.substr(at, n));
      }
      send_le32(0);
      send("Got " + file_ + "\n");
      if (!no_end) send("endCMD\n");
      state_ = State::Command;
      break;
    }
    case State::PutLength:
      if (in_.size() < 4) return;
      put_len_ = get_le32(in_.data());
      in_.erase(in_.begin(), in_.begin() + 4);
      if (put_len_ <= 0) {
        send("Put " + file_ + " " + std::to_string(sd[file_].size()) + " bytes\n");
        if (!no_end) send("endCMD\n");
        state_ = State::Command;
      } else {
        state_ = State::PutData;
      }
      break;
    case State::PutData:
      if (in_.size() < size_t(put_len_)) return;
      sd[file_].append(in_.begin(), in_.begin() + put_len_);
      in_.erase(in_.begin(), in_.begin() + put_len_);
      state_ = State::PutLength;
      break;
    }
  }
}

void BoardController::command(const std::string& cmd) {
  commands.push_back(cmd);
  event("command " + cmd);
  if (no_status) {
    send("ERR unknown\n");
  } else {
    send("CMD=" + cmd + "\n");
  }
  if (cmd.starts_with("get=")) {
    file_ = cmd.substr(4);
    state_ = State::GetSize;
    return;
  }
  if (cmd.starts_with("put=")) {
    file_ = cmd.substr(4);
    sd[file_].clear();
    state_ = State::PutLength;
    return;
  }
  if (cmd == "status") {
    send("Power=on Temp=41C Fan=50% Uptime=12s\n");
  } else if (cmd == "checkpwr") {
    // a check that reports its progress on one output line
    send("Checking supplies&\n");
    send("Supplies good\n");
  } else if (cmd == "dir") {
    for (const auto& [name, data] : sd) send(name + " " + std::to_string(data.size()) + "\n");
  } else if (cmd.starts_with("jmod=")) {
    // the JTAG port the binary frames address from now on
    send("Set JTAG mode " + cmd.substr(5) + "\n");
  } else if (cmd.starts_with("load=")) {
    const std::string name = cmd.substr(5);
    send(sd.contains(name) ? "Loaded " + name + "\n" : "No file " + name + "\n");
  } else {
    send("Set " + cmd + "\n");
  }
  if (!no_end) send("endCMD\n");
}

} // namespace qor::sim
