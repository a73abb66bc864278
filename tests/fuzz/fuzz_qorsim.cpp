// The QORSIM setting: card items ("<devno>:<kind>[.<rev>][@design[/ports]]
// [+PM...][/GPS[.<rev>]...]") and board controller items
// ("acm<n>[=alias][:<card>][!fault]..."), read into a list of cards and
// made into a platform. The input is the setting. A list that reads has
// distinct device numbers in range; a setting the platform refuses
// simulates no cards.
#include <set>
#include <string>

#include "fuzz_input.h"
#include "platform/sim/platform.h"
#include "qub.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  for (const char* v : {"QORSIM", "QORSIMSTATE", "QORSIMROOT", "QORSIMPROGRAM", "QORSIMWALL"}) unsetenv(v);
  setenv("QORROOT", "/nonexistent-qor-root", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const std::string setting = in.rest();
  std::vector<std::pair<int, qor::sim::CardDesc>> cards;
  if (qor::sim::Platform::parse(setting, cards)) {
    QUB_FUZZ_CHECK(!cards.empty());
    std::set<int> seen;
    for (const auto& [devno, desc] : cards) {
      QUB_FUZZ_CHECK(devno >= 0 && devno <= QUB_MAXDEV);
      QUB_FUZZ_CHECK(seen.insert(devno).second);
    }
  }
  // Each controller takes a pseudo-terminal and each card its memory: a
  // longer setting says nothing more.
  if (setting.size() > 256) return 0;
  // The platform takes the card items (all but the controllers'): the
  // cards they list, or none when they do not read.
  std::string card_items;
  for (size_t at = 0; at <= setting.size();) {
    size_t comma = setting.find(',', at);
    if (comma == std::string::npos) comma = setting.size();
    const std::string item = setting.substr(at, comma - at);
    if (!item.starts_with("acm")) card_items += item + ",";
    at = comma + 1;
  }
  std::vector<std::pair<int, qor::sim::CardDesc>> listed;
  const bool read = qor::sim::Platform::parse(card_items, listed);
  auto p = qor::sim::Platform::from_env(setting);
  QUB_FUZZ_CHECK(p != nullptr);
  size_t made = 0;
  for (int n = 0; n <= QUB_MAXDEV; ++n) made += p->card(n) != nullptr;
  QUB_FUZZ_CHECK(made == 0 || (read && made == listed.size()));
  return 0;
}
