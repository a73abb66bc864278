// The coefficient and table files made at build time into the build tree's
// data folder load through the firmware loader with the counts their
// loaders report: QT tuner filters, the FFT channeliser's polyphase and
// resampler filters, and the tuner cores' lookup tables.
#include <gtest/gtest.h>

#include <string>

#include "pm/pm_card_fixture.h"
#include "support/capture.h"

using qor::test::Capture;

namespace {

class ShippedFiles : public pmtest::PmCard {
protected:
  void SetUp() override { open_card(6); }
  int load(const std::string& name, int code, std::string* out) {
    Capture c;
    const int r = qub_loadfile(h.get(), name.c_str(), code);
    *out = c.text();
    return r;
  }
  const pmtest::RootAt root{QUB_BUILD_ROOT};
};

TEST_F(ShippedFiles, EachFileLoadsWhole) {
  // Loader codes: float coefficients at sub-address 0x34 (QT filter), 8
  // banks at 0x28 (polyphase filter), plain at 0x2C (resampler); lookup
  // tables. Port 1: the core of window 1 on the card itself.
  struct Case {
    std::string name;
    int code, count;
  } cases[] = {
      {"qtfir_2", 0x7003401, 16},
      {"qtfir_4", 0x7003401, 32},
      {"qtfir_8", 0x7003401, 64},
      {"qtfir_16", 0x7003401, 128},
      {"botfppf_1", 0x7062801, 8},
      {"botfppf_2", 0x7062801, 16},
      {"botfppf_4", 0x7062801, 32},
      {"botfppf_8", 0x7062801, 64},
      {"botfppf_16", 0x7062801, 128},
      {"botfppf_32", 0x7062801, 256},
      {"botfppf_64", 0x7062801, 512},
      {"botfppf_128", 0x7062801, 1024},
      {"botfppf_256", 0x7062801, 2048},
      {"botfppf_512", 0x7062801, 4096},
      {"botfppf_1024", 0x7062801, 8192},
      {"botfppf_2048", 0x7062801, 16384},
      {"botfppf_4096", 0x7062801, 32768},
      {"botfppf_8192", 0x7062801, 65536},
      {"botfppf_16384", 0x7062801, 131072},
      {"botrfir_4k", 0x7002C01, 4096},
      // 1024 words: the byte count.
      {"lut_lin", 0x0B000001, 4096},
      {"lut_log", 0x0B000001, 4096},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(load(c.name, c.code, &out), c.count) << c.name << ": " << out;
  }
}

} // namespace
