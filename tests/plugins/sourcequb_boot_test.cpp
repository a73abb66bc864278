// The shipped build of sourcequb on a simulated QUB5 card that boots from
// the boot tests' firmware: it boots the card and reads one ring pass of
// the test ramp into its output.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card/boot_fixture.h"
#include "qorfw.h"
#include "support/capture.h"

namespace {

namespace fs = std::filesystem;

TEST(SourcequbBoot, BootsAndReadsOnePass) {
  boottest::BootCard b(qor::sim::CardDesc::of_type(5));
  b.write_controller();
  const fs::path root = b.root.root();
  fs::create_directories(root / "cfg");
  std::ofstream(root / "cfg" / "qorhw.tbl") << "QUBA DEVNO=0,IOM=TEST\n";
  const std::string in = (root / "in.tmp").string(), out = (root / "out.tmp").string();
  {
    CPHEADER h;
    ASSERT_EQ(m_init(&h, in.c_str(), "1000", "SI"), 1);
    h.x_step = 1e-8;
    ASSERT_EQ(m_open(&h, 0xA00), 1);
    std::vector<int16_t> zero(65536);
    ASSERT_EQ(m_filad(&h, zero.data(), int(zero.size())), int(zero.size()));
  }
  const char* argv[] = {"sourcequb", in.c_str(), out.c_str(),  "QUBA",        "1",
                        "0",         "0",        "/SRATE=1e6", "/POLL=0.001", "/TL=1024"};
  std::string said;
  char text[256] = "";
  {
    qor::test::Capture capture;
    const int id = qorfw_start(QUB_SOURCEQUB, int(std::size(argv)), argv, nullptr);
    ASSERT_GT(id, 0);
    qorfw_join(id);
    qorfw_error_text(id, text, int(sizeof text));
    said = capture.text();
  }
  EXPECT_STREQ(text, "") << said;
  EXPECT_EQ(b.sim_boot->starts, 1) << said;
  CPHEADER h;
  ASSERT_EQ(m_init(&h, out.c_str(), "", ""), 1);
  ASSERT_EQ(m_open(&h, 0x2100), 1);
  ASSERT_EQ(h.element_count, 65536);
  const auto* data = static_cast<const uint8_t*>(h.data_buffer) + size_t(h.data_start);
  for (uint32_t n = 0; n < 32768; ++n) {
    uint32_t w;
    std::memcpy(&w, data + 4 * n, 4);
    ASSERT_EQ(w, n) << "word " << n;
  }
}

} // namespace
