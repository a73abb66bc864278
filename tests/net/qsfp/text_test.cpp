// Option texts of the QSFP port set-up.
#include <gtest/gtest.h>

#include <utility>

#include "net/qsfp/qsfp.h"

namespace {

TEST(QsfpText, Addresses) {
  // The & mask acts on the last byte alone: 255&15 leaves 0x0F and keeps 10.1.2, where masking the
  // whole word would give 0x0000000F. A newline ends the text, so just 10 and 1 are shifted in,
  // giving 0x0A01.
  const std::pair<const char*, uint32_t> cases[] = {
      {"239.1.1.1", 0xEF010101},
      {"10.1.2.3:5000", 0x0A010203},
      {"10.1.2.3+4", 0x0A010207},
      {"10.1.2.1|6", 0x0A010207},
      {"10.1.2.255&15", 0x0A01020F},
      {"10.1.2.1+1|4&6", 0x0A010206},
      {"12345", 12345},
      {"", 0},
      {"10.1\n.2.3", 0x0A01},
      {"192-168-0-9", 0xC0A80009},
      {"x.1.2.3", 0},
  };
  for (auto [text, ip] : cases) EXPECT_EQ(parseIPaddr(text), ip) << text;
  EXPECT_EQ(parseIPaddr(nullptr), 0u);
}

TEST(QsfpText, PortsIdentifiersAndRf) {
  EXPECT_EQ(parseIPport("239.1.1.1:5000", 7000), 5000);
  EXPECT_EQ(parseIPport("239.1.1.1", 7000), 7000);
  EXPECT_EQ(parseIPport("2.3/239.1.1.1:29495", 1), 29495);
  // Digits are hexadecimal even without 0x, so -10 is -16; 0xFFFF gives the same -1 as ANY.
  const std::pair<const char*, int> sids[] = {{"ANY", -1},  {"1F", 0x1F},   {"+a0", 0xA0},
                                              {"-10", -16}, {"0xFFFF", -1}, {"12:34", 0x1234}};
  for (auto [text, sid] : sids) EXPECT_EQ(parseSID(text), sid) << text;
  EXPECT_EQ(parseRF("1500.25"), 1500250000);
  // Megahertz become whole hertz: this is 0.5 Hz, which truncation would turn into 0.
  EXPECT_EQ(parseRF("0.0000005"), 1); // rounded
  EXPECT_EQ(parseRF("-70"), -70000000);
  EXPECT_EQ(parseRF("junk"), 0);
}

} // namespace
