// The set-up traces of the SONET modules with one configuration word, on
// standard error under VERBOSE=1.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "net/sonet_fixture.h"

namespace {

TEST(SonetTrace, SetUpWordsOnStandardError) {
  // Module and flags, then the trace line.
  const std::pair<const char*, const char*> traces[] = {
      {"SNTXD1", "Setup SONET port=1 cfgbits=473\n"}, // 0x1D9
      {"SNTXD2", "Setup LORVIK port=1 cfgbits=0000165b\n"},
      {"SNTXD4", "Setup MAVRIN port=1 cfgbits=00104a15\n"},
      {"SNTXD5", "Setup norvel port=1 cfgbits=00104a15\n"},
  };
  for (const auto& [module, line] : traces) {
    sonettest::SonetCard k(module, "VERBOSE=1,OC12,OC3FROMOC12,OC3NUM=2,ERRDETON");
    qor::test::Capture err(qor::test::Stream::Err);
    EXPECT_GE(k.port(1, -1), 0) << module << k.out;
    const std::string text = err.text();
    EXPECT_NE(text.find(line), std::string::npos) << module << ": " << text;
  }
}

} // namespace
