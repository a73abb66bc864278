// The sourcequb tests' fixture: a simulated QUB5 card that boots from the
// boot tests' made-up firmware, a temporary installation root with that
// firmware and the alias table, a DMA input file, and runs of the plug-in
// (the shipped plug-in's build, taking the card library from the suite's
// process) through the framework (to their end, or started and watched).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "card/boot_fixture.h"
#include "platform/sim/card.h"
#include "platform/sim/dma/dmaengine.h"
#include "qorfw.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace sqtest {

namespace fs = std::filesystem;

// The plug-in under test.
inline const char* const kPlugin = QUB_SOURCEQUB;

// How often what occurs in text.
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Card 0 is a QUB5 card, booted from the firmware before the test. Aliases: QUBA its test-ramp port, QUBI an
// internal port, QUBN a port that moves no data through host DMA, QUBT a
// tuner port, NOCARD a device number no card has.
class SourcequbFixture : public ::testing::Test {
protected:
  SourcequbFixture() : b(qor::sim::CardDesc::of_type(5)), c(b.card) {}
  // A card of another description, opened with the configuration items.
  SourcequbFixture(const qor::sim::CardDesc& desc, std::string items) : b(desc, std::move(items)), c(b.card) {}
  void SetUp() override {
    ASSERT_TRUE(c.handle);
    b.write_controller();
    dir = b.root.root();
    fs::create_directories(dir / "cfg");
    std::ofstream(dir / "cfg" / "qorhw.tbl") << "QUBA DEVNO=0,IOM=TEST\n"
                                                "QUBI DEVNO=0,IOM=TEST,PORT=INTERNAL1\n"
                                                "QUBN DEVNO=0,IOM=TEST,NODMA\n"
                                                "QUBT DEVNO=0,IOM=TEST,PORT=TUNER1\n"
                                                "NOCARD DEVNO=9\n";
    qorfw_clear_results();
    {
      qor::test::Capture quiet;
      ASSERT_GT(qub_reset(c.handle.get(), 0), 0) << quiet.text();
    }
    ASSERT_EQ(boots(), 1);
    make_input(65536);
  }
  // Times the card's controller was started with good code: its boots.
  int boots() const { return b.sim_boot->starts; }

  // The DMA input file: n elements of the format at the step (100 MHz).
  void make_input(int n, const char* format = "SI", double x_step = 1e-8, const char* name = "in.tmp") {
    CPHEADER in;
    ASSERT_EQ(m_init(&in, (dir / name).c_str(), "1000", format), 1);
    in.x_step = x_step;
    ASSERT_EQ(m_open(&in, 0xA00), 1);
    std::vector<uint8_t> zero(size_t(in.element_bytes * n + 0.5));
    if (n > 0) {
      ASSERT_EQ(m_filad(&in, zero.data(), n), n);
    }
  }

  std::vector<std::string> args(const char* device, const char* dec, const char* freq,
                                const std::vector<std::string>& switches) const {
    std::vector<std::string> a{"sourcequb", (dir / "in.tmp").string(), (dir / "out.tmp").string(), device, dec, freq,
                               "0"};
    a.insert(a.end(), switches.begin(), switches.end());
    return a;
  }

  // Starts the plug-in; its primitive id.
  int start(const char* plugin, const std::vector<std::string>& a) {
    std::vector<const char*> argv;
    for (const auto& s : a) argv.push_back(s.c_str());
    const int id = qorfw_start(plugin, int(argv.size()), argv.data(), nullptr);
    EXPECT_GT(id, 0);
    return id;
  }
  // Runs the plug-in to its end; its m_error text (empty when none).
  std::string run(const char* plugin, const std::vector<std::string>& a) {
    const int id = start(plugin, a);
    if (id <= 0) return "start failed";
    return finish(id);
  }
  std::string finish(int id) {
    qorfw_join(id);
    char text[512];
    qorfw_error_text(id, text, int(sizeof text));
    return text;
  }
  // Runs the plug-in to its end (at most the 60 s of host time of `until`;
  // one still running then is broken off): whether it ended by itself, its
  // m_error text and what it printed.
  bool run_to_end(const std::vector<std::string>& a, std::string* error, std::string* said) {
    qor::test::Capture text;
    const int id = start(kPlugin, a);
    if (id <= 0) return false;
    const bool ended = until(id, [&] { return qorfw_ended(id) == 1; });
    if (!ended) qorfw_set_break(id, 1);
    *error = finish(id);
    *said = text.text();
    return ended;
  }
  static int widget(int id, const char* label) {
    double v = -12345;
    m_dwget(qorfw_widget(id, label), &v);
    return int(v);
  }
  static double dwidget(int id, const char* label) {
    double v = -12345;
    m_dwget(qorfw_widget(id, label), &v);
    return v;
  }
  static void put(int id, const char* label, int value) { m_mwput(qorfw_widget(id, label), value); }
  // Waits (at most 60 s of host time) until what holds or the primitive ended.
  static bool until(int id, const std::function<bool()>& what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (what()) return true;
      if (qorfw_ended(id) == 1) return what();
      std::this_thread::yield();
    }
    return false;
  }
  static int64_t result(const char* name) {
    double v = -1;
    if (m_rfind(name, nullptr, 0, &v) == 0) return -1;
    return int64_t(v);
  }

  // The output file's data as bytes.
  std::vector<uint8_t> output(double* count = nullptr) {
    CPHEADER out;
    std::vector<uint8_t> data;
    if (m_init(&out, (dir / "out.tmp").c_str(), "", "") != 1 || m_open(&out, 0x2100) != 1) return data;
    if (count) *count = out.element_count;
    const auto* b = static_cast<const uint8_t*>(out.data_buffer);
    if (b && out.data_end > out.data_start) data.assign(b + size_t(out.data_start), b + size_t(out.data_end));
    return data;
  }
  template <class T> std::vector<T> output_as() {
    const auto b = output();
    std::vector<T> v(b.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
  }

  boottest::BootCard b;
  qor::test::OpenedCard& c;
  fs::path dir;
};

} // namespace sqtest
