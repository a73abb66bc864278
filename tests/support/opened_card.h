// The opened-card factory of the tests and benchmarks: simulated cards
// described in code, opened by qub_open the way a program opens a card, and
// closed by qub_close when the test is done with them.
//
//   qor::test::OpenedCard c(qor::sim::CardDesc::of_type(5));
//   ASSERT_TRUE(c.handle);
//   qub_acmd(&c.h, ...);
//
// Further handles on the same platform (a second card, a second handle on
// one card) come from open_card().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/platform.h"
#include "qub.h"

namespace qor::test {

// How a program reaches the card: through the driver node ("DEVNO=<n>"), or
// through the card's mapped register window ("PCI-MEM,0x<bus address>",
// which leaves fd -99 in the handle).
enum class Access { Driver, Window };

struct Opening {
  int devno = 0;
  Access access = Access::Driver;
  std::string items = "IOM=TEST"; // configuration items after the device selection
  int mode = 0;                   // qub_open's mode argument
  // The backend the open goes through, which the handle then keeps (a
  // counting wrapper of the platform); nullptr: the platform itself.
  qor::os::Backend* through = nullptr;
};

// The description d of a card whose memory holds the IOC load signature sig
// (four characters, as the controller leaves it after its IOC load), which
// the library reads when it first asks what the IOC serves.
inline qor::sim::CardDesc with_ioc_sig(qor::sim::CardDesc d, std::string_view sig) {
  for (size_t i = 0; i < d.ioc_sig.size(); ++i) d.ioc_sig[i] = i < sig.size() ? sig[i] : ' ';
  return d;
}

// The configuration string that opens card how.devno of sim as `how` says.
std::string open_config(qor::sim::Platform& sim, const Opening& how);

// A card handle that qub_open filled; qub_close closes it on destruction
// unless the test closed it already.
class Handle {
public:
  Handle();
  ~Handle();
  Handle(Handle&&) noexcept = default;
  Handle& operator=(Handle&& o) noexcept;

  QUBSTRUCT* get() const { return h_.get(); }
  QUBSTRUCT& operator*() const { return *h_; }
  QUBSTRUCT* operator->() const { return h_.get(); }
  // The open succeeded (qub_open returned 1).
  explicit operator bool() const { return result_ == 1; }
  int result() const { return result_; }
  // What the open printed on standard output.
  const std::string& output() const { return output_; }

  // Closes the handle now; qub_close's result (0 when there is nothing to close).
  int close();
  // Replaces the configuration string the handle reads, in the handle's own
  // buffer (the string is taken as it is: normalised text, upper case, a
  // trailing comma). False when it does not fit.
  bool set_config(std::string_view text);

private:
  friend Handle open_card(qor::sim::Platform& sim, const Opening& how);
  std::unique_ptr<QUBSTRUCT> h_;
  int result_ = 0;
  std::string output_;
};

// Opens simulated card how.devno of sim the way a program does. The open's
// output is captured (Handle::output()); a failed open is reported as a test
// failure with that output.
Handle open_card(qor::sim::Platform& sim, const Opening& how = {});

// A simulated platform (the backend and clock while it lives) with the
// described cards, and card how.devno opened.
class OpenedCard {
public:
  explicit OpenedCard(const qor::sim::CardDesc& desc, Opening how = {}, qor::sim::Options opt = {});
  OpenedCard(const std::vector<std::pair<int, qor::sim::CardDesc>>& cards, Opening how = {},
             qor::sim::Options opt = {});
  OpenedCard(const OpenedCard&) = delete;
  OpenedCard& operator=(const OpenedCard&) = delete;

  qor::sim::Platform sim;
  qor::sim::Card* card; // the opened card
  Handle handle;
  QUBSTRUCT& h;
};

// An OpenedCard held by pointer and used like a handle pointer (get, *, ->),
// for tests that keep several cards or pass a card around.
class OpenedHandle {
public:
  explicit OpenedHandle(const qor::sim::CardDesc& desc, Opening how = {}, qor::sim::Options opt = {})
      : card_(std::make_unique<OpenedCard>(desc, std::move(how), opt)) {}
  QUBSTRUCT* get() const { return &card_->h; }
  QUBSTRUCT& operator*() const { return card_->h; }
  QUBSTRUCT* operator->() const { return &card_->h; }
  bool opened() const { return bool(card_->handle); }
  qor::sim::Platform& sim() const { return card_->sim; }
  qor::sim::Card& card() const { return *card_->card; }
  // Handle::set_config.
  bool set_config(std::string_view text) const { return card_->handle.set_config(text); }

private:
  std::unique_ptr<OpenedCard> card_;
};

// The card commands of function fn (every function when fn < 0) the
// simulated cards of sim took since its trace was last cleared, oldest first.
inline std::vector<qor::sim::Event> commands(const qor::sim::Platform& sim, int fn = -1) {
  std::vector<qor::sim::Event> out;
  for (const auto& e : sim.commands())
    if (fn < 0 || int(e.cmd[0]) == fn) out.push_back(e);
  return out;
}

} // namespace qor::test
