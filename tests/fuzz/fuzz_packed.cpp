// Packed firmware images: any bytes as a packed stream. The first two bytes
// give the output size; the stream either unpacks into exactly that many
// bytes or is refused, and what unpacks packs and unpacks back the same.
#include <vector>

#include "fuzz_input.h"
#include "qub.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const size_t out_size = size_t(in.byte()) | size_t(in.byte()) << 8;
  std::vector<uint8_t> packed(in.left());
  for (uint8_t& b : packed) b = in.byte();
  std::vector<uint8_t> out(out_size);
  const int r = qub_compress(packed.data(), int(packed.size()), out.data(), int(out.size()), 0);
  QUB_FUZZ_CHECK(r == int(out_size) || r == -1);
  if (r > 0) {
    std::vector<uint8_t> again(out.size() + 320), back(out.size());
    const int n = qub_compress(out.data(), int(out.size()), again.data(), int(again.size()), 1);
    QUB_FUZZ_CHECK(n >= 0);
    QUB_FUZZ_CHECK(qub_compress(again.data(), n, back.data(), int(back.size()), 0) == int(back.size()));
    QUB_FUZZ_CHECK(back == out);
  }
  return 0;
}
