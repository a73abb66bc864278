// Every hook through which a lower layer reaches a higher one has its
// handler registered once the library has started: a hook left unset would
// answer "not available in this build" where the library has the function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/layers.h"
#include "device/hooks.h"
#include "device/upcalls.h"
#include "iom/upcalls.h"
#include "pm/upcalls.h"
#include "qub.h"

namespace {

std::vector<std::string> unregistered() {
  std::vector<std::string> names;
  for (const qor::device::Upcall* u : qor::device::upcalls())
    if (!u->is_set()) names.push_back(u->name());
  return names;
}

std::string listed(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += "  " + n + "\n";
  return s;
}

bool enlisted(const qor::device::Upcall& hook) {
  for (const qor::device::Upcall* u : qor::device::upcalls())
    if (u == &hook) return true;
  return false;
}

TEST(Upcalls, EveryHookRegisteredAfterStartUp) {
  qor::card::register_layers();
  const std::vector<std::string> left = unregistered();
  EXPECT_TRUE(left.empty()) << "Hooks left unregistered after start-up:\n" << listed(left);
}

TEST(Upcalls, InterfacesAreEnlisted) {
  EXPECT_TRUE(enlisted(qor::device::up::card.set_key));
  EXPECT_TRUE(enlisted(qor::device::up::node_messages.run_module_command));
  EXPECT_TRUE(enlisted(qor::iom::up::files.load));
  EXPECT_TRUE(enlisted(qor::pm::up::module_link.calibrate));
}

// Every hook that remains is a genuine inversion (the README's table): a
// lower layer's need that only a higher layer can serve.
TEST(Upcalls, AtMostTenRemain) {
  qor::card::register_layers();
  std::vector<std::string> names;
  for (const qor::device::Upcall* u : qor::device::upcalls()) names.push_back(u->name());
  EXPECT_LE(names.size(), 10u) << "Upward hooks:\n" << listed(names);
}

TEST(Upcalls, AnUnsetHookIsListedByName) {
  qor::card::register_layers();
  {
    const qor::device::Hook<int(QUBSTRUCT*)> spare{"a need nobody serves"};
    const std::vector<std::string> left = unregistered();
    ASSERT_EQ(left.size(), 1u) << listed(left);
    EXPECT_EQ(left[0], "a need nobody serves");
  }
  EXPECT_TRUE(unregistered().empty());
}

} // namespace
