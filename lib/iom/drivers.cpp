// The table of module-driver records: the module layer's own families, in
// the order they are searched, then the families higher layers register at
// start-up (the network modules), then the records of the modules the
// framework drives itself (the revisions of a class no family answers for
// among them).
#include <array>
#include <atomic>
#include <mutex>

#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/plain.h"

namespace qor::iom {

// The records, each defined in its family's folder.
extern const Driver velmor_driver, dovrel_driver, lumbra_driver, ostrel_driver, pavik_driver, rovald_driver,
    selvik_driver, d2a_driver, ulvek_driver, belmir_driver, d2awg_driver, lb2d_driver, corvil_driver, d2rf_driver,
    d2pse_driver, cdr2d_driver, valkor_driver, rfxd_driver, cxd_driver, elvon_driver, gps_driver;

namespace {

using namespace qor::hw;

// Searched in this order: the first record that answers for a class code
// and revision is the family (a family of one revision before the family
// of the rest of its class). Its length is that of its entries.
const Driver* const kOwn[] = {
    &velmor_driver, &dovrel_driver, &lumbra_driver, &ostrel_driver, &pavik_driver, &rovald_driver, &selvik_driver,
    &d2a_driver,    &ulvek_driver,  &belmir_driver, &d2awg_driver,  &lb2d_driver,  &corvil_driver, &d2rf_driver,
    &d2pse_driver,  &cdr2d_driver,  &valkor_driver, &rfxd_driver,   &cxd_driver,   &elvon_driver,  &gps_driver,
};

// Registered records: written once each under the lock, read without it
// (a slot is published by the count).
constexpr size_t kMaxRegistered = 64;
std::array<const Driver*, kMaxRegistered> registered{};
std::atomic<size_t> registered_count{0};
std::mutex registering;

// What identification reports that no family answers for, every revision
// of it; searched after the records (a class with families for some of its
// revisions is listed for the rest). A class's name is that of the name
// table (hw/names.h): these entries name only what is not a class.
constexpr NoDriver kNone[] = {
    // Not a module: the empty site, the test module (the card's own ramp), the undecided site.
    {0, false, "no module"},
    {kModTest, false, "test module"},
    {kModNone, false, "undecided site"},
    // Classes the framework does not set up (a port set-up refuses them).
    {7, true, nullptr},
    {-kDr2d, false, nullptr},
    {-kLb2d, false, nullptr},
    {-kAxd, false, nullptr},
    // Directions a class has no module of.
    {-kD2pse, false, "no input module of the class"},
    {-kD2awg, false, "no input module of the class"},
};

const Driver* find_in(int code, int rev, const Driver* const* first, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (first[i]->matches(code, rev)) return first[i];
  return nullptr;
}

} // namespace

const Driver* find_driver(int code, int rev) {
  if (const Driver* d = find_in(code, rev, std::data(kOwn), std::size(kOwn))) return d;
  if (const Driver* d = find_in(code, rev, registered.data(), registered_count.load(std::memory_order_acquire)))
    return d;
  const std::span<const Driver* const> plain = plain_drivers();
  return find_in(code, rev, plain.data(), plain.size());
}

const Driver* find_driver(std::string_view name) {
  struct Find {
    std::string_view name;
    const Driver* found = nullptr;
  } f{name};
  each_driver(
      [](const Driver& d, void* arg) {
        auto* f = static_cast<Find*>(arg);
        if (f->found == nullptr && f->name == d.name) f->found = &d;
      },
      &f);
  return f.found;
}

const Driver* site_driver(const QUBSTRUCT* p, int site) {
  if (!p || site < 1 || site > 2) return nullptr;
  return find_driver(p->mtype[site - 1], p->mrev[site - 1]);
}

void register_drivers(std::span<const Driver* const> records) {
  std::lock_guard lock(registering);
  for (const Driver* d : records) {
    size_t n = registered_count.load(std::memory_order_relaxed);
    bool known = false;
    for (size_t i = 0; i < n; ++i) known = known || registered[i] == d;
    if (known || n == kMaxRegistered) continue;
    registered[n] = d;
    registered_count.store(n + 1, std::memory_order_release);
  }
}

void each_driver(void (*fn)(const Driver& d, void* arg), void* arg) {
  for (const Driver* d : kOwn) fn(*d, arg);
  const size_t n = registered_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) fn(*registered[i], arg);
  for (const Driver* d : plain_drivers()) fn(*d, arg);
}

int default_revision(int code, int card_type, bool series5) {
  struct Find {
    int code;
    const Driver* found = nullptr;
  } f{code};
  each_driver(
      [](const Driver& d, void* arg) {
        auto* f = static_cast<Find*>(arg);
        const bool cls = f->code == d.klass || (d.both_dirs && f->code == -d.klass);
        if (f->found == nullptr && cls && d.default_rev) f->found = &d;
      },
      &f);
  return f.found ? f.found->default_rev(code, card_type, series5) : 0;
}

std::span<const NoDriver> no_driver_entries() { return kNone; }

} // namespace qor::iom
