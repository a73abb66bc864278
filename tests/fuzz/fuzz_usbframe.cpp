// The USB JTAG link's request frames as a controller reads them: a byte
// stream cut into frames, each frame encoded again and decoded the same.
#include <array>

#include "device/usbjtag.h"
#include "fuzz_input.h"

namespace usb = qor::device::usb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> stream(data, data + size); // exactly as long as the input
  std::span<const uint8_t> rest(stream);
  while (!rest.empty()) {
    const usb::Decoded d = usb::decode_frame(rest);
    QUB_FUZZ_CHECK(d.used <= rest.size());
    if (!d.frame) {
      if (d.used == 0) break; // needs more bytes
      rest = rest.subspan(d.used);
      continue;
    }
    const usb::Frame& f = *d.frame;
    QUB_FUZZ_CHECK(d.used >= (f.type == usb::kCardCmd ? 28u : 20u));

    std::array<uint8_t, usb::kMaxFrame> again{};
    const size_t n = usb::encode_frame(again, f.type, f.w[0], f.w[1], f.w[2], f.w);
    const usb::Decoded back = usb::decode_frame(std::span<const uint8_t>(again.data(), n));
    QUB_FUZZ_CHECK(back.frame && back.used == n && back.frame->type == f.type);
    QUB_FUZZ_CHECK(back.frame->w == f.w);

    const usb::DataPhase ph = usb::data_phase(f.type, int32_t(f.w[1]));
    QUB_FUZZ_CHECK(ph.send_bytes <= 4 * size_t(INT32_MAX) && ph.recv_bytes <= 4 * (size_t(INT32_MAX) + 1));
    rest = rest.subspan(d.used);
  }
  return 0;
}
