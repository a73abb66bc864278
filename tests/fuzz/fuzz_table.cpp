// TABLE text (key TABLE): items NAME or NAME=VALUE between optional braces,
// read back from a simulated card into the same text. The first byte gives
// the channel, the next two the room the rewritten text may take (at most
// 1023 characters); the rest is the text. The rewritten text stays within
// its room and ends with a zero.
#include <cstring>
#include <vector>

#include "fuzz_card.h"
#include "fuzz_input.h"

QUB_FUZZ_CARD_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QUBSTRUCT* h = qorfuzz::card_handle();
  if (h == nullptr) return 0;
  qorfuzz::Input in(data, size);
  const int dmac = in.byte() % 4;
  const int max = int((size_t(in.byte()) | size_t(in.byte()) << 8) % 1024);
  std::string text = in.rest();
  text = text.substr(0, std::strlen(text.c_str()));
  if (text.size() > size_t(max)) text.resize(size_t(max));
  // Exactly max + 1 bytes: a write past them is an overrun.
  std::vector<char> buf(size_t(max) + 1, '\0');
  std::memcpy(buf.data(), text.data(), text.size());
  const int r = parsetable(h, dmac, buf.data(), max, -1);
  QUB_FUZZ_CHECK(r <= max);
  QUB_FUZZ_CHECK(std::memchr(buf.data(), '\0', buf.size()) != nullptr);
  return 0;
}
