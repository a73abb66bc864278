// sourcequb's command line and card opening: the derived values by their
// rules, and the plug-in itself on simulated cards through the framework,
// ending with its failure texts (which carry the configuration string).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "derive.h"
#include "qorfw.h"
#include "sq_fixture.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::test::Capture;
namespace fs = std::filesystem;
namespace sq = sourcequb;

TEST(SourcequbDerived, ConfigurationPrefix) {
  struct Case {
    const char* what;
    sq::ConfigSwitches s;
    const char* prefix;
  };
  sq::ConfigSwitches none;
  sq::ConfigSwitches tc;
  tc.tc_given = true;
  tc.tc_mode = "SDN4";
  sq::ConfigSwitches three = tc;
  three.flags_given = true;
  three.flags = "A";
  three.verbose = 1;
  sq::ConfigSwitches alg_port;
  alg_port.alg_given = true;
  alg_port.alg = "SWAP";
  alg_port.port_given = true;
  alg_port.port = "TUNER3";
  alg_port.flags_given = true; // FLAGS bare adds nothing
  const Case cases[] = {{"no switches", none, ","},
                        {"TC bare", tc, ",TC=SDN4,"},
                        {"FLAGS=A, TC, VERBOSE=1", three, "A,,TC=SDN4,VERBOSE=1,"},
                        {"ALG and PORT", alg_port, "ALG=SWAP,,PORT=TUNER3,"}};
  for (const auto& c : cases) EXPECT_EQ(sq::config_prefix(c.s), c.prefix) << c.what;
}

TEST(SourcequbDerived, DecimationFrequencyBitsAndBlocks) {
  EXPECT_EQ(sq::decimation(0), 1);
  EXPECT_EQ(sq::decimation(-4), -4);
  EXPECT_EQ(sq::frequency(-1, 100e6), 25e6);
  EXPECT_EQ(sq::frequency(3e6, 100e6), 3e6);
  // 2-byte real elements of one atom: 16 bits; 4-byte complex elements with
  // a complex output: -16.
  EXPECT_EQ(sq::bits(0, {1, 1, 1, 2.0}, 1), 16);
  EXPECT_EQ(sq::bits(0, {1, 2, 1, 4.0}, 2), -16);
  EXPECT_EQ(sq::bits(12, {1, 1, 1, 2.0}, 1), 12);
  // TL below 1: 32768 / element bytes, nearest, at least 1.
  EXPECT_EQ(sq::transfer_length(0, 2.0), 16384);
  EXPECT_EQ(sq::transfer_length(-1, 3.0), 10923);
  EXPECT_EQ(sq::transfer_length(0, 65536.0), 1);
  EXPECT_EQ(sq::transfer_length(512, 2.0), 512);
  EXPECT_EQ(sq::dma_block(512, 2.0, -1, 1), 1024);
  EXPECT_EQ(sq::dma_block(512, 2.0, 2, 1), -1);
  EXPECT_EQ(sq::dma_block(512, 2.0, -1, 4), -1);
  EXPECT_EQ(sq::channel_share(1000, 4, 1), 250);
  EXPECT_EQ(sq::channel_share(1000, 1, 3), 333);
  EXPECT_TRUE(sq::not_blockable({1, 1, 2, 4.0}));
  EXPECT_FALSE(sq::not_blockable({1, 2, 1, 4.0}));
  EXPECT_FALSE(sq::host_default(sq::kTuner, -1));
  EXPECT_FALSE(sq::host_default(sq::kCore, -1));
  EXPECT_TRUE(sq::host_default(sq::kModule, -1));
  EXPECT_FALSE(sq::host_default(sq::kModule, 2));
  // An MCORE port's set-up takes the decimation, as a CORE port's: the card
  // decimates it, the host does not by default.
  EXPECT_FALSE(sq::host_default(sq::kMcore, -1));
  EXPECT_TRUE(sq::host_default(sq::kRamp, -1));
  EXPECT_TRUE(sq::host_default(5, -1)); // INTERNAL
  // The card is given the decimation, but none where the host decimates a
  // port the card would decimate too.
  EXPECT_EQ(sq::card_decimation(false, sq::kCore, 10), 10);
  EXPECT_EQ(sq::card_decimation(true, sq::kCore, 10), 1);
  EXPECT_EQ(sq::card_decimation(true, sq::kMcore, -4), 1);
  EXPECT_EQ(sq::card_decimation(false, sq::kTuner, 8), 8);
  EXPECT_EQ(sq::card_decimation(true, sq::kModule, 10), 10);
  EXPECT_EQ(sq::card_decimation(false, 1, 4), 4); // STREAM
  EXPECT_EQ(sq::nearest(2.5), 3);
  EXPECT_EQ(sq::nearest(16777217.0), 16777216); // through single precision
}

TEST(SourcequbDerived, SampleRate) {
  const sq::Input real{1e-8, 1, 1, 2.0}; // a 100 MHz step
  const sq::Input complex{1e-8, 2, 1, 4.0};
  struct Case {
    const char* what;
    double srate, ratio;
    bool host;
    int type, dec;
    sq::Input in;
    double rate;
  } cases[] = {
      {"host decimation", -1, -1, true, 1, 4, real, 1e8},
      {"CORE port", -1, -1, false, sq::kCore, 4, real, 4e8},
      {"MODULE port", -1, -1, false, sq::kModule, 4, real, 1e8},
      {"tuner port, complex", -1, -1, false, sq::kTuner, 2, complex, 4e8},
      {"MCORE port, complex", -1, -1, false, sq::kMcore, 2, complex, 4e8},
      {"STREAM port: no card decimation, the ring's rate", -1, -1, false, 1, 4, complex, 1e8},
      {"test ramp: no card decimation, the ring's rate", -1, -1, false, sq::kRamp, 10, real, 1e8},
      {"internal port: no card decimation, the ring's rate", -1, -1, false, 5, 10, real, 1e8},
      {"SRATE wins", 5e6, 2.0, false, 1, 2, complex, 5e6},
      {"RATIO", -1, 2.0, false, 1, 2, complex, 2e8},
      {"tiny step", -1, -1, true, 1, 1, {1e-20, 1, 1, 2.0}, 1e10},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(sq::sample_rate(c.srate, c.ratio, c.host, c.type, c.dec, c.in), c.rate) << c.what;
}

// The decimal text is a value: two in one expression stay apart, and
// threads do not share it.
TEST(SourcequbDerived, DecimalTextIsAValue) {
  EXPECT_EQ(std::string(sq::l2c(12).c_str()) + "," + sq::l2c(-3456).c_str(), "12,-3456");
  EXPECT_STREQ(sq::l2c(INT64_MIN).c_str(), "-9223372036854775808");
  std::string a, b;
  std::thread t1([&] {
    for (int i = 0; i < 1000; ++i) a = sq::l2c(11111111).c_str();
  });
  std::thread t2([&] {
    for (int i = 0; i < 1000; ++i) b = sq::l2c(22222222).c_str();
  });
  t1.join();
  t2.join();
  EXPECT_EQ(a, "11111111");
  EXPECT_EQ(b, "22222222");
}

// The plug-in on simulated cards (card 0 a QUB5 card).
class Sourcequb : public sqtest::SourcequbFixture {
protected:
  // Runs the plug-in to its end; its m_error text (empty when none).
  std::string run(const char* device, std::vector<std::string> switches, const char* plugin = QUB_SOURCEQUB) {
    Capture quiet;
    return SourcequbFixture::run(plugin, args(device, "1", "0", switches));
  }
};

TEST_F(Sourcequb, ConfigurationStringOfAFailedOpen) {
  struct Case {
    std::vector<std::string> switches;
    const char* text;
  } cases[] = {
      {{}, "Opening port: ,DEVNO=9"},
      {{"/TC"}, "Opening port: ,TC=SDN4,DEVNO=9"},
      {{"/FLAGS=A", "/TC", "/VERBOSE=1"}, "Opening port: A,,TC=SDN4,VERBOSE=1,DEVNO=9"},
      {{"/TC=CPU", "/TCOFF=-1", "/PORT=TUNER1"}, "Opening port: ,TC=CPU,PORT=TUNER1,DEVNO=9"},
  };
  for (const auto& k : cases) EXPECT_EQ(run("NOCARD", k.switches), k.text);
}

// The card opens; without the controller's firmware file under the
// installation root its boot fails, so the run ends there with the boot's
// failure text.
TEST_F(Sourcequb, ResettingFailureCarriesTheString) {
  fs::remove(b.card_file());
  EXPECT_EQ(run("quba", {"/REBOOT"}), "Resetting port: ,DEVNO=0,IOM=TEST");
}

// Every refusal ends the primitive with its text.
TEST_F(Sourcequb, FailureTexts) {
  struct Case {
    const char* what;
    const char* device;
    std::vector<std::string> switches;
    const char* result; // ascii result QUBA holds for a reopen ("" none)
    const char* text;
  } cases[] = {
      {"tuner port with HOST", "QUBT", {"/HOST"}, "", "Host TUNER mode not supported yet"},
      {"reopen without the result", "QUBA", {"/REPLAY=9"}, "", "Device argument not a proper result name: QUBA"},
      {"reopen on another port type",
       "QUBA",
       {"/REPLAY=9"},
       "QUBI",
       "Not allowed to dynamically change port to different type"},
      {"reopen of no card", "QUBA", {"/REPLAY=9"}, "NOCARD", "ReOpening port: ,DEVNO=9"},
      {"group too large", "QUBA", {"/MULTI=0"}, "", "Bad I/O Port parameters"},
  };
  for (const auto& k : cases) {
    qorfw_clear_results();
    if (*k.result) m_arslt("QUBA", k.result);
    EXPECT_EQ(run(k.device, k.switches, QUB_SOURCEQUB), k.text) << k.what;
  }
  make_input(0);
  EXPECT_EQ(run("QUBA", {}, QUB_SOURCEQUB), "Unacceptable DMA input file");
}

} // namespace
