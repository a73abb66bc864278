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
    add_card(type, devno);
    open_added(extra, devno);
  }
  // Fits processor modules to sites 1.. of the card (their bus nodes and
  // chips). The handle learns of them only from its open: a test that fits
  // them after the open names them in the open's items (pm_items).
  void fit_pms(const std::vector<qor::sim::PmFit>& sites) {
    qor::sim::PmFitDesc d;
    d.sites = sites;
    bus = qor::sim::fit_pms(*card, d);
  }
  // The items that name the modules of `sites` to the open, ",PM<n>=<name>"
  // per site, by the type code whose chain carries the module's bus node.
  static std::string pm_items(const std::vector<qor::sim::PmFit>& sites) {
    static constexpr const char* kNames[] = {"NONE",   "HESTRA", "HESTRAX", "ILVAN",  "JADRIK", "KOLVAR",
                                             "LENVIK", "",       "MORVAN",  "NALVIK", "ORVEK"};
    std::string s;
    for (size_t i = 0; i < sites.size(); ++i) {
      const int code = sites[i].bus_type;
      EXPECT_TRUE(code >= 0 && code <= 10 && *kNames[code]) << "no name for processor module type " << code;
      if (code >= 0 && code <= 10) s += ",PM" + std::to_string(i + 1) + "=" + kNames[code];
    }
    return s;
  }
  // A card of `type` with the modules of `sites` fitted, opened with them
  // named (pm_items) and then `extra`. Without a PMI item in `extra` the
  // main FPGA is selected (PMI=0): the tests reach the modules' cores by
  // their ports, and a selected HESTRA(X) would make the tuners its chips.
  void open_with_pms(const std::vector<qor::sim::PmFit>& sites, const std::string& extra = "", int type = 6,
                     int devno = 0) {
    add_card(type, devno);
    fit_pms(sites);
    const bool selects = extra.find("PMI=") != std::string::npos;
    open_added(pm_items(sites) + (selects ? "" : ",PMI=0") + extra, devno);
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
  void add_card(int type, int devno) {
    qor::sim::CardDesc d = qor::sim::CardDesc::of_type(type, 2);
    d.core_feeds = feeds;
    card = &sim.add_card(devno, d);
  }
  void open_added(const std::string& extra, int devno) {
    qor::test::Capture quiet;
    const std::string cfg = "DEVNO=" + std::to_string(devno) + ",IOM=NONE" + extra;
    ASSERT_EQ(qub_open(h.get(), cfg.c_str(), nullptr, 0), 1);
  }
  int next_dev_ = 0;
};

} // namespace pmtest
