// The host-callable binding layer as the plug-ins export it: every name in
// each plug-in, and calls in the framework's convention (values by address,
// blank-padded texts with trailing lengths) on a simulated card.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/opened_card.h"
#include "wrappers.h"

namespace {

const char* const kNames[] = {
    "m$qub_open_",        "m$qub_close_",       "m$qub_detect_",     "m$qub_reset_",      "m$qub_sniff_",
    "m$qub_setkey_",      "m$qub_getkey_",      "m$qub_getkeytype_", "m$qub_getkeysize_", "m$qub_name2key_",
    "m$qub_name2offset_", "m$qub_prettyprint_", "m$qub_read_",       "m$qub_write_",      "m$qub_writem_",
    "m$qub_rapp_",        "m$qub_wapp_",        "m$qub_rfifo_",      "m$qub_wfifo_",      "m$qub_map_",
    "m$qub_mapmem_",      "m$qub_mapfile_",     "m$qub_file_",       "m$qub_str2ip_",     "m$qub_ioport_",
    "m$qub_dmasetup_",    "m$qub_dmafunc_",     "m$qub_dmafuncx_",   "m$qub_dma_",        "m$qub_dmadump_",
    "m$qub_dmastat_",     "m$qub_timecode_",    "m$qub_tc_",         "m$qub_timer_",      "m$qub_tuner_ovsr_",
    "m$qub_tuner_dec_",   "m$qub_tuner_freq_",  "m$qub_loadfc_",     "m$qub_loadfile_",   "m$qub_test_",
    "m$qub_spec_",        "core_alloc_",        "core_open_",        "core_close_",       "core_process_",
    "core_setkey_",       "core_getkey_",       "core_setfmt_",      "core_alloc_vq"};

// The plug-ins as the suite loads them.
const char* const kPlugins[] = {QUB_SOURCEQUB, QUB_QORNET, QUB_QUBFUNC};

TEST(Wrappers, EveryNameInEveryPlugin) {
  for (const char* plugin : kPlugins) {
    void* h = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << plugin << ": " << dlerror();
    for (const char* name : kNames) EXPECT_NE(dlsym(h, name), nullptr) << plugin << " " << name;
    dlclose(h);
  }
}

// A text field of exactly the given characters whose last byte ends a page:
// the next page cannot be read.
class EdgeField {
public:
  explicit EdgeField(const std::string& text) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
    field_ = base_ + page_ - text.size();
    std::memcpy(field_, text.data(), text.size());
    mprotect(base_, page_, PROT_READ); // nor can the field be written
  }
  ~EdgeField() { munmap(base_, 2 * page_); }
  const char* get() const { return field_; }

private:
  size_t page_ = 0;
  char* base_ = nullptr;
  char* field_ = nullptr;
};

std::string padded(const std::string& text, size_t len) { return text + std::string(len - text.size(), ' '); }

template <class F> F* wrapper(void* plugin, const char* name) { return reinterpret_cast<F*>(dlsym(plugin, name)); }

struct WrapperCalls : ::testing::Test {
  qor::test::OpenedCard c{qor::sim::CardDesc::of_type(5), {.items = "IOM=TEST,PORT=TUNER1"}};
  void* plugin = dlopen(QUB_QORNET, RTLD_NOW | RTLD_LOCAL);
  ~WrapperCalls() override {
    if (plugin) dlclose(plugin);
  }
};

// m$qub_open_ reads its configuration text up to the field's declared
// length, never beyond, and leaves the field as it was.
TEST_F(WrapperCalls, OpenFromAFieldAtAPageEnd) {
  ASSERT_NE(plugin, nullptr);
  auto* open = wrapper<int(QUBSTRUCT*, const char*, volatile int32_t*, int*, size_t)>(plugin, "m$qub_open_");
  auto* close = wrapper<int(QUBSTRUCT*)>(plugin, "m$qub_close_");
  // Padded, and filling the whole field (no blank to end it).
  for (const std::string text : {"QORQUB,DEVNO=0,IOM=TEST", "QORQUB,DEVNO=0,IOM=TEST,NAME=ABC"}) {
    const std::string full = padded(text, 32);
    EdgeField field(full);
    QUBSTRUCT h{};
    volatile int32_t brk = 0;
    int mode = 0;
    qor::test::Capture quiet;
    EXPECT_EQ(open(&h, field.get(), &brk, &mode, full.size()), 1) << text << quiet.text();
    EXPECT_EQ(std::string(field.get(), full.size()), full);
    EXPECT_EQ(close(&h), 1) << text;
  }
}

// Values through addresses, texts with their lengths, results in the
// caller's cells; each against the library's own call.
TEST_F(WrapperCalls, ValuesTextsAndResults) {
  ASSERT_NE(plugin, nullptr);
  QUBSTRUCT* h = c.handle.get();
  const std::string rate = padded("RATE", 16);
  EXPECT_EQ(wrapper<int(QUBSTRUCT*, const char*, size_t)>(plugin, "m$qub_name2key_")(h, rate.data(), rate.size()), 1);
  // A length shorter than the word: only its first characters count.
  const std::string cut = "RATEX";
  EXPECT_EQ(wrapper<int(QUBSTRUCT*, const char*, size_t)>(plugin, "m$qub_name2key_")(h, cut.data(), 4), 1);

  const std::string ip = padded("10.1.2.3:9000", 24);
  EXPECT_EQ(wrapper<uint32_t(void*, const char*, size_t)>(plugin, "m$qub_str2ip_")(nullptr, ip.data(), ip.size()),
            qub_str2ip(nullptr, "10.1.2.3:9000"));
  EXPECT_EQ(qub_str2ip(nullptr, "10.1.2.3:9000"), inet_addr("10.1.2.3"));

  int key = 1;
  EXPECT_EQ(wrapper<int(QUBSTRUCT*, int*)>(plugin, "m$qub_getkeysize_")(h, &key), qub_getkeysize(h, 1));
  int dmac = 0, bytes = 4;
  int32_t cell = -7, want = -8;
  EXPECT_EQ(wrapper<int(QUBSTRUCT*, int*, int*, void*, int*)>(plugin, "m$qub_getkey_")(h, &dmac, &key, &cell, &bytes),
            qub_getkey(h, 0, 1, &want, 4));
  EXPECT_EQ(cell, want);

  double f = 0.1234567;
  int flags = 0;
  EXPECT_DOUBLE_EQ(wrapper<double(QUBSTRUCT*, double*, int*)>(plugin, "m$qub_tuner_freq_")(h, &f, &flags),
                   qub_tuner_freq_(h, -1, 0, 0.1234567));
  f = 0.25;
  EXPECT_DOUBLE_EQ(wrapper<double(QUBSTRUCT*, double*, int*)>(plugin, "m$qub_tuner_freq_")(h, &f, &flags),
                   qub_tuner_freq_(h, -1, 0, 0.25));
}

// The configuration text of an 'I' mode: the alias's expansion, the ports
// of processor module n / 10 and core n % 10, COREIO unless the mode's
// fourth character is X, and the extra text after '|'.
TEST(CoreAllocVq, ConfigurationText) {
  char tmpl[] = "/tmp/qubwrap_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::string old;
  if (const char* r = std::getenv("QORROOT")) old = r;
  ::setenv("QORROOT", dir.c_str(), 1);
  mkdir((dir + "/cfg").c_str(), 0700);
  FILE* f = std::fopen((dir + "/cfg/qorhw.tbl").c_str(), "w");
  std::fputs("TUNER DEVNO=0,IOM=TEST\n", f);
  std::fclose(f);
  const std::string long_extra = "TUNER:1|" + std::string(500, 'E');
  struct Case {
    const char* mode;
    const char* device;
    bool taken;
    std::string text;
  } cases[] = {
      {"ITUN", "TUNER:12|FOO=1", true, "DEVNO=0,IOM=TEST,IPORT=PM0CORE2,OPORT=PM1CORE2,COREIO=1,FOO=1"},
      {"ITUX", "TUNER:12", true, "DEVNO=0,IOM=TEST,IPORT=PM0CORE2,OPORT=PM1CORE2,COREIO=0,"},
      {"ITUN", "TUNER:CORE-1", true, "DEVNO=0,IOM=TEST,IPORT=PM0CORE1,OPORT=PM4CORE1,COREIO=1,"},
      {"ITUN", "TUNER", true, "DEVNO=0,IOM=TEST,IPORT=PM0CORE1,OPORT=PM1CORE1,COREIO=1,"}, // ":11" added
      {"I", "NOSUCH:3", true, ",IPORT=PM0CORE1,OPORT=PM0CORE3,COREIO=1,"},                 // unknown alias: empty
      {"C", "TUNER:12|FOO=1", true, ""},
      {"ITUN", "TUNER:100", false, ""},
      {"ITUN", "TUNER:-60", false, ""},
      {"ITUN", "TUNER:1x", false, ""},
      {"ITUN", long_extra.c_str(), false, ""},
  };
  for (const auto& c : cases) {
    char text[256] = "garbage";
    qor::test::Capture quiet;
    EXPECT_EQ(core_vq_config(c.mode, c.device, text, sizeof text), c.taken ? int(c.text.size()) : -1)
        << c.mode << " " << c.device;
    EXPECT_EQ(std::string(text), c.text) << c.mode << " " << c.device;
  }
  if (old.empty()) ::unsetenv("QORROOT");
  else ::setenv("QORROOT", old.c_str(), 1);
  std::remove((dir + "/cfg/qorhw.tbl").c_str());
  rmdir((dir + "/cfg").c_str());
  rmdir(dir.c_str());
}

} // namespace
