/*
 * Turns an Opening into a configuration string, runs qub_open on it and wraps the outcome in a
 * Handle that closes itself. open_card swaps the default backend only for the duration of the
 * open. OpenedCard chains the steps: platform, cards, then the open.
 */
#include "support/opened_card.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/capture.h"

namespace qor::test {

// Card 2 through the driver with the default items gives "DEVNO=2,IOM=TEST"; an absent card in
// Window mode gives bus address 0.
std::string open_config(qor::sim::Platform& sim, const Opening& how) {
  char head[64];
  if (how.access == Access::Window) {
    qor::sim::Card* c = sim.card(how.devno);
    const uint64_t bar0 = c ? c->desc().bar0 : 0;
    std::snprintf(head, sizeof head, "PCI-MEM,0x%" PRIx64, bar0);
  } else {
    std::snprintf(head, sizeof head, "DEVNO=%d", how.devno);
  }
  std::string cfg = head;
  if (!how.items.empty()) cfg += "," + how.items;
  return cfg;
}

Handle::Handle() : h_(std::make_unique<QUBSTRUCT>()) {}

Handle::~Handle() { close(); }

Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    // The old card must be closed first, because replacing h_ frees its struct without calling
    // qub_close.
    close();
    h_ = std::move(o.h_);
    result_ = o.result_;
    output_ = std::move(o.output_);
  }
  return *this;
}

int Handle::close() {
  if (!h_ || h_->magic != QUB_MAGIC) return 0;
  // Nothing left of an open: the test closed the handle itself.
  if (h_->state == QUB_CLOSED && h_->fd == -1 && h_->config == nullptr) return 0;
  Capture out, err(Stream::Err);
  return qub_close(h_.get());
}

bool Handle::set_config(std::string_view text) {
  // The longest text accepted is QUB_CFGMAX - 1 characters, which leaves room for the terminating
  // zero.
  if (!h_ || h_->config == nullptr || text.size() >= QUB_CFGMAX) return false;
  std::memcpy(h_->config, text.data(), text.size());
  h_->config[text.size()] = 0;
  return true;
}

Handle open_card(qor::sim::Platform& sim, const Opening& how) {
  // No installation files: the open reads no global flags of the host.
  ::setenv("QORROOT", "/nonexistent-qor-root", 1);
  Handle h;
  const std::string cfg = open_config(sim, how);
  {
    // The handle keeps the backend that is the default while it opens.
    qor::os::Backend& before = qor::os::backend();
    qor::os::set_backend(how.through ? how.through : &sim);
    Capture out;
    h.result_ = qub_open(h.get(), cfg.c_str(), nullptr, how.mode);
    h.output_ = out.text();
    qor::os::set_backend(&before);
  }
  // Reported after the capture has ended, so the message is not swallowed; the failed handle is
  // still returned.
  if (h.result_ != 1) ADD_FAILURE() << "qub_open(\"" << cfg << "\") returned " << h.result_ << ":\n" << h.output_;
  return h;
}

namespace {

qor::sim::Card* add_cards(qor::sim::Platform& sim, const std::vector<std::pair<int, qor::sim::CardDesc>>& cards,
                          int devno) {
  for (const auto& [n, desc] : cards) sim.add_card(n, desc);
  return sim.card(devno);
}

} // namespace

OpenedCard::OpenedCard(const qor::sim::CardDesc& desc, Opening how, qor::sim::Options opt)
    : OpenedCard(std::vector<std::pair<int, qor::sim::CardDesc>>{{how.devno, desc}}, std::move(how), opt) {}

// Members initialise in declaration order, so the cards exist before the open. Destruction runs in
// reverse, so the handle closes while sim is still alive.
OpenedCard::OpenedCard(const std::vector<std::pair<int, qor::sim::CardDesc>>& cards, Opening how, qor::sim::Options opt)
    : sim(opt), card(add_cards(sim, cards, how.devno)), handle(open_card(sim, how)), h(*handle) {}

} // namespace qor::test
