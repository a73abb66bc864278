// The ARP cache file of the QSFP ports, in a test installation root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "net/qsfp/qsfp.h"
#include "net/qsfp/qsfp_fixture.h"
#include "pm/pm_card_fixture.h"

namespace {

class ArpCache : public testing::Test {
protected:
  void SetUp() override {
    char t[] = "/tmp/qsfparpXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    root_ = t;
    ASSERT_EQ(mkdir((root_ + "/dat").c_str(), 0755), 0);
    at_ = std::make_unique<pmtest::RootAt>(root_.c_str());
  }
  void TearDown() override {
    at_.reset();
    std::remove(file().c_str());
    std::remove((root_ + "/other").c_str());
    rmdir((root_ + "/dat").c_str());
    rmdir(root_.c_str());
  }
  std::string file() const { return root_ + "/dat/qorarp.tmp"; }
  // The header's data size (double at byte 40).
  double data_bytes() const {
    std::ifstream f(file(), std::ios::binary);
    char h[48] = {};
    f.read(h, sizeof h);
    double d = -1;
    std::memcpy(&d, h + 40, 8);
    return d;
  }
  int64_t lookup(uint32_t ip) {
    int64_t mac = -7;
    return doARPcache(nullptr, ip, &mac, -1) == 0 ? mac : -1;
  }
  int store(uint32_t ip, int64_t mac, int wait, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    const int r = doARPcache(nullptr, ip, &mac, wait);
    const std::string o = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = o;
    return r;
  }

  std::string root_;
  std::unique_ptr<pmtest::RootAt> at_;
};

constexpr uint32_t kIp = 0x0A010203;

// Without the file the cache is off: a store keeps nothing and makes no
// file, a lookup finds nothing; neither says anything.
TEST_F(ArpCache, OffWithoutTheFile) {
  std::string out;
  EXPECT_EQ(store(kIp, 0x5A700A010203, 40, &out), -1);
  EXPECT_EQ(out, "");
  EXPECT_NE(access(file().c_str(), F_OK), 0);
  EXPECT_EQ(lookup(kIp), -1);
  EXPECT_NE(access(file().c_str(), F_OK), 0);
}

// An empty cache made by the installation takes a record: 512 header
// bytes and one 24-byte record, the data size 24.
TEST_F(ArpCache, FirstStoreIntoAnEmptyCache) {
  ASSERT_TRUE(qsfptest::make_arp_cache(file()));
  EXPECT_EQ(lookup(kIp), -1);
  EXPECT_EQ(store(kIp, 0x5A700A010203, 40), 0);
  struct stat st {};
  ASSERT_EQ(lstat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 512 + 24);
  EXPECT_EQ(data_bytes(), 24.0);
  EXPECT_EQ(lookup(kIp), 0x5A700A010203);
  EXPECT_EQ(lookup(0x0A010204), -1);
}

TEST_F(ArpCache, StoresModifyOrAppend) {
  std::string out;
  ASSERT_TRUE(qsfptest::make_arp_cache(file()));
  ASSERT_EQ(store(kIp, 0x5A700A010203, 40), 0);
  EXPECT_EQ(store(kIp, 0x5A700A010203, 10, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(store(kIp, 0x001122334455, 10, &out), 0);
  EXPECT_EQ(out, "Modified ARP cache ip=0a010203 from eth=5a700a010203 to eth=001122334455\n");
  EXPECT_EQ(data_bytes(), 24.0);
  EXPECT_EQ(store(0x0A010230, 0x0000AABBCCDD, 5), 0);
  EXPECT_EQ(data_bytes(), 48.0);
  EXPECT_EQ(lookup(kIp), 0x001122334455);
  EXPECT_EQ(lookup(0x0A010230), 0x0000AABBCCDD);
}

// A link, a file of another kind or a cache of bad header or size is
// reported and the cache is off; what the link points at stays untouched.
TEST_F(ArpCache, RefusesLinksAndBadFiles) {
  const std::string other = root_ + "/other";
  { std::ofstream(other) << "keep"; }
  ASSERT_EQ(symlink(other.c_str(), file().c_str()), 0);
  std::string out;
  EXPECT_EQ(store(kIp, 0x5A700A010203, 1, &out), -1);
  EXPECT_NE(out, "");
  EXPECT_EQ(lookup(kIp), -1);
  std::ifstream f(other);
  std::string kept;
  f >> kept;
  EXPECT_EQ(kept, "keep");
  std::remove(file().c_str());
  {
    std::ofstream bad(file(), std::ios::binary);
    const std::string junk(600, 'x');
    bad << junk;
  }
  EXPECT_EQ(store(kIp, 0x5A700A010203, 1, &out), -1);
  EXPECT_NE(out.find("cache off"), std::string::npos);
}

} // namespace
