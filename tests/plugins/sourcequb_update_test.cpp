// sourcequb's messages and widget changes on a simulated card in virtual
// time: replay control (MGO, REPLAY, EXIT), STATUS, per-channel keys of a
// group, DEVICE, unknown names and messages that claim more than they carry.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hw/blocks.h"
#include "sourcequb_records.h"
#include "sourcequb_update_support.h"

namespace {

namespace fs = std::filesystem;

class SourcequbMessages : public sqtest::SourcequbTalk {};

// MGO with start 0 and info 2: Continuous at once, the reply carries the
// time the state was set (between the post and the reply's arrival).
TEST_F(SourcequbMessages, GoAtOnceRepliesWithTheTime) {
  const int id = begin("QUBA", {"/REPLAY=0"});
  ASSERT_GT(id, 0);
  const double before = now();
  ASSERT_EQ(send(id, "MGO", 2, {0.0}), 1);
  const sqtest::Reply r = receive(id);
  const double after = now();
  EXPECT_EQ(r.name, "=MGO");
  EXPECT_EQ(r.info, 2);
  ASSERT_EQ(r.count, 1);
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_GE(r.values[0], before);
  EXPECT_LE(r.values[0], after);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; }));
  EXPECT_EQ(end(id), "");
}

// A start ahead is waited for; one more than 600 s ahead gives a warning
// and starts at once.
TEST_F(SourcequbMessages, GoAtAStartTime) {
  struct Case {
    double ahead;
    bool waits;
  } cases[] = {{0.5, true}, {700, false}};
  for (const auto& k : cases) {
    const int id = begin("QUBA", {"/REPLAY=0"});
    ASSERT_GT(id, 0);
    const double at = now() + k.ahead;
    ASSERT_EQ(send(id, "MGO", 1, {at}), 1);
    const sqtest::Reply r = receive(id);
    ASSERT_EQ(r.name, "=MGO") << k.ahead;
    ASSERT_EQ(r.values.size(), 1u);
    if (k.waits) {
      EXPECT_GE(r.values[0], at) << k.ahead;
      EXPECT_EQ(qorfw_warnings(id, nullptr, 0), 0) << k.ahead;
    } else {
      EXPECT_LT(r.values[0], at - 600) << k.ahead;
      EXPECT_EQ(last_warning(id), "Huge trigger offset in message");
    }
    EXPECT_EQ(end(id), "") << k.ahead;
  }
}

// MGO with info 0 during Continuous: Stop Now (the run idles again) and no
// reply; the next reply is the STATUS asked for afterwards.
TEST_F(SourcequbMessages, GoWithInfoZeroStopsWithoutReply) {
  c.card->dma_engine().set_rate(1e-9); // a pass that never ends
  const int id = begin("QUBA", {"/REPLAY=2"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1; }));
  ASSERT_EQ(send(id, "MGO", 0, {}), 1);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Replay Mode") == 0; }));
  const sqtest::Reply r = status(id, 1);
  EXPECT_EQ(r.name, "=STATUS");
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r.values[0], 0);
  EXPECT_EQ(end(id), "");
}

// STATUS: info 1..7 one value (3: the rate), any other info all seven:
// state, sync mode, rate, decimation, frequency, gain, cycle (1 after the
// channel set-up, while no pass has begun).
TEST_F(SourcequbMessages, Status) {
  const int id = begin("QUBA", {"/REPLAY=0"}, "1", "250000");
  ASSERT_GT(id, 0);
  struct Case {
    int info;
    std::vector<double> values;
  } cases[] = {
      {3, {1e6}}, {6, {0}}, {7, {1}}, {0, {0, 0, 1e6, 1, 250000, 0, 1}}, {9, {0, 0, 1e6, 1, 250000, 0, 1}},
  };
  for (const auto& k : cases) {
    const sqtest::Reply r = status(id, k.info);
    EXPECT_EQ(r.name, "=STATUS") << k.info;
    EXPECT_EQ(r.info, k.info);
    EXPECT_EQ(r.count, int(k.values.size())) << k.info;
    EXPECT_EQ(r.values, k.values) << k.info;
  }
  EXPECT_EQ(end(id), "");
}

// RATE with info 2 on a group of four: only channel 2's keys change (rate
// 2 MHz; its frequency word, 250 kHz at 2 MHz, becomes 0.25).
TEST_F(SourcequbMessages, RateOfOneChannelOfAGroup) {
  make_input(4 << 20);
  const int id = begin("QUBI", {"/REPLAY=0", "/MULTI=4"}, "1", "250000");
  ASSERT_GT(id, 0);
  const int chans[4] = {33, 34, 35, 36}; // internal ports 1..4
  // The words the keys of a channel write.
  const int words[] = {qor::hw::Rate, qor::hw::Fcyn, qor::hw::Dec, qor::hw::Gain};
  auto keys = [&](int ch) {
    std::vector<int32_t> v;
    for (int w : words) v.push_back(c.h.dmac[ch - 1][w]);
    return v;
  };
  std::vector<std::vector<int32_t>> before;
  for (int ch : chans) {
    ASSERT_GE(loaddmacs(&c.h, ch), 0);
    before.push_back(keys(ch));
  }
  EXPECT_EQ(before[1][0], 1000000);
  ASSERT_EQ(send(id, "RATE", 2, {2e6}), 1);
  status(id);
  for (int i = 0; i < 4; ++i) {
    const int ch = chans[i];
    ASSERT_GE(loaddmacs(&c.h, ch), 0);
    const std::vector<int32_t> after = keys(ch);
    if (i != 1) {
      EXPECT_EQ(after, before[size_t(i)]) << "channel " << i + 1;
      continue;
    }
    EXPECT_EQ(after[0], 2000000);
    EXPECT_EQ(after[1], 1 << 29); // 0.25 of 2^31
    EXPECT_EQ(before[1][1], 1 << 30);
    EXPECT_EQ(after[2], before[1][2]);
    EXPECT_EQ(after[3], before[1][3]);
  }
  EXPECT_EQ(dwidget(id, "Sample Rate"), 2e6);
  EXPECT_EQ(end(id), "");
}

// Widget changes become keys of every channel: the gain, the decimation,
// the rate (with the frequency word again), the frequency with DFREQ steps
// between the channels (125 kHz at 1 MHz: 0.25 of 2^31 more per channel).
TEST_F(SourcequbMessages, WidgetChangesBecomeKeys) {
  make_input(4 << 20);
  struct Case {
    const char* label;
    double value;
    int word;
    int32_t ch1, ch2;
  } cases[] = {
      {"Tuner Gain", 12, qor::hw::Gain, 12, 12},
      {"Reduction", 4, qor::hw::Dec, 4, 4},
      {"Tuner Freq", 250000, qor::hw::Fcyn, 1 << 30, 3 << 29},
      {"Sample Rate", 2e6, qor::hw::Rate, 2000000, 2000000},
      {"Sample Rate", 2e6, qor::hw::Fcyn, 1 << 29, 3 << 28},
  };
  for (const auto& k : cases) {
    const int id = begin("QUBI", {"/REPLAY=0", "/MULTI=2", "/DFREQ=125000"});
    ASSERT_GT(id, 0);
    const int w = qorfw_widget(id, k.label);
    ASSERT_GT(w, 0) << k.label;
    if (std::string(k.label) == "Sample Rate") {
      // The frequency first, so the rate change moves a known word.
      m_dwput(qorfw_widget(id, "Tuner Freq"), 250000);
      status(id);
      status(id);
    }
    m_dwput(w, k.value);
    status(id);
    status(id); // the widgets are read after the message of a call
    const int32_t want[2] = {k.ch1, k.ch2};
    for (int i = 0; i < 2; ++i) {
      ASSERT_GE(loaddmacs(&c.h, 33 + i), 0);
      EXPECT_EQ(c.h.dmac[32 + i][k.word], want[i]) << k.label << " channel " << i + 1;
    }
    EXPECT_EQ(end(id), "") << k.label;
  }
}

// The output's period after a rate change while acquiring with time code
// (AUTORS 0: a warning, the run goes on): the card moves the ring at the
// new rate, 2 MHz, and a record's start time (XSTA, its capture's time less
// its output samples after the capture at the output's period) steps by
// its output elements times the host block at 0.5 us, on a module port
// under host decimation (DEC 4), with averaging on the test ramp (DEC -4)
// and on the test ramp without host decimation (DEC 4, the ring as it
// is). (Before, the period was 1 / rate on the module port and 1 / rate
// times the decimation on the others, so the first two took a quarter of
// the output's period and the third four times the ring's: the records
// between two captures spread at the wrong step.)
TEST_F(SourcequbMessages, PeriodAfterARateChangeIsTheOutputs) {
  const std::string rec = (dir / "rec.tmp").string();
  std::ofstream(dir / "cfg" / "qorhw.tbl", std::ios::app) << "QUBM DEVNO=0,IOM=TEST,PORT=MODULE1\n";
  const struct {
    const char* device;
    const char* dec;
    const char* host;
    int block;
  } cases[] = {{"QUBM", "4", "/HOST=1", 4}, {"QUBA", "-4", "/HOST=1", 4}, {"QUBA", "4", "/HOST=0", 1}};
  ASSERT_EQ(qorfw_allow_folder(dir.c_str()), 1);
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.device) + " DEC " + k.dec + " " + k.host);
    make_input(65536, "SL");
    const int id = begin(
        k.device, {"/REPLAY=2", "/TC=SDD", "/TCOFF=0", "/AUTORS=0", "/TCPP=4", "/PACKET=" + rec, "/PKTMODE=1", k.host},
        k.dec);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; }));
    // The change's warning may be followed at once by another (a pass the
    // card laps at the new rate while the host is busy is said as well):
    // the count of warnings shows the change was taken, the run's text
    // which warnings came.
    const int warnings = warning_count(id);
    m_dwput(qorfw_widget(id, "Sample Rate"), 2e6);
    ASSERT_TRUE(until(id, [&] { return warning_count(id) > warnings; })) << last_warning(id);
    // Two whole passes more, at the new rate.
    const int pass = widget(id, "Curr Cycle");
    ASSERT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= pass + 3; }));
    EXPECT_EQ(end(id), "");
    EXPECT_NE(said.find("WARNING: Sample rate change while acquiring may invalidate timecode\n"), std::string::npos)
        << said;
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec));
    // The last records (64 transfers of 1024 a pass), all after the change.
    ASSERT_GE(r.records(), 192u);
    const size_t last = r.records() - 1;
    for (size_t n = last - 60; n < last; ++n) {
      const double step = r.get<double>(n + 1, "XSTA") - r.get<double>(n, "XSTA");
      const double want = r.get<int32_t>(n, "ELEM") * k.block * 0.5e-6;
      // The first record off ends the case; the next case is still run.
      EXPECT_NEAR(step, want, 1e-7) << "record " << n;
      if (std::fabs(step - want) > 1e-7) break;
    }
  }
}

// A rate or decimation change while acquiring with time code: warnings
// with AUTORS 0; with AUTORS 1 a ReStart (the passes count from 1 again).
TEST_F(SourcequbMessages, ChangesWhileAcquiringWithTimeCode) {
  struct Case {
    const char* label;
    double value;
    const char* warning;
  } cases[] = {
      {"Sample Rate", 5e5, "Sample rate change while acquiring may invalidate timecode"},
      {"Reduction", 2, "Tuner decimation change while acquiring invalidates timecode"},
  };
  for (const auto& k : cases) {
    const int id = begin("QUBA", {"/REPLAY=2", "/TC=CPU", "/AUTORS=0"});
    ASSERT_GT(id, 0);
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 1; })) << k.label;
    m_dwput(qorfw_widget(id, k.label), k.value);
    EXPECT_TRUE(until(id, [&] { return last_warning(id) == k.warning; })) << last_warning(id);
    EXPECT_EQ(widget(id, "Replay Mode"), 2) << k.label;
    EXPECT_EQ(end(id), "") << k.label;
  }
  // The restart starts the card's run again: its ramp, which the output
  // holds word by word, begins at 0 once more.
  const int id = begin("QUBA", {"/REPLAY=2", "/TC=CPU", "/AUTORS=1"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 2; }));
  m_dwput(qorfw_widget(id, "Sample Rate"), 5e5);
  const auto size_at = fs::file_size(dir / "out.tmp");
  // Two more passes (of 128 KiB) in the output.
  EXPECT_TRUE(until(id, [&] { return fs::file_size(dir / "out.tmp") > size_at + (256u << 10); }));
  EXPECT_EQ(widget(id, "Replay Mode"), 2);
  EXPECT_NE(last_warning(id), cases[0].warning);
  EXPECT_EQ(end(id), "");
  const auto w = output_as<uint32_t>();
  size_t restarts = 0;
  for (size_t j = 1; j < w.size(); ++j)
    if (w[j] != w[j - 1] + 1) {
      EXPECT_EQ(w[j], 0u) << "word " << j;
      ++restarts;
    }
  EXPECT_GE(restarts, 1u);
}

// NFREQ: the bank channel's frequency as the card quantises it (250 kHz at
// 1 MHz is exact), in Hz.
TEST_F(SourcequbMessages, BankChannelFrequency) {
  const int id = begin("QUBA", {"/REPLAY=0"}, "1", "250000");
  ASSERT_GT(id, 0);
  ASSERT_EQ(send(id, "NFREQ", 1, {}), 1);
  const sqtest::Reply r = receive(id);
  EXPECT_EQ(r.name, "=NFREQ");
  EXPECT_EQ(r.info, 1);
  EXPECT_EQ(r.values, std::vector<double>{250000});
  EXPECT_EQ(end(id), "");
}

// A DEC message of -2^31 (or -3e9, taken as -2^31) to a CORE port
// without host decimation ends the run with its reason, as at the start:
// the port's core takes the decimation less one into its key, which has no
// such value (before, the key's value overflowed and the run went on).
TEST_F(SourcequbMessages, CardDecimationItsCoreCannotTakeEndsTheRun) {
  std::ofstream(dir / "cfg" / "qorhw.tbl", std::ios::app) << "QUBC DEVNO=0,IOM=TEST,PORT=CORE1\n";
  for (const double dec : {-2147483648.0, -3e9}) {
    const int id = begin("QUBC", {"/REPLAY=0", "/HOST=0"}, "4");
    ASSERT_GT(id, 0);
    ASSERT_EQ(send(id, "DEC", 0, {dec}), 1);
    EXPECT_TRUE(until(id, [&] { return qorfw_ended(id) == 1; })) << dec;
    EXPECT_EQ(end(id), "Decimation -2147483648 is out of range for the card's decimation: its core's key, the "
                       "decimation less one, overflows")
        << dec << "\n"
        << said.substr(0, 2000);
  }
}

// DEVICE while the channels run ends the primitive with its text.
TEST_F(SourcequbMessages, DeviceOnlyWhenStopped) {
  c.card->dma_engine().set_rate(1e-9);
  const int id = begin("QUBA", {"/REPLAY=2"});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1; }));
  ASSERT_EQ(send_bytes(id, "DEVICE", 0, 1, {'Q', 'U', 'B', 'A', 0, 0, 0, 0}), 1);
  EXPECT_EQ(finish(id), "DEVICE message can only be processed on a stopped port");
  quiet.reset();
}

// DEVICE takes the first 40 characters of its data, trailing blanks
// removed: "NOCARD" (a device no card has) padded to 40 and followed by
// more text up to the 8192 bytes of a message reopens NOCARD, which fails.
TEST_F(SourcequbMessages, DeviceTextIsBounded) {
  const int id = begin("QUBA", {"/REPLAY=0"});
  ASSERT_GT(id, 0);
  std::vector<uint8_t> text(QORFW_MSGDATA, 'Q');
  const std::string device = "NOCARD";
  std::fill(text.begin(), text.begin() + 40, ' ');
  std::copy(device.begin(), device.end(), text.begin());
  ASSERT_EQ(send_bytes(id, "DEVICE", 0, QORFW_MSGDATA / 8, text), 1);
  EXPECT_EQ(finish(id), "ReOpening port: ,DEVNO=9");
  quiet.reset();
}

// REPLAY sets the state; EXIT aborts the run.
TEST_F(SourcequbMessages, ReplayAndExit) {
  const int id = begin("QUBA", {"/REPLAY=0"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(send(id, "REPLAY", 1, {}), 1);
  EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") == 1 && widget(id, "Replay Mode") == 0; }));
  ASSERT_EQ(send(id, "EXIT", 0, {}), 1);
  EXPECT_EQ(finish(id), "");
  EXPECT_EQ(qorfw_ended(id), 1);
  EXPECT_EQ(widget(id, "Replay Mode"), 8);
  quiet.reset();
}

// An unknown name and a count of more values than came: warnings only;
// the refused RATE leaves the rate as it was.
TEST_F(SourcequbMessages, UnknownAndOverclaimingMessagesWarn) {
  const int id = begin("QUBA", {"/REPLAY=0"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(send(id, "XYZZY", 0, {}), 1);
  status(id);
  EXPECT_EQ(last_warning(id), "Unexpected message: XYZZY");
  const double rate = 5e5;
  std::vector<uint8_t> one(sizeof rate);
  std::memcpy(one.data(), &rate, sizeof rate);
  ASSERT_EQ(send_bytes(id, "RATE", 0, 2, one), 1);
  const sqtest::Reply r = status(id, 3);
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r.values[0], 1e6);
  EXPECT_EQ(last_warning(id), "Message RATE refused: its count 2 claims more than the 8 data bytes it carries");
  EXPECT_EQ(dwidget(id, "Sample Rate"), 1e6);
  EXPECT_EQ(end(id), "");
}

// The widgets after the first seven, in their order and by their
// conditions: "Resampler" with RATIO, "Verbose" with VERBOSE.
TEST_F(SourcequbMessages, WidgetOrder) {
  const int id = begin("QUBA", {"/REPLAY=0", "/VERBOSE=0"});
  ASSERT_GT(id, 0);
  const int first = qorfw_widget(id, "Replay Mode");
  const char* labels[] = {"Sync Mode",  "Sample Rate",  "Reduction",    "Tuner Freq", "Tuner Gain",
                          "Curr Cycle", "Lost HostBuf", "Lost CardBuf", "Verbose"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(qorfw_widget(id, labels[i]), first + 1 + i) << labels[i];
  EXPECT_EQ(qorfw_widget(id, "Resampler"), -1);
  EXPECT_EQ(end(id), "");
}

} // namespace

namespace {

// JOIN carries a group address as text: the address reaches the card's join
// key (here a module join that refuses an address outside the multicast
// range and says so); text that is no address stays a warning.
TEST_F(SourcequbMessages, JoinTextReachesTheJoinKey) {
  const int id = begin("QUBA", {"/REPLAY=0"});
  ASSERT_GT(id, 0);
  auto text = [](const std::string& s) {
    std::vector<uint8_t> d(16, 0);
    std::copy(s.begin(), s.end(), d.begin());
    return d;
  };
  ASSERT_EQ(send_bytes(id, "JOIN", 0, 2, text("10.1.2.3")), 1);
  ASSERT_EQ(send_bytes(id, "JOIN", 0, 2, text("not.a.group")), 1);
  status(id); // both handled
  EXPECT_EQ(last_warning(id), "JOIN message: not a group address: not.a.group");
  EXPECT_EQ(end(id), "");
  EXPECT_NE(said.find("Multicast Address 10.1.2.3 Is Out Of Range Of 224.0.0.0 To 239.255.255.255"),
            std::string::npos)
      << said;
}

} // namespace

namespace {

// Host decimation carried from transfer to transfer, begun again where the
// ring's reading begins anew: the ring holds 65536 4-byte elements, element
// n of the card's run holding n; blocks of 67 are averaged (the mean of
// ring elements 67j to 67j + 66 is 67j + 33), a pass is 64 transfers of
// 1024. The run is set to Spin after a transfer of its second pass; every
// transfer end but the 67th, 134th, ... leaves a block of 67 unfinished
// (1024k is a multiple of the prime 67 only then), and a run whose spin
// came after such a transfer is run again.
class SourcequbCarriedBlocks : public sqtest::SourcequbTalk {
protected:
  static constexpr int kRing = 65536, kBlock = 67;
  void SetUp() override {
    SourcequbTalk::SetUp();
    if (HasFatalFailure()) return;
    make_input(kRing, "SL", 1e-8);
  }
  // A continuous run at DEC -67 set to Spin once the card has filled the
  // ring (its second pass begun):
  // the run's id once the plug-in spins (its state read back through
  // STATUS), -1 on a failure.
  int spinning() {
    const int id = begin("QUBA", {"/REPLAY=2"}, "-67");
    if (id <= 0) return -1;
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= 2; }));
    put(id, "Replay Mode", 5);
    for (int k = 0; k < 1000; ++k) {
      const sqtest::Reply r = status(id, 1);
      if (r.values.size() == 1 && r.values[0] == 5) return id;
    }
    ADD_FAILURE() << "the run did not spin";
    end(id);
    return -1;
  }
  // The output's elements before the spin (the means 67j + 33 of whole
  // blocks from the start) and the transfers they took, k, whose ring
  // elements (1024k) leave a block unfinished when k is no multiple of 67;
  // 0 when the output's first elements are not such a run.
  static int transfers_before(const std::vector<int32_t>& w, size_t* before) {
    size_t j = 0;
    while (j < w.size() && w[j] == int32_t(kBlock * int64_t(j) + 33)) ++j;
    *before = j;
    for (int k = 1; k < 1 << 20; ++k) {
      const int64_t whole = 1024 * int64_t(k) / kBlock;
      if (whole == int64_t(j)) return k;
      if (whole > int64_t(j)) break;
    }
    return 0;
  }
};

// A decimation changed while the run spins (DEC -67 to -101) begins the new
// decimation at the next pass's ring element 0: the blocks of 101 from
// there hold the means V + 101i + 50 of the ramp, V a multiple of 65536
// (the card's pass; the first hundred are checked). (Before the carried block was restarted on a change,
// the block of 67 left unfinished at the spin went on as a block of 101:
// the first mean mixed the two, and the blocks after it came late.)
TEST_F(SourcequbCarriedBlocks, DecimationChangeBeginsTheBlocksAgain) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int id = spinning();
    ASSERT_GT(id, 0);
    const int cycle = widget(id, "Curr Cycle");
    ASSERT_EQ(send(id, "DEC", 0, {-101}), 1);
    status(id);
    put(id, "Replay Mode", 2);
    EXPECT_TRUE(until(id, [&] { return widget(id, "Curr Cycle") >= cycle + 2; }));
    ASSERT_EQ(end(id), "") << said;
    const auto w = output_as<int32_t>();
    size_t before = 0;
    const int k = transfers_before(w, &before);
    ASSERT_GT(k, 0) << "the output's first " << before << " elements are no run of whole blocks";
    if (k % kBlock == 0) continue;             // no block was left unfinished: run again
    ASSERT_GT(w.size(), before + 600) << said; // a pass of blocks of 101 and more
    const int64_t first = w[before];
    EXPECT_EQ((first - 50) % kRing, 0) << "the first block of 101 holds " << first;
    // The first hundred blocks (10,100 ring elements, well within the pass).
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(w[before + i], first + 101 * int64_t(i)) << "block " << i << " of 101";
    return;
  }
  FAIL() << "every run's spin came after a whole block";
}

// A read-back of the ring (Archive, state 6) from Spin begins its blocks
// at the first ring element it reads: its output is the 978 whole blocks
// of 67 of the ring's 65536 elements (978 blocks and 10), each the mean of
// 67 elements the card wrote one after another, so that block i + 1 holds
// 67 more than block i; where the read passes from the card's last pass
// to the one before (the card's place when it stopped), the blocks drop by
// a pass, 65536, once (over the block or two that straddle it). (Before
// the carried block was restarted at the read-back, the block of 67 left
// unfinished at the spin went on into it: the first mean mixed elements
// of the pass the spin broke off with the read-back's, 67 elements of
// another time.)
TEST_F(SourcequbCarriedBlocks, ReadBackBeginsTheBlocksAgain) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int id = spinning();
    ASSERT_GT(id, 0);
    put(id, "Replay Mode", 6);
    EXPECT_TRUE(until(id, [&] { return widget(id, "Replay Mode") == 5; }));
    status(id);
    ASSERT_EQ(end(id), "") << said;
    const auto w = output_as<int32_t>();
    size_t before = 0;
    const int k = transfers_before(w, &before);
    ASSERT_GT(k, 0) << "the output's first " << before << " elements are no run of whole blocks";
    // No block left unfinished, or the spin at a pass's end (whose
    // unfinished block the ring's start would go on as the card did): run
    // again.
    if (k % kBlock == 0 || k % 64 == 0) continue;
    ASSERT_EQ(w.size(), before + 978);
    // The steps from block to block: 67, but where the read passes to the
    // pass before (65536 less, over at most two steps, not the first: a
    // card stopped within the ring's first two blocks is run again).
    std::vector<size_t> drops;
    int64_t dropped = 0;
    for (size_t i = before; i + 1 < w.size(); ++i)
      if (int64_t(w[i + 1]) - w[i] != kBlock) {
        drops.push_back(i - before);
        dropped += int64_t(w[i + 1]) - w[i] - kBlock;
      }
    if (!drops.empty() && drops.back() - drops.front() <= 1 && dropped == -kRing && drops.front() == 1) continue;
    EXPECT_EQ(int64_t(w[before + 1]) - w[before], kBlock)
        << "the read-back's first block " << w[before] << ", its second " << w[before + 1];
    ASSERT_LE(drops.size(), 2u);
    if (!drops.empty()) {
      EXPECT_LE(drops.back() - drops.front(), 1u);
      EXPECT_EQ(dropped, -kRing);
    }
    return;
  }
  FAIL() << "every run's spin came after a whole block or at a pass's end";
}

} // namespace
