// Every hook through which a lower layer reaches a higher one has its
// handler registered once the library has started: a hook left unset would
// answer like an interim where the library has the function.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "card/layers.h"
#include "datapath/upcalls.h"
#include "device/hooks.h"
#include "device/upcalls.h"
#include "qub.h"

namespace {

// Hooks of the module framework that the module-driver records take over
// (network and line module enables, resets and port set-ups, the RF tuner
// module's debug commands): not registered yet.
const std::set<std::string>& driver_record_hooks() {
  static const std::set<std::string> names = {
      "qub_enable_borvin", "qub_enable_quovin",    "qub_enable_torvik", "qub_enable_mavrin",
      "qub_enable_norvel", "qub_enable_ostvik",    "qub_enable_pelran", "qub_enable_celvar",
      "qub_reset_sdds",    "qub_reset_enkarfiber", "qub_reset_kalvan",  "qub_reset_lorvik",
      "qub_setup_tgsdds",  "qub_setup_tgvita",     "qub_setup_lorvik",  "qub_setup_mavrin",
      "qub_setup_ostvik",  "qub_setup_pelran",     "rfxd debug command",
  };
  return names;
}

std::vector<std::string> unregistered() {
  std::vector<std::string> names;
  for (const qor::Upcall* u : qor::upcalls())
    if (!u->is_set() && !driver_record_hooks().count(u->name())) names.push_back(u->name());
  return names;
}

std::string listed(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += "  " + n + "\n";
  return s;
}

bool enlisted(const qor::Upcall& hook) {
  for (const qor::Upcall* u : qor::upcalls())
    if (u == &hook) return true;
  return false;
}

TEST(Upcalls, EveryHookRegisteredAfterStartUp) {
  qor::card::register_layers();
  const std::vector<std::string> left = unregistered();
  EXPECT_TRUE(left.empty()) << "Hooks left unregistered after start-up:\n" << listed(left);
}

TEST(Upcalls, InterfacesAreEnlisted) {
  EXPECT_TRUE(enlisted(qor::dma::up::sequencer.enable_module));
  EXPECT_TRUE(enlisted(qor::dma::up::sequencer.log));
  EXPECT_TRUE(enlisted(qor::dma::up::port_kinds.test_ramp));
  EXPECT_TRUE(enlisted(qor::up::card.set_key));
  EXPECT_TRUE(enlisted(qor::up::node_messages.run_module_command));
}

TEST(Upcalls, AnUnsetHookIsListedByName) {
  qor::card::register_layers();
  {
    const qor::Hook<int(QUBSTRUCT*)> spare{"a need nobody serves"};
    const std::vector<std::string> left = unregistered();
    ASSERT_EQ(left.size(), 1u) << listed(left);
    EXPECT_EQ(left[0], "a need nobody serves");
  }
  EXPECT_TRUE(unregistered().empty());
}

} // namespace
