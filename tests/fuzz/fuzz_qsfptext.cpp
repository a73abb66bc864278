// The QSFP port options' texts: an address (numbers with +n, |n, &n), the
// UDP port after ':', a stream identifier and an RF value in MHz. The
// input is the text; each reader takes it as a C string.
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "net/qsfp/qsfp.h"

QUB_FUZZ_QUIET_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const std::vector<char> text = qorfuzz::cstr(in.rest());
  const char* t = text.data();
  (void)parseIPaddr(t);
  // A port is the default or a number read after ':' (never negative).
  const int port = parseIPport(t, -7);
  QUB_FUZZ_CHECK(port == -7 || port >= 0);
  if (std::strchr(t, ':') == nullptr) QUB_FUZZ_CHECK(port == -7);
  // "ANY" and 0xFFFF are the one "any stream" answer.
  const int sid = parseSID(t);
  QUB_FUZZ_CHECK(sid != 0xFFFF);
  // An RF value is whole hertz of a finite number of megahertz, 0 for none.
  const int64_t rf = parseRF(t);
  QUB_FUZZ_CHECK(rf >= -9000000000000000000LL && rf <= 9000000000000000000LL);
  return 0;
}
