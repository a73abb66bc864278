// A simulated card with tuner chips for the tuner tests: the handle, closed
// after each test, and the tuner entry called with its output captured.
#pragma once

#include <memory>
#include <string>

#include "card/open_fixture.h"
#include "platform/sim/pm/tunerchip.h"
#include "pm/pm.h"
#include "support/capture.h"

namespace tunertest {

class TunerCard : public opentest::SimTest {
protected:
  // Adds card `devno` of `type` with tuner kind 2 and opens it.
  void open_card(int type, const std::string& extra = "", int devno = 0) {
    card = &sim.add_card(devno, qor::sim::CardDesc::of_type(type, 2));
    qor::test::Capture quiet;
    const std::string cfg = "DEVNO=" + std::to_string(devno) + ",IOM=NONE" + extra;
    ASSERT_EQ(qub_open(h.get(), cfg.c_str(), nullptr, 0), 1);
  }
  // A card of type 4 with its GC4016 chips fitted.
  void open_gc4016(const std::string& extra = "", int devno = 0) {
    open_card(4, extra, devno);
    if (HasFatalFailure()) return;
    chips = qor::sim::fit_gc4016(*card, {});
  }
  void TearDown() override {
    qor::test::Capture quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }
  int tune(int port, int bits, int dec, int gain, double f, int flags, std::string* out = nullptr) {
    qor::test::Capture c;
    const int r = qub_tuner(h.get(), port, bits, 10000000, dec, gain, f, flags);
    if (out) *out = c.text();
    return r;
  }
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
  std::shared_ptr<qor::sim::Gc4016Chips> chips;
};

} // namespace tunertest
