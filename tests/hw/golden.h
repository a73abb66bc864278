// Golden values of hardware constants: each row names a constant and the
// number written out by hand from the card's documentation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qor::test {

struct Golden {
  const char* name;
  int64_t actual;
  int64_t expected;
};

inline void check(const std::vector<Golden>& table) {
  for (const Golden& g : table) EXPECT_EQ(g.actual, g.expected) << g.name;
}

} // namespace qor::test

// A row of a golden table: a constant of qor::hw and its expected value.
#define G(name, expected) \
  qor::test::Golden { #name, int64_t(hw::name), int64_t(expected) }
