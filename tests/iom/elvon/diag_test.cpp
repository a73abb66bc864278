// The elvon module's diagnostics: the read-back's check line, the JESD
// receive status explanations, the ZL30265 EEPROM check and programming.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "iom/elvon/elvon.h"
#include "iom/elvon/elvon_fixture.h"
#include "support/capture.h"

namespace {

using elvontest::ElvonCard;

// Each test runs a diagnostic and compares the exact text captured from it, so a changed space or
// word in a message fails here. The line and status tests pass plain values and need no card. The
// EEPROM tests open a simulated card, fill or clear its state first, then check the return code,
// the text and what reached the part.
TEST(ElvonDiag, CheckLine) {
  struct Case {
    int value, mask, want;
    const char* note;
    const char* line;
    int counted;
  };
  // The second row prints 0x1F0 as 0xF0, and its masked value 0x00 differs from 0x0E, so it fails
  // and is counted. A zero mask makes the line informational: 0x13 against 0x55 is not counted.
  const Case cases[] = {
      {0x82, 0xFF, 0x82, "AD9082 = 0x9082",
       "  PROD_ID_LSB                    0x0004 = 0x82  ok    want 0x82/mask 0xFF  AD9082 = 0x9082\n", 0},
      {0x1F0, 0x0F, 0x0E, nullptr, "  PROD_ID_LSB                    0x0004 = 0xF0  FAIL  want 0x0E/mask 0x0F\n", 1},
      {0x13, 0, 0x55, "dev_rev 3", "  PROD_ID_LSB                    0x0004 = 0x13  info  dev_rev 3\n", 0},
  };
  for (const auto& k : cases) {
    int count = 0;
    qor::test::Capture out;
    elvon_dchk(&count, "PROD_ID_LSB", 0x0004, k.value, k.mask, k.want, k.note);
    EXPECT_EQ(out.text(), k.line);
    EXPECT_EQ(count, k.counted);
  }
}

TEST(ElvonDiag, ReceiveStatusWords) {
  {
    qor::test::Capture out;
    // Bits 4 to 7 are set and come out as lanes 0 to 3, one line each.
    app_show_jrx_204b_lane_status(0xF0, 8);
    EXPECT_EQ(out.text(),
              "    Lane 0 has cgs/ils/fs errors.\n    Lane 1 has cgs/ils/fs errors.\n"
              "    Lane 2 has cgs/ils/fs errors.\n    Lane 3 has cgs/ils/fs errors.\n");
  }
  {
    qor::test::Capture out;
    app_show_jrx_204c_state_machine_status(0x0600);
    app_show_jrx_204c_state_machine_status(0x0200);
    app_show_jrx_204c_state_machine_status(0x0500); // no wording
    EXPECT_EQ(out.text(),
              "    AD9082 JESD204C RX state machine is locked.\n"
              "    AD9082 JESD204C RX state machine is block aligned.\n");
  }
}

// Only 41 bytes of the image are known: the check compares those and counts
// the others; programming refuses and writes nothing.
TEST(ElvonEeprom, CheckComparesTheKnownBytes) {
  ElvonCard m;
  const uint8_t lead[16] = {0x80, 0x21, 0x00, 0x04, 0x43, 0x44, 0x00, 0x0F,
                            0x1A, 0x00, 0x9F, 0x00, 0x24, 0x01, 0xA9, 0x01};
  for (int i = 0; i < 16; ++i) m.mod->ee[size_t(i)] = lead[i];
  // The variant bytes repeat every 133 bytes, eight times: 39, 172 and so on to 970, with a pair
  // at 126 and 131 in the same step.
  for (int i : {39, 172, 305, 438, 571, 704, 837, 970}) m.mod->ee[size_t(i)] = 21;
  for (int i : {126, 131, 259, 264, 392, 397, 525, 530, 658, 663, 791, 796, 924, 929, 1057, 1062})
    m.mod->ee[size_t(i)] = 129;
  m.mod->ee[1090] = 223;
  m.mod->ee[7] = 0x0E; // one wrong byte
  qor::test::Capture out;
  // A mismatch is only reported in the text; the result stays 0.
  EXPECT_EQ(zl3026x_eeprom_check(m.p(), 1), 0);
  const std::string t = out.text();
  EXPECT_EQ(t,
            "TQZ: in ZL30265 EEPROM Check\nPut in EEPROM MODE: 0x0 = 0x80\n"
            "EEPROM Error at 0x7: Read 0xe, Should be 0xf\n"
            "ZL30265 EEPROM: 1995 bytes of the image not known - not checked\n"
            "Take out of EEPROM MODE: 0x0 = 0x0\n");
  EXPECT_FALSE(m.mod->ee_mode);

  // The same EEPROM against variant 0: the 25 variant bytes and byte 7 differ.
  qor::test::Capture out0;
  zl3026x_eeprom_check(m.p(), 0);
  const std::string t0 = out0.text();
  int errors = 0;
  // Searching from at + 1 steps past the match just counted; from at it would find the same one
  // for ever.
  for (size_t at = t0.find("EEPROM Error"); at != std::string::npos; at = t0.find("EEPROM Error", at + 1)) ++errors;
  EXPECT_EQ(errors, 26);
  EXPECT_NE(t0.find("EEPROM Error at 0x442: Read 0xdf, Should be 0x5f\n"), std::string::npos);
}

TEST(ElvonEeprom, ProgrammingRefusesAnIncompleteImageAndOtherVariants) {
  for (int variant : {0, 1, 2, -1}) {
    ElvonCard m;
    // Dropping earlier commands leaves only those the programming call itself sends.
    m.port->part_commands.clear();
    qor::test::Capture out;
    EXPECT_EQ(zl3026x_eeprom_config(m.p(), variant), -1);
    EXPECT_TRUE(m.port->part_commands.empty()) << variant;
    EXPECT_EQ(m.mod->ee_writes, 0);
    EXPECT_NE(out.text().find(variant == 0 || variant == 1 ? "the image knows 41 of its 2036 bytes" : "does not exist"),
              std::string::npos)
        << out.text();
  }
  ElvonCard m;
  qor::test::Capture out;
  EXPECT_EQ(zl3026x_eeprom_check(m.p(), 2), -1);
  EXPECT_TRUE(m.port->part_commands.empty());
}

} // namespace
