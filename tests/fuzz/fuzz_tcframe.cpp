// The time-code decoders: captured register words and bit streams from the
// card, and mode texts. The first byte picks the decoder.
#include <string_view>

#include "datapath/tcframe.h"
#include "fuzz_input.h"

namespace tc = qor::datapath::tc;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  switch (in.byte() % 6) {
  case 0: { // mode text
    const int vft = in.byte() % 3 - 1, notcfill = in.byte() % 3 - 1;
    const std::string text = in.rest();
    tc::Parsed ps;
    tc::ParseError err;
    const int mode = tc::parse(text, vft, notcfill, ps, err);
    if (mode >= 0) {
      QUB_FUZZ_CHECK(err == tc::ParseError::None && ps.mode == mode);
      QUB_FUZZ_CHECK(ps.text[tc::kTextLen] == '\0');
      tc::irig_register(ps, true);
      tc::mode_shape(mode);
    } else {
      QUB_FUZZ_CHECK(mode == -2 && err != tc::ParseError::None);
    }
    break;
  }
  case 1: { // the captured words, then the Barker search and a serial frame
    uint32_t w[3] = {in.u32(), in.u32(), in.u32()};
    const bool even16 = in.byte() & 1;
    const bool xflag = in.byte() & 1;
    const int fill = in.byte() & 1;
    uint8_t bits[96];
    const int n = tc::unpack_capture(w, even16, bits);
    QUB_FUZZ_CHECK(n == (even16 ? 80 : 96));
    const std::span<const uint8_t> all(bits, size_t(n));
    const int at = tc::find_barker(all, 0, n - 1);
    if (at < 0) break;
    QUB_FUZZ_CHECK(at + 7 <= n);
    const std::span<const uint8_t> frame = all.subspan(size_t(at));
    const int nbits = tc::cut_fill(frame, int(frame.size()), fill);
    tc::Decoded d;
    if (nbits <= int(frame.size()) && tc::decode_serial(frame, nbits, xflag, d) == 0) {
      QUB_FUZZ_CHECK(d.soy >= -86400 && d.soy < 366 * 86400);
      QUB_FUZZ_CHECK(d.frac >= 0.0 && d.frac < 1.0);
    }
    break;
  }
  case 2: { // a serial frame of any length, one bit per byte
    const int nbits = int(in.byte()) - 8;
    const bool xflag = in.byte() & 1;
    const int fill = in.byte() & 1;
    const std::vector<uint8_t> frame = in.bytes();
    const int cut = tc::cut_fill(frame, nbits, fill);
    tc::Decoded d;
    if (tc::decode_serial(frame, cut, xflag, d) == 0) {
      QUB_FUZZ_CHECK(d.soy >= -86400 && d.soy < 366 * 86400);
      QUB_FUZZ_CHECK(d.frac >= 0.0 && d.frac < 1.0);
    }
    break;
  }
  case 3: { // an IRIG-B frame at a reference bit, in or past the bits
    const std::vector<uint8_t> head = {in.byte(), in.byte()};
    const bool pmode = in.byte() & 1;
    const std::vector<uint8_t> bits = in.bytes();
    const int ref = int(head[0] | head[1] << 8) % (int(bits.size()) + 128) - 1;
    tc::Decoded d;
    if (tc::decode_irig(bits, ref, pmode, d) == 0) QUB_FUZZ_CHECK(d.soy >= -86400 && d.soy <= 366 * 86400);
    break;
  }
  case 4: { // the SDDS stamp of capture words 4 and 5
    const uint32_t w4 = in.u32(), w5 = in.u32();
    const int64_t leap = int64_t(in.u32() % 367) * 86400;
    const tc::Decoded d = tc::decode_sdd(w4, w5, leap);
    QUB_FUZZ_CHECK(d.frac >= 0.0 && d.frac < 1.0);
    break;
  }
  case 5: { // the Barker search over any window
    const int from = int(int8_t(in.byte())), to = int(in.byte());
    const std::vector<uint8_t> bits = in.bytes();
    const int at = tc::find_barker(bits, from, to);
    if (at >= 0) QUB_FUZZ_CHECK(at >= from && at <= to && size_t(at) + 7 <= bits.size());
    break;
  }
  }
  return 0;
}
