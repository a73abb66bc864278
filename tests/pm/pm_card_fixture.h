// A simulated card opened for the processor-module, core and tuner tests:
// the handle, closed after each test, processor modules fitted on demand,
// and the register writes a core took, by offset.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boot/fw_fixture.h"
#include "card/open/open_fixture.h"
#include "platform/sim/pm/pmsim.h"
#include "pm/pm.h"
#include "support/capture.h"

namespace pmtest {

// Register writes of a core, in order: offset, value.
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// The values written to one register offset, in order.
inline std::vector<uint32_t> at(const Writes& w, uint32_t off) {
  std::vector<uint32_t> v;
  for (const auto& [o, x] : w)
    if (o == off) v.push_back(x);
  return v;
}

// A data file "<name>.prm" of float values (format SF) in the data folder
// of `root`.
inline void write_floats(const fwtest::FwRoot& root, const std::string& name, const std::vector<float>& v) {
  fwtest::Bytes b(v.size() * sizeof(float));
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  root.write(root.dat(name + ".prm"), fwtest::prm(b, "", "SF"));
}

// QORROOT set to `root` while the object lives; the previous value (or
// none) comes back at its end, however the test leaves.
class RootAt {
public:
  explicit RootAt(const char* root) {
    if (const char* old = std::getenv("QORROOT")) {
      had_ = true;
      old_ = old;
    }
    setenv("QORROOT", root, 1);
  }
  ~RootAt() {
    if (had_) setenv("QORROOT", old_.c_str(), 1);
    else unsetenv("QORROOT");
  }
  RootAt(const RootAt&) = delete;
  RootAt& operator=(const RootAt&) = delete;

private:
  bool had_ = false;
  std::string old_;
};

class PmCard : public opentest::SimTest {
protected:
  // Adds card `devno` of `type` (revision 2) and opens it with
  // "DEVNO=<devno>,IOM=NONE" followed by `extra`.
  void open_card(int type, const std::string& extra = "", int devno = 0) {
    qor::sim::CardDesc d = qor::sim::CardDesc::of_type(type, 2);
    d.core_feeds = feeds;
    card = &sim.add_card(devno, d);
    qor::test::Capture quiet;
    const std::string cfg = "DEVNO=" + std::to_string(devno) + ",IOM=NONE" + extra;
    ASSERT_EQ(qub_open(h.get(), cfg.c_str(), nullptr, 0), 1);
  }
  // Fits processor modules to sites 1.. of the opened card and enters them
  // in the handle: their count, and per site the module's bus type.
  void fit_pms(const std::vector<qor::sim::PmFit>& sites) {
    qor::sim::PmFitDesc d;
    d.sites = sites;
    bus = qor::sim::fit_pms(*card, d);
    h->npm = int8_t(sites.size());
    for (size_t i = 0; i < sites.size() && i < sizeof h->pmtype; ++i) h->pmtype[i] = uint8_t(sites[i].bus_type);
  }
  // A card of `type` opened with `extra`, and the modules of `sites` fitted.
  void open_with_pms(const std::vector<qor::sim::PmFit>& sites, const std::string& extra = "", int type = 6,
                     int devno = 0) {
    open_card(type, extra, devno);
    if (HasFatalFailure()) return;
    fit_pms(sites);
  }
  void TearDown() override {
    qor::test::Capture quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }
  // Closes the handle, takes a fresh one and gives the device number of a
  // further card: each case of a table opens a card of its own.
  int next_card() {
    PmCard::TearDown();
    h = fresh();
    return next_dev_++;
  }
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
  std::shared_ptr<qor::sim::PmBus> bus;
  // Core pairs of the card description open_card builds.
  std::vector<qor::sim::CoreFeed> feeds;

private:
  int next_dev_ = 0;
};

} // namespace pmtest
