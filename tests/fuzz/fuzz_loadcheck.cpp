// Firmware files as the loader reads them before any load (qub_loadcheck):
// the 512-byte file header (data offset and length, format, keywords, the
// packed sizes) of a ".prm" file, or the text header and big-endian length
// field of a raw ".bit" bitstream. The first byte picks the file kind (bit
// 0: bitstream) and the load kind (bits 1-3); the rest is the file. The
// check either gives the image's CRC (1) or refuses (-1).
#include <string>

#include "fuzz_card.h"
#include "fuzz_input.h"

QUB_FUZZ_CARD_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kinds[8] = {LOAD_FILTER, LOAD_PMFPGA, LOAD_IOMFPGA, LOAD_SHARC,
                               LOAD_JVM,    LOAD_COEF,   LOAD_VIRTEX,  LOAD_PPC};
  QUBSTRUCT* h = qorfuzz::card_handle();
  if (h == nullptr) return 0;
  qorfuzz::Input in(data, size);
  const uint8_t how = in.byte();
  const bool bit = how & 1;
  const std::string path = qorfuzz::put_file(bit ? "image.bit" : "image.prm", in.bytes());
  // A ".prm" file is named without its extension.
  const std::string name = bit ? path : path.substr(0, path.size() - 4);
  uint32_t crc = 0;
  const int r = qub_loadcheck(h, name.c_str(), kinds[(how >> 1) & 7], &crc);
  QUB_FUZZ_CHECK(r == 1 || r == -1);
  return 0;
}
