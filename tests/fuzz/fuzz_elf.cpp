// ELF processor images: a big-endian ELF32 file loaded into the boot RAM of
// a simulated card's own processor (port 0) by qub_loadppc. The input is
// the image. The loader loads it or refuses it with a message; it never
// reads past the image.
#include <vector>

#include "fuzz_card.h"
#include "fuzz_input.h"
#include "platform/sim/boot/ppcsim.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qorfuzz::no_per_input_leak_scan(argc, argv);
  qorfuzz::quiet_stdout();
  qorfuzz::FuzzCard& c = qorfuzz::fuzz_card();
  static std::shared_ptr<qor::sim::BootRam> ram;
  if (c.card) ram = qor::sim::fit_boot_ram(*c.card);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QUBSTRUCT* h = qorfuzz::card_handle();
  if (h == nullptr) return 0;
  // What the last input left on the card: the zero words the loader writes
  // to the FIFO while it holds the processor, which no processor takes (a
  // full FIFO would make every later write wait out the handle's timeout),
  // and the trace of its requests.
  qorfuzz::FuzzCard& c = qorfuzz::fuzz_card();
  c.card->take_from_host();
  c.sim.clear_trace();
  // A heap copy exactly as long as the image.
  std::vector<uint8_t> image(data, data + size);
  qub_loadppc(h, 0, image.empty() ? nullptr : image.data(), int(image.size()), 4096);
  QUB_FUZZ_CHECK(h->magic == QUB_MAGIC);
  return 0;
}
