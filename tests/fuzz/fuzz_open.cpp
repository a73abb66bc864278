// Opening a card from a caller's configuration string: the join with the
// global flags, the normalisation and the MUXCLK rewrite, then qub_open and
// qub_close of simulated cards (a platform made here, not from QORSIM).
#include <cstdlib>
#include <memory>
#include <optional>

#include "card/normalise.h"
#include "fuzz_input.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {
qor::sim::Platform* sim = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  setenv("QORROOT", "/nonexistent-qor-root", 1); // no global flags file
  unsetenv("QORSIM");
  // Cards of several kinds at device numbers 0-4; the rest are absent.
  static qor::sim::Platform platform;
  sim = &platform;
  const int types[] = {5, 2, 4, 7, 12};
  for (int devno = 0; devno < 5; ++devno) sim->add_card(devno, qor::sim::CardDesc::of_type(types[devno]));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const uint8_t how = in.byte();
  const std::string caller = in.text();
  const std::string global = in.rest();

  // The text qub_open builds, step by step.
  std::optional<std::string> g;
  if (how & 1) g = global.substr(0, qor::card::kGlobalFlagsMax);
  std::optional<std::string> joined = qor::card::join_config(caller, g);
  if (joined) {
    QUB_FUZZ_CHECK(joined->size() + 6 <= QUB_CFGMAX);
    qor::card::normalise(*joined);
    qor::card::rewrite_muxclk_px(*joined);
    QUB_FUZZ_CHECK(joined->size() < QUB_CFGMAX);
  }

  // The open itself, on a caller's string (its own heap copy).
  const std::vector<char> config = qorfuzz::cstr(caller);
  auto h = std::make_unique<QUBSTRUCT>();
  volatile int32_t brk = 0;
  const int r = qub_open(h.get(), config.data(), &brk, (how >> 1) & 3);
  QUB_FUZZ_CHECK(r >= -1 && r <= 1);
  if (r == 1) QUB_FUZZ_CHECK(qub_close(h.get()) == 1);
  else if (h->magic == QUB_MAGIC) qub_close(h.get());
  // Nothing of the card stays open once the handle is closed.
  QUB_FUZZ_CHECK(sim->open_descriptors() == 0);
  return 0;
}
