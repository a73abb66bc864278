// Node-message replies: the words a node leaves in its message buffer, read
// back by the message exchange. The first bytes choose the node, the sizes
// and the flags of the exchange; the rest are the buffer words the card
// returns, one per read (zero once they run out).
#include <algorithm>
#include <memory>

#include "device/cardport.h"
#include "device/nodemsg.h"
#include "fuzz_input.h"
#include "os/clock.h"

namespace {

// A card whose node buffer answers with the input's words.
class ReplyPort final : public qor::CardPort {
public:
  explicit ReplyPort(std::vector<uint8_t> words) : words_(std::move(words)) {}
  uint32_t acmd(int fn, uint32_t, uint32_t, uint32_t) override {
    if (fn != 17 || at_ + 4 > words_.size()) return 0;
    const uint8_t* b = &words_[at_];
    at_ += 4;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  int lock() override { return 1; }
  void unlock() override {}
  int wfifo(const void*, int bytes, int) override { return bytes; }
  int transfer(void*, int bytes, uint32_t, int, int) override { return bytes; }
  uint32_t rreg(int) override { return 0; }
  void wreg(int, uint32_t) override {}
  bool usb_open() override { return false; }
  bool usb(int, uint32_t, uint32_t, uint32_t, std::span<uint32_t>, uint32_t&) override { return false; }

private:
  std::vector<uint8_t> words_;
  size_t at_ = 0;
};

qor::VirtualClock virtual_clock; // retries wait in virtual time

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  qor::set_clock(&virtual_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  auto h = std::make_unique<QUBSTRUCT>();
  const uint8_t card = in.byte();
  h->type = card & 1 ? 4 : 5;
  h->isY4 = h->type == 4;
  h->fgen = uint8_t(card & 2 ? 8 : 0);
  h->npm = int8_t((card >> 2) % 3);
  h->pmsel = int8_t((card >> 4) % 4);
  h->pmtype[0] = uint8_t(card & 0x40 ? 1 : 0);
  h->pmtype[1] = uint8_t(card & 0x80 ? 4 : 0);
  const int node = int(in.byte() % 18) - 1;
  const uint8_t how = in.byte();
  const int sbytes = int(in.byte() % 72) - 1;  // -1: receive only
  const int rbytes = int(in.byte() % 200) - 1; // -1: send only
  const int tries = in.byte() % 4;
  const int flags = (how & 1 ? QUB_MSG_HDR : 0) | (how & 2 ? QUB_MSG_NOWAIT : 0);
  ReplyPort port(in.bytes());

  // The caller's buffer holds max(sbytes, rbytes) bytes, exactly.
  std::vector<uint8_t> buffer(size_t(std::max({sbytes, rbytes, 0})), 0x5A);
  void* buf = buffer.empty() ? nullptr : buffer.data();
  int32_t hdr[2] = {int32_t(0x10001), 0x100};
  int r;
  if (how & 4) {
    const int type = (how >> 3) % 16;
    r = qor::device::msg::msg(*h, port, node, type, 0x100, buf, std::max(sbytes, 0), std::max(rbytes, 0), tries);
  } else {
    r = qor::device::msg::sendrecv(*h, port, node, (flags & QUB_MSG_HDR) ? hdr : nullptr, buf, sbytes, rbytes, flags,
                                   tries);
  }
  QUB_FUZZ_CHECK(r <= std::max({rbytes, sbytes, 0}));
  return 0;
}
