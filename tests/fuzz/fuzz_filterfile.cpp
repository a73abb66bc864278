// Filter files: a firmware file of filter taps (format SI, SL or SF) loaded
// whole with qub_loadfile into a tuner or core port of a simulated card.
// The first byte gives the port; the rest is the file. Whatever the file,
// the load ends with a result and the card handle stays sound.
#include <string>

#include "fuzz_card.h"
#include "fuzz_input.h"

QUB_FUZZ_CARD_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QUBSTRUCT* h = qorfuzz::card_handle();
  if (h == nullptr) return 0;
  qorfuzz::Input in(data, size);
  const int port = in.byte();
  const std::string path = qorfuzz::put_file("taps.prm", in.bytes());
  const std::string name = path.substr(0, path.size() - 4);
  qub_loadfile(h, name.c_str(), LOAD_FILTER | port);
  QUB_FUZZ_CHECK(h->magic == QUB_MAGIC);
  return 0;
}
