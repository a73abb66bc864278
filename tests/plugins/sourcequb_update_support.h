// Talking to a running sourcequb: a mailbox of the test sends messages to
// the primitive and receives its replies; the run is started quiet and
// ended by its break word.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qorfw.h"
#include "sq_fixture.h"

namespace sqtest {

struct Reply {
  std::string name;
  int info = 0, count = 0, bytes = 0;
  std::vector<double> values;
};

class SourcequbTalk : public SourcequbFixture {
protected:
  void SetUp() override {
    SourcequbFixture::SetUp();
    box = qorfw_mailbox();
    ASSERT_GT(box, 0);
  }
  void TearDown() override {
    qorfw_close_mailbox(box);
    SourcequbFixture::TearDown();
  }
  // A 1 MHz card polled every millisecond, started and synced.
  int begin(const char* device, std::vector<std::string> sw, const char* dec = "1", const char* freq = "0") {
    std::vector<std::string> s{"/SRATE=1e6", "/POLL=0.001", "/TL=1024"};
    s.insert(s.end(), sw.begin(), sw.end());
    quiet = std::make_unique<qor::test::Capture>();
    const int id = start(sqtest::kPlugin, args(device, dec, freq, s));
    if (id > 0) qorfw_wait_sync(id);
    return id;
  }
  std::string end(int id) {
    qorfw_set_break(id, 1);
    const std::string e = finish(id);
    said = quiet ? quiet->text() : "";
    quiet.reset();
    return e;
  }
  int send(int id, const char* name, int info, std::vector<double> values) {
    return qorfw_post(id, name, info, int(values.size()), values.data(), int(values.size() * sizeof(double)), box);
  }
  // The ARCHIVE message: the name in bytes 0..79, start and length after.
  static std::vector<uint8_t> request(const std::string& name, double start, double length, size_t bytes = 96) {
    std::vector<uint8_t> d(bytes, 0);
    std::memcpy(d.data(), name.data(), std::min<size_t>(name.size(), 80));
    std::memcpy(d.data() + 80, &start, 8);
    std::memcpy(d.data() + 88, &length, 8);
    return d;
  }
  int archive(int id, const std::string& name, double start, double length) {
    return send_bytes(id, "ARCHIVE", 0, 12, request(name, start, length));
  }
  int send_bytes(int id, const char* name, int info, int count, const std::vector<uint8_t>& data) {
    return qorfw_post(id, name, info, count, data.data(), int(data.size()), box);
  }
  // The next reply (waiting while the primitive runs); name empty when none.
  Reply receive(int id) {
    Reply r;
    char name[QORFW_MSGNAME + 1] = {};
    int sender = 0;
    std::vector<uint8_t> data(QORFW_MSGDATA);
    int bytes = 0;
    until(id, [&] {
      bytes = int(data.size());
      return qorfw_receive(box, name, &sender, &r.info, &r.count, data.data(), &bytes) > 0;
    });
    if (!name[0]) {
      bytes = int(data.size());
      if (qorfw_receive(box, name, &sender, &r.info, &r.count, data.data(), &bytes) <= 0) return r;
    }
    r.name = name;
    r.bytes = bytes;
    r.values.resize(size_t(bytes) / sizeof(double));
    if (!r.values.empty()) std::memcpy(r.values.data(), data.data(), r.values.size() * sizeof(double));
    return r;
  }
  // Sends STATUS and returns its reply: every message sent before it has
  // been handled once it comes.
  Reply status(int id, int info = 0) {
    send(id, "STATUS", info, {});
    return receive(id);
  }
  static double now() {
    double whole = 0, fraction = 0;
    m_now(&whole, &fraction);
    return whole + fraction;
  }
  // The warnings the primitive has given so far.
  static int warning_count(int id) {
    char text[512] = {};
    return qorfw_warnings(id, text, int(sizeof text));
  }
  static std::string last_warning(int id) {
    char text[512] = {};
    qorfw_warnings(id, text, int(sizeof text));
    return text;
  }

  int box = -1;
  std::unique_ptr<qor::test::Capture> quiet;
  std::string said;
};

} // namespace sqtest
