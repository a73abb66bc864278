// sourcequb's packet records on a simulated card in virtual time: records
// interleaved into the output, record files read back through their
// headers, and the set-up checks.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "card/boot_fixture.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/pm/tunersim.h"
#include "platform/sim/timecode.h"
#include "tune/tuners/tuners.h"
#include "sourcequb_records.h"
#include "sq_fixture.h"

namespace {

using qor::test::Capture;
namespace fs = std::filesystem;

class SourcequbPacket : public sqtest::SourcequbFixture {
protected:
  SourcequbPacket() = default;
  SourcequbPacket(const qor::sim::CardDesc& desc, std::string items) : SourcequbFixture(desc, std::move(items)) {}
  std::string run_quiet(std::vector<std::string> sw, std::string* said = nullptr, const char* device = "QUBA") {
    Capture text;
    std::vector<std::string> s{"/SRATE=1e6", "/POLL=0.001"};
    s.insert(s.end(), sw.begin(), sw.end());
    const std::string e = run(sqtest::kPlugin, args(device, "1", "0", s));
    if (said) *said = text.text();
    return e;
  }
  std::string rec() const { return (dir / "rec.tmp").string(); }
};

// 4-byte output elements with PACKET bare: a 64-byte record of 16 elements
// before every block of 1024, the ramp after it.
TEST_F(SourcequbPacket, InterleavedRecordBeforeEveryBlock) {
  make_input(65536, "SL");
  ASSERT_EQ(run_quiet({"/TL=1024", "/PACKET"}), "");
  double count = 0;
  output(&count);
  EXPECT_EQ(count, 64 * (16 + 1024));
  const auto w = output_as<uint32_t>();
  ASSERT_EQ(w.size(), size_t(64 * (16 + 1024)));
  for (uint32_t k = 0; k < 64; ++k) {
    const uint32_t* r = w.data() + k * 1040;
    EXPECT_EQ(std::memcmp(r, "efg", 4), 0) << k;
    EXPECT_EQ(int32_t(r[1]), int32_t(k)) << "CNT of record " << k;
    EXPECT_EQ(int32_t(r[2]), 1024) << "ELEM of record " << k;
    for (uint32_t j = 0; j < 1024; ++j) ASSERT_EQ(r[16 + j], k * 1024 + j) << "block " << k << " element " << j;
  }
}

// MAXOUT with interleaved records (PACKET bare) counts the records among
// the output's elements: the output ends on MAXOUT elements, its last block
// cut to the elements left after its record; a block that would leave less
// room than a record and one element is cut so that the next block, after
// its record, ends on MAXOUT. 4-byte elements: a record of 16 before every
// block; TL 256 at DEC 1 and TL 1024 at DEC 4 (every fourth kept) make
// blocks of 256, 272 output elements a transfer, 2720 after ten, 19584
// after 72 (over two passes of the ring); TL 16 blocks of 16, shorter than
// a record, 32 a transfer: one block and its record fill 17 to 32 elements,
// two 34 to 64, so 33 cannot be reached and the output ends on 32. Around
// each boundary of a record and a block, the blocks of whole TL and the
// blocks after them. (Before, MAXOUT took a block's elements alone: a
// transfer that ended within the last record's length of MAXOUT was
// written whole, and a cut block's record was put past it, the output
// ending up to a record, 16 elements, past MAXOUT. Then a block that left
// room for a record but not for an element after it ended the output
// there, up to 16 elements short of MAXOUT.)
TEST_F(SourcequbPacket, MaxoutCountsInterleavedRecords) {
  make_input(65536, "SL");
  const struct {
    const char* dec;
    const char* tl;
    int step;  // ring elements per output element
    int block; // elements of a whole block
    int maxout;
    int whole;              // whole blocks first
    std::vector<int> after; // the blocks after them
  } cases[] = {
      {"1", "256", 1, 256, 2720 + 260, 10, {244}}, // ten blocks, then one cut to 244
      {"1", "256", 1, 256, 2720 + 17, 10, {1}},    // room for a record and one element
      {"1", "256", 1, 256, 2720 + 16, 9, {255, 1}}, // room for a record alone: the tenth cut by one
      {"1", "256", 1, 256, 2720 + 10, 9, {249, 1}},
      {"1", "256", 1, 256, 2720 + 1, 9, {240, 1}},
      {"1", "256", 1, 256, 2720, 10, {}},
      {"1", "256", 1, 256, 2720 - 1, 9, {255}},
      {"1", "256", 1, 256, 2720 - 255, 9, {1}},
      {"1", "256", 1, 256, 2720 - 256, 8, {255, 1}},
      {"1", "256", 1, 256, 2720 - 272, 9, {}},
      {"4", "1024", 4, 256, 2720 + 260, 10, {244}},
      {"4", "1024", 4, 256, 2720 + 10, 9, {249, 1}},
      {"4", "1024", 4, 256, 19584 + 1, 71, {240, 1}},
      {"4", "1024", 4, 256, 19584, 72, {}},
      {"1", "16", 1, 16, 40, 0, {7, 1}},
      {"1", "16", 1, 16, 33, 1, {}},
  };
  for (const auto& k : cases) {
    const std::string what = std::string("DEC ") + k.dec + " TL " + k.tl + " MAXOUT " + std::to_string(k.maxout);
    SCOPED_TRACE(what);
    {
      Capture text;
      ASSERT_EQ(run(sqtest::kPlugin, args("QUBA", k.dec, "0",
                                          {"/SRATE=1e6", "/POLL=0.001", std::string("/TL=") + k.tl, "/PACKET",
                                           "/REPLAY=2", "/MAXOUT=" + std::to_string(k.maxout)})),
                "")
          << text.text();
    }
    std::vector<int> blocks(size_t(k.whole), k.block);
    blocks.insert(blocks.end(), k.after.begin(), k.after.end());
    size_t count = 0;
    for (const int m : blocks) count += 16 + size_t(m);
    double elements = 0;
    output(&elements);
    EXPECT_EQ(elements, double(count));
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), count);
    // Record, block, record, block...: each block's ELEM and its ramp.
    size_t at = 0;
    uint32_t next = 0; // the ring element of the block's first output element
    for (size_t b = 0; b < blocks.size(); ++b) {
      ASSERT_EQ(std::memcmp(&w[at], "efg", 4), 0) << "block " << b;
      ASSERT_EQ(int32_t(w[at + 2]), blocks[b]) << "block " << b;
      for (int j = 0; j < blocks[b]; ++j)
        ASSERT_EQ(w[at + 16 + size_t(j)], next + uint32_t(j * k.step)) << "block " << b;
      next += uint32_t(blocks[b] * k.step);
      at += 16 + size_t(blocks[b]);
    }
  }
}

// Records are written in batches and with small blocks in one piece; none
// is lost or out of place whatever the block size: 64-byte blocks (4096 a
// pass, several batches of a record file), blocks of 128 KiB (written as
// they lie, after their record), over two chained passes.
TEST_F(SourcequbPacket, EveryBlockHasItsRecordWhateverItsSize) {
  make_input(65536, "SL");
  struct Case {
    uint32_t tl;
    bool named;
  } cases[] = {{16, false}, {32768, false}, {16, true}};
  for (const auto& k : cases) {
    const std::string what = "TL " + std::to_string(k.tl) + (k.named ? " named" : " interleaved");
    const std::string packet = k.named ? "/PACKET=" + rec() : "/PACKET";
    ASSERT_EQ(run_quiet({"/TL=" + std::to_string(k.tl), packet, "/REPLAY=-2", "/AUTORS=0"}), "") << what;
    const uint32_t blocks = 2 * 65536 / k.tl;
    if (k.named) {
      sqtest::RecordFile r;
      ASSERT_TRUE(r.load(rec()));
      ASSERT_EQ(r.records(), size_t(blocks)) << what;
      for (uint32_t b = 0; b < blocks; ++b) {
        ASSERT_EQ(r.get<int32_t>(b, "CNT "), int32_t(b)) << what << " record " << b;
        ASSERT_EQ(r.get<int32_t>(b, "ELEM"), int32_t(k.tl)) << what << " record " << b;
      }
      // The output holds the data alone: the ramp of both passes.
      const auto w = output_as<uint32_t>();
      ASSERT_EQ(w.size(), size_t(2) * 65536) << what;
      for (uint32_t n = 0; n < w.size(); ++n) ASSERT_EQ(w[n], n) << what << " element " << n;
      continue;
    }
    const auto w = output_as<uint32_t>();
    ASSERT_EQ(w.size(), size_t(blocks) * (16 + k.tl)) << what;
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint32_t* r = w.data() + size_t(b) * (16 + k.tl);
      ASSERT_EQ(std::memcmp(r, "efg", 4), 0) << what << " record " << b;
      ASSERT_EQ(int32_t(r[1]), int32_t(b)) << what << " CNT of record " << b;
      ASSERT_EQ(int32_t(r[2]), int32_t(k.tl)) << what << " ELEM of record " << b;
      for (uint32_t j = 0; j < k.tl; ++j)
        ASSERT_EQ(r[16 + j], b * k.tl + j) << what << " block " << b << " element " << j;
    }
  }
}

// The set-up checks end the primitive with their messages.
TEST_F(SourcequbPacket, SetupChecks) {
  struct Case {
    const char* what;
    int elements;
    const char* format;
    int frame;
    std::vector<std::string> sw;
    const char* error;
  } cases[] = {
      {"128-byte elements", 1024, "SL", 32, {"/TL=16", "/PACKET"}, "Int Packet Mode Format Incompatibility"},
      {"no TL", 65536, "SI", 0, {"/PACKET"}, "Packet mode must specify transfer length /TL=n"},
      {"1 MB share, TL 1000", 524288, "SI", 0, {"/TL=1000", "/PACKET"}, "Host buffer must be multiple of packet size"},
      {"named, TL 1000",
       524288,
       "SI",
       0,
       {"/TL=1000", "/PACKET=" + rec()},
       "Host buffer must be multiple of packet size"},
      {"1 MB share, TL 1024", 524288, "SI", 0, {"/TL=1024", "/PACKET", "/MAXOUT=10"}, ""},
      {"APACKET bare, ARCHTL 0",
       65536,
       "SI",
       0,
       {"/TL=1024", "/APACKET", "/ARCHTL=0"},
       "Packet mode must specify transfer length /TL=n"},
      {"APACKET, ARCHTL 1000",
       524288,
       "SI",
       0,
       {"/TL=1024", "/APACKET=.pkt", "/ARCHTL=1000"},
       "Host buffer must be multiple of archive packet size"},
      {"APACKET, ARCHTL 1024", 524288, "SI", 0, {"/TL=1024", "/APACKET=.pkt", "/ARCHTL=1024", "/MAXOUT=10"}, ""},
  };
  for (const auto& k : cases) {
    if (k.frame > 0) {
      CPHEADER in;
      ASSERT_EQ(m_init(&in, (dir / "in.tmp").c_str(), "2000", k.format), 1);
      in.frame_length = k.frame;
      in.x_step = 1e-8;
      ASSERT_EQ(m_open(&in, 0xA00), 1);
      std::vector<uint8_t> zero(size_t(k.elements) * 128);
      ASSERT_EQ(m_filad(&in, zero.data(), k.elements), k.elements);
    } else {
      make_input(k.elements, k.format);
    }
    std::string said;
    EXPECT_EQ(run_quiet(k.sw, &said), k.error) << k.what << "\n" << said;
  }
}

// A record file is made empty when it opens: PACKET naming the run's DMA
// input or its output (by its name, through "./" or through a link) is
// refused before either is touched, and the run ends with the reason
// (before, the ring became a record file, or the output records, with
// status 0). An APACKET whose record file is the archive it describes (the
// archive's name up to its last "." with the APACKET value) is refused as
// ARCH is (before, the records were written over the archive).
TEST_F(SourcequbPacket, RecordFileIsNeverAFileOfTheRun) {
  const fs::path in = dir / "in.tmp", out = dir / "out.tmp", arch = dir / "arch.tmp";
  const std::string earlier = "the earlier output\n";
  fs::create_symlink(out, dir / "link.tmp");
  auto bytes_of = [](const fs::path& f) {
    std::ifstream s(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(s), {});
  };
  struct Case {
    std::vector<std::string> sw;
    std::string error;
  } cases[] = {
      {{"/PACKET=" + in.string()}, "PACKET file would overwrite a file of this run: " + in.string()},
      {{"/PACKET=" + out.string()}, "PACKET file would overwrite a file of this run: " + out.string()},
      {{"/PACKET=" + (dir / "." / "in.tmp").string()},
       "PACKET file would overwrite a file of this run: " + (dir / "." / "in.tmp").string()},
      {{"/PACKET=" + (dir / "link.tmp").string()},
       "PACKET file would overwrite a file of this run: " + (dir / "link.tmp").string()},
      {{"/ARCH=" + arch.string(), "/APACKET=.tmp", "/ARCHTL=1024"},
       "ARCHIVE file would overwrite a file of this run: " + arch.string()},
  };
  for (const auto& k : cases) {
    make_input(65536, "SI");
    std::ofstream(out, std::ios::trunc) << earlier;
    const std::string input = bytes_of(in);
    std::string said;
    std::vector<std::string> sw{"/TL=1024"};
    sw.insert(sw.end(), k.sw.begin(), k.sw.end());
    EXPECT_EQ(run_quiet(sw, &said), k.error) << k.sw[0] << "\n" << said;
    EXPECT_TRUE(bytes_of(in) == input) << k.sw[0];
    if (k.sw[0].rfind("/PACKET", 0) == 0) {
      EXPECT_TRUE(bytes_of(out) == earlier) << k.sw[0];
    }
  }
  // A record file of its own is taken.
  ASSERT_EQ(run_quiet({"/TL=1024", "/PACKET=" + rec()}), "");
  sqtest::RecordFile r;
  ASSERT_TRUE(r.load(rec()));
  EXPECT_EQ(r.records(), 64u);
  EXPECT_EQ(output().size(), 131072u);
}

// A name that is a link to a file not made yet names that file: opening it
// for writing makes the link's target. A PACKET link to the output, and an
// output link to the PACKET file, are refused before either is made
// (before, the run ended well with records in place of the ramp).
TEST_F(SourcequbPacket, RecordFileThroughALinkToAFileNotMadeYet) {
  struct Case {
    std::string output, link, target, packet;
  } cases[] = {
      {"out.tmp", "lo", "out.tmp", "lo"},       // PACKET through a link to the output
      {"lo", "lo", "p.rec", "p.rec"},           // the output through a link to the PACKET file
      {"out.tmp", "sub/lo", "../out.tmp", "sub/lo"}, // a relative link in another folder
  };
  for (const auto& k : cases) {
    make_input(65536, "SI");
    fs::create_directories(dir / "sub");
    for (const char* f : {"out.tmp", "p.rec", "lo", "sub/lo"}) fs::remove(dir / f);
    fs::create_symlink(k.target, dir / k.link);
    const fs::path made = (dir / k.link).parent_path() / k.target;
    ASSERT_FALSE(fs::exists(made)) << k.link;
    auto a = args("QUBA", "1", "0", {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/PACKET=" + (dir / k.packet).string()});
    a[2] = (dir / k.output).string();
    Capture text;
    EXPECT_EQ(run(sqtest::kPlugin, a), "PACKET file would overwrite a file of this run: " + (dir / k.packet).string())
        << k.link << " -> " << k.target << "\n"
        << text.text();
    EXPECT_FALSE(fs::exists(made)) << k.link << " -> " << k.target;
  }
}

// A 1 MB share of 2-byte elements in transfers of 1024 holds 512 packets:
// without TCPP the time code is checked every 512 transfers, at transfers 0
// and 512 of two chained passes (the epoch asks the card once more).
TEST_F(SourcequbPacket, PacketsPerShareSetTheCheckInterval) {
  make_input(524288, "SI");
  qor::sim::TcSource src(*c.card);
  qor::sim::TcCapture code;
  code.format = qor::sim::TcCapture::Sdds;
  code.second = 100;
  src.set(code);
  ASSERT_EQ(run_quiet({"/TL=1024", "/PACKET=" + rec(), "/TC=SDD", "/TCOFF=0", "/REPLAY=-2", "/AUTORS=0"}), "");
  EXPECT_EQ(src.captures(), 3);
  sqtest::RecordFile r;
  ASSERT_TRUE(r.load(rec()));
  EXPECT_EQ(r.records(), 1024u);
}

// CNT: 0 for the first record after the channels start, then counting on
// across the passes of a chained run; a run that stops its channels at
// every pass (AUTORS -1) starts again at 0.
TEST_F(SourcequbPacket, CountsAcrossPasses) {
  make_input(65536, "SI");
  struct Case {
    const char* autors;
    int32_t first_of_second_pass;
  } cases[] = {{"/AUTORS=0", 64}, {"/AUTORS=-1", 0}};
  for (const auto& k : cases) {
    ASSERT_EQ(run_quiet({"/TL=1024", "/PACKET=" + rec(), "/REPLAY=-2", k.autors}), "") << k.autors;
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec()));
    ASSERT_EQ(r.records(), 128u) << k.autors;
    EXPECT_EQ(r.get<int32_t>(0, "CNT "), 0);
    EXPECT_EQ(r.get<int32_t>(1, "CNT "), 1);
    EXPECT_EQ(r.get<int32_t>(63, "CNT "), 63);
    EXPECT_EQ(r.get<int32_t>(64, "CNT "), k.first_of_second_pass) << k.autors;
    EXPECT_EQ(r.get<int32_t>(127, "CNT "), k.first_of_second_pass + 63) << k.autors;
  }
}

// A named record file read back through its header: type 3000, 64-byte
// records, the fields in order with their formats, and every field of a few
// records (packet mode absent: the ring words).
TEST_F(SourcequbPacket, NamedRecordFileReadThroughItsHeader) {
  make_input(65536, "SI");
  ASSERT_EQ(run_quiet({"/TL=1024", "/PACKET=" + rec(), "/RENUM=7"}), "");
  sqtest::RecordFile r;
  ASSERT_TRUE(r.load(rec()));
  EXPECT_EQ(r.file_type, 3000);
  EXPECT_EQ(r.record_bytes, 64);
  const std::vector<std::string> names{"KEYS", "CNT ", "ELEM", "USER", "CHAN", "SID ", "REP ", "BPA ", "MODE", "TYPE",
                                       "TCM ", "TCS ", "TCO ", "TCWS", "TCFS", "RBST", "RBSZ", "RBDO", "RBDS"};
  const std::vector<std::string> formats{"4B", "SL", "SL", "SI", "SI", "2B", "SB", "SB", "SB", "SB",
                                         "SB", "SB", "SD", "SD", "SD", "SL", "SL", "SL", "SL"};
  const std::vector<int> offsets{0, 4, 8, 12, 14, 16, 18, 19, 20, 21, 22, 23, 24, 32, 40, 48, 52, 56, 60};
  ASSERT_EQ(r.names, names);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(r.fields[names[i]].format, formats[i]) << names[i];
    EXPECT_EQ(r.fields[names[i]].offset, offsets[i]) << names[i];
  }
  ASSERT_EQ(r.records(), 64u);
  const int32_t rbst = r.get<int32_t>(0, "RBST");
  for (size_t k : {size_t(0), size_t(1), size_t(40), size_t(63)}) {
    EXPECT_EQ(std::memcmp(r.at(k, "KEYS"), "efg", 4), 0) << k;
    EXPECT_EQ(r.get<int32_t>(k, "CNT "), int32_t(k)) << k;
    EXPECT_EQ(r.get<int32_t>(k, "ELEM"), 1024) << k;
    EXPECT_EQ(r.get<int16_t>(k, "USER"), 0) << k;
    EXPECT_EQ(r.get<int16_t>(k, "CHAN"), 7) << k;
    EXPECT_EQ(r.get<uint16_t>(k, "SID "), 0) << k;
    EXPECT_EQ(r.get<char>(k, "REP "), 'E') << k;
    EXPECT_EQ(r.get<uint8_t>(k, "BPA "), 2) << k;
    EXPECT_EQ(r.get<char>(k, "MODE"), 'S') << k;
    EXPECT_EQ(r.get<char>(k, "TYPE"), 'I') << k;
    EXPECT_EQ(r.get<int8_t>(k, "TCM "), 0) << k;
    EXPECT_EQ(r.get<int8_t>(k, "TCS "), 0) << k;
    EXPECT_EQ(r.get<double>(k, "TCO "), -1024.0 * double(k)) << k;
    EXPECT_EQ(r.get<double>(k, "TCWS"), 0) << k;
    EXPECT_EQ(r.get<double>(k, "TCFS"), 0) << k;
    EXPECT_EQ(r.get<int32_t>(k, "RBST"), rbst) << k;
    EXPECT_EQ(r.get<int32_t>(k, "RBSZ"), 131072) << k;
    EXPECT_EQ(r.get<int32_t>(k, "RBDO"), int32_t(2048 * k)) << k;
    EXPECT_EQ(r.get<int32_t>(k, "RBDS"), 2048) << k;
  }
  // The output holds the data alone.
  EXPECT_EQ(output().size(), 131072u);
}

// Under host decimation a record's ring offset (RBDO, packet mode absent)
// is that of its block's first ring element, over two continuous passes
// (REPLAY -2) of a ring of 65536 4-byte elements in transfers of 1024
// (transfer t reads ring elements 1024t to 1024t + 1023 of the run, ring
// offset 4 x (element mod 65536)). Keeping every third (DEC 3), the
// block's first element is the first kept in the transfer: 3j for the
// least j with 3j >= 1024t. Averaging blocks of 3 (DEC -3), the transfer's
// first mean is of the block that ends in it first, begun in the transfer
// before when the transfers before left it unfinished: 3j for the least j
// with 3j + 2 >= 1024t (for the second pass's first transfer, 65535 of the
// pass before: the ring's last element). RBDS is the block's output bytes.
// (Before, a carried averaging block's record gave the transfer's own start,
// 4096t mod 262144.)
TEST_F(SourcequbPacket, RingOffsetOfABlockIsItsFirstRingElement) {
  make_input(65536, "SL");
  const struct {
    const char* dec;
    int last; // the least j with 3j + last >= 1024t
  } cases[] = {{"3", 0}, {"-3", 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("DEC ") + k.dec);
    {
      Capture text;
      ASSERT_EQ(run(sqtest::kPlugin,
                    args("QUBA", k.dec, "0",
                         {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/PACKET=" + rec(), "/REPLAY=-2", "/AUTORS=0"})),
                "")
          << text.text();
    }
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec()));
    ASSERT_EQ(r.records(), 128u);
    int64_t made = 0; // output elements before the transfer
    for (int64_t t = 0; t < 128; ++t) {
      const int64_t j = (1024 * t - k.last + 2) / 3; // ceil((1024t - last) / 3)
      EXPECT_EQ(r.get<int32_t>(size_t(t), "RBDO"), int32_t(4 * ((3 * j) % 65536))) << "transfer " << t;
      const int64_t next = (1024 * (t + 1) - k.last + 2) / 3;
      EXPECT_EQ(r.get<int32_t>(size_t(t), "RBDS"), int32_t(4 * (next - j))) << "transfer " << t;
      made += next - j;
    }
    double count = 0;
    output(&count);
    EXPECT_EQ(count, double(made));
  }
}

// Packet modes 1 to 3 declare their two doubles in the order written: the
// start time (mode 1) or frequency (modes 2, 3) at byte 48, the step or
// rate at 56.
TEST_F(SourcequbPacket, PacketModeFields) {
  make_input(65536, "SI", 1e-6);
  struct Case {
    const char* mode;
    const char* first;
    const char* second;
    double at56;
  } cases[] = {{"/PKTMODE=1", "XSTA", "XDEL", 1e-6}, {"/PKTMODE=2", "FREQ", "RATE", 1e6}};
  for (const auto& k : cases) {
    ASSERT_EQ(run_quiet({"/TL=1024", "/PACKET=" + rec(), k.mode}), "") << k.mode;
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec()));
    ASSERT_EQ(r.names.size(), 17u);
    EXPECT_EQ(r.names[15], k.first) << k.mode;
    EXPECT_EQ(r.names[16], k.second) << k.mode;
    EXPECT_EQ(r.fields[k.first].offset, 48);
    EXPECT_EQ(r.fields[k.second].offset, 56);
    ASSERT_EQ(r.records(), 64u);
    EXPECT_EQ(r.get<double>(3, k.second), k.at56) << k.mode;
  }
}

// Packet modes 2 and 3 on the test port, whose module has no RF stage (its
// key RFFREQ reads 0), with a tuner frequency of 100 kHz: byte 48 holds the
// tuner frequency (mode 2: quantised at set-up, 0.2 of half the 1 MHz rate
// is NCO word 0.2 x 2^31 = 429496729.6, rounded to 429496730, so 429496730
// x 500000 / 2^31 Hz) or key RFFREQ of the reference channel (mode 3),
// byte 56 the sample rate; the header declares FREQ at 48 and RATE at 56,
// both doubles, so a reader through the header gets what was written.
TEST_F(SourcequbPacket, RateAndFrequencyModes) {
  make_input(65536, "SI", 1e-6);
  struct Case {
    const char* mode;
    double at48;
  } cases[] = {{"/PKTMODE=2", 429496730.0 * 500000.0 / 2147483648.0}, {"/PKTMODE=3", 0}};
  for (const auto& k : cases) {
    {
      Capture quiet;
      ASSERT_EQ(run(sqtest::kPlugin,
                    args("QUBA", "1", "100000", {"/SRATE=1e6", "/POLL=0.001", "/TL=1024", "/PACKET=" + rec(), k.mode})),
                "")
          << k.mode;
    }
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec()));
    ASSERT_EQ(r.names.size(), 17u) << k.mode;
    EXPECT_EQ(r.names[15], "FREQ") << k.mode;
    EXPECT_EQ(r.names[16], "RATE") << k.mode;
    EXPECT_EQ(r.fields["FREQ"].format, "SD") << k.mode;
    EXPECT_EQ(r.fields["RATE"].format, "SD") << k.mode;
    EXPECT_EQ(r.fields["FREQ"].offset, 48) << k.mode;
    EXPECT_EQ(r.fields["RATE"].offset, 56) << k.mode;
    ASSERT_EQ(r.records(), 64u) << k.mode;
    for (size_t n : {size_t(0), size_t(1), size_t(63)}) {
      EXPECT_EQ(r.get<double>(n, "FREQ"), k.at48) << k.mode << " record " << n;
      EXPECT_EQ(r.get<double>(n, "RATE"), 1e6) << k.mode << " record " << n;
      // The same values at their bytes, as written.
      double at48 = -1, at56 = -1;
      std::memcpy(&at48, r.bytes.data() + 512 + 64 * n + 48, 8);
      std::memcpy(&at56, r.bytes.data() + 512 + 64 * n + 56, 8);
      EXPECT_EQ(at48, k.at48) << k.mode << " record " << n;
      EXPECT_EQ(at56, 1e6) << k.mode << " record " << n;
    }
  }
}

// Packet mode 1 with a time code: the block's start time is the capture's
// time less its offset from the block. The code at sample 250000 says
// 100.5 s: block 0 began at 100.25 s, block 1 (1024 samples of 1 us on) at
// 100.251024 s.
TEST_F(SourcequbPacket, StartTimeOfEachBlock) {
  make_input(65536, "SI", 1e-6);
  qor::sim::TcSource src(*c.card);
  qor::sim::TcCapture code;
  code.format = qor::sim::TcCapture::Sdds;
  code.second = 100;
  code.fraction = 0.5;
  code.tcount = 250000;
  src.set(code);
  ASSERT_EQ(run_quiet({"/TL=1024", "/PACKET=" + rec(), "/PKTMODE=1", "/TC=SDD", "/TCOFF=0"}), "");
  sqtest::RecordFile r;
  ASSERT_TRUE(r.load(rec()));
  ASSERT_EQ(r.records(), 64u);
  EXPECT_EQ(r.get<int8_t>(0, "TCS "), 1);
  EXPECT_EQ(r.get<double>(0, "TCWS"), 100);
  EXPECT_NEAR(r.get<double>(0, "TCFS"), 0.5, 1e-9);
  EXPECT_EQ(r.get<double>(0, "TCO "), 250000);
  EXPECT_EQ(r.get<double>(1, "TCO "), 250000 - 1024);
  EXPECT_NEAR(r.get<double>(0, "XSTA"), 100.25, 1e-9);
  EXPECT_NEAR(r.get<double>(1, "XSTA"), 100.251024, 1e-9);
}

// A group of four internal ports (1-4): the four blocks of a transfer carry
// their channel's port index, or RENUM on: 10, 11, 12 and 13; each block's
// place is in its channel's quarter of the ring.
TEST_F(SourcequbPacket, ChannelNumbersOfAGroup) {
  make_input(65536, "SI");
  struct Case {
    std::vector<std::string> sw;
    int chan[4];
  } cases[] = {{{}, {1, 2, 3, 4}}, {{"/RENUM=10"}, {10, 11, 12, 13}}};
  for (const auto& k : cases) {
    std::vector<std::string> sw{"/TL=1024", "/MULTI=4", "/PACKET=" + rec()};
    sw.insert(sw.end(), k.sw.begin(), k.sw.end());
    ASSERT_EQ(run_quiet(sw, nullptr, "QUBI"), "");
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec()));
    // 32768-byte shares: 16 transfers of four blocks.
    ASSERT_EQ(r.records(), 64u);
    for (size_t t : {size_t(0), size_t(15)}) {
      for (size_t i = 0; i < 4; ++i) {
        const size_t k2 = t * 4 + i;
        EXPECT_EQ(r.get<int16_t>(k2, "CHAN"), k.chan[i]) << "transfer " << t << " channel " << i + 1;
        EXPECT_EQ(r.get<int32_t>(k2, "CNT "), int32_t(t));
        EXPECT_EQ(r.get<int32_t>(k2, "RBDO"), int32_t(i * 32768 + t * 2048));
        EXPECT_EQ(r.get<int32_t>(k2, "RBSZ"), 131072);
      }
    }
  }
}

// RENUM numbers the channels into the records' 16-bit CHAN field: a first
// number whose channels reach past 32767 is refused at the set-up with the
// switch's value, with PACKET or without (the records' template is set up
// either way), before the output is made; 32767 is the last number a
// channel takes. (Before, 32768 wrapped to -32768 and 65536 to 0, and a
// number past an int's range overflowed the channel arithmetic.)
TEST_F(SourcequbPacket, RenumPastTheChannelFieldIsRefused) {
  make_input(65536, "SI");
  auto refused = [](const std::string& value, const char* channels) {
    return "Bad command line: switch /RENUM=" + value + " numbers the run's " + channels +
           " past 32767, the most a packet record's CHAN field holds";
  };
  struct Case {
    std::vector<std::string> sw;
    const char* device;
    std::string error;
    int first_chan; // the first record's CHAN when taken
  } cases[] = {
      {{"/RENUM=32767"}, "QUBA", "", 32767},
      {{"/RENUM=32768"}, "QUBA", refused("32768", "1 channel"), 0},
      {{"/RENUM=65536"}, "QUBA", refused("65536", "1 channel"), 0},
      {{"/RENUM=2147483647"}, "QUBA", refused("2147483647", "1 channel"), 0},
      {{"/RENUM=99999999999999999999"}, "QUBA", refused("99999999999999999999", "1 channel"), 0},
      {{"/RENUM=1e300"}, "QUBA", refused("1e300", "1 channel"), 0},
      // Four channels: 32764 to 32767 fit, 32765 on does not.
      {{"/RENUM=32764", "/MULTI=4"}, "QUBI", "", 32764},
      {{"/RENUM=32765", "/MULTI=4"}, "QUBI", refused("32765", "4 channels"), 0},
  };
  for (const bool named : {true, false}) {
    for (const auto& k : cases) {
      fs::remove(dir / "out.tmp");
      fs::remove(rec());
      std::vector<std::string> sw{"/TL=1024", named ? "/PACKET=" + rec() : "/PACKET"};
      sw.insert(sw.end(), k.sw.begin(), k.sw.end());
      const std::string what = k.sw[0] + (named ? " named" : " interleaved");
      std::string said;
      EXPECT_EQ(run_quiet(sw, &said, k.device), k.error) << what << "\n" << said.substr(0, 2000);
      if (!k.error.empty()) {
        EXPECT_FALSE(fs::exists(dir / "out.tmp")) << what;
        EXPECT_FALSE(fs::exists(rec())) << what;
        continue;
      }
      if (named) {
        sqtest::RecordFile r;
        ASSERT_TRUE(r.load(rec())) << what;
        EXPECT_EQ(r.get<int16_t>(0, "CHAN"), k.first_chan) << what;
        EXPECT_EQ(r.get<int16_t>(r.records() - 1, "CHAN"), 32767) << what;
      }
    }
  }
  // Without PACKET too.
  EXPECT_EQ(run_quiet({"/TL=1024", "/RENUM=2147483647"}), refused("2147483647", "1 channel"));
  EXPECT_FALSE(fs::exists(dir / "out.tmp"));
}

// A series-5 card with a LENVIK processor module in site 1, loaded at the
// fixture's reset, whose FPGA holds two tuner cores of eight channels
// (windows 0x40000000 and 0x80000000): QUBB names sub-port 1 of its tuner
// bank, four channels a core.
class SourcequbBankPacket : public SourcequbPacket {
protected:
  static constexpr int kLenvik = 6;
  static constexpr uint32_t kIdcode = 0x4250093;
  SourcequbBankPacket()
      : SourcequbPacket(boottest::with_pms(qor::sim::CardDesc::of_type(5), kLenvik, kIdcode, 1, nullptr),
                        "IOM=TEST,MPM=1,PM1=LENVIK") {}
  void SetUp() override {
    b.root.write(b.root.dat("qorlenvik_hh.prm"), fwtest::prm(boottest::pm_image(40, 0x51)));
    b.root.write(b.root.dat("qorlenvik.prm"), fwtest::prm(boottest::code_bytes(boottest::soft_code(30, 0x17))));
    SourcequbPacket::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(c.handle->pmtype[0], kLenvik);
    const uint32_t chain = qor::sim::pm_chain_code(kLenvik, 0);
    qor::sim::TunerCoreDesc core;
    core.clock_mhz = 200;
    core.o = 1;
    core.mdw = 12;
    for (const uint32_t w : {0x40000000u, 0x80000000u})
      qor::sim::fit_tuner_core(b.sim_boot->bus->space(chain), w, core);
    {
      Capture quiet;
      set_tcfg(c.handle.get(), 2, 1, 0x40000000);
    }
    cores = qor::sim::fit_pm_tuner_cores(*b.sim_boot->bus, chain, {0x40000000, 0x80000000}, 8);
    std::ofstream(dir / "cfg" / "qorhw.tbl", std::ios::app)
        << "QUBB DEVNO=0,IOM=TEST,MPM=1,PM1=LENVIK,PMI=1,NBANK=4,FTTM=1,PORT=PM1TBANK1\n";
  }
  std::shared_ptr<qor::sim::TunerCores> cores;
};

// A bank port of four channels (NCHN 4): the four blocks of every
// transfer carry their bank channel's number in the named record file,
// counting from RENUM (10: 10-13), or from 1 when RENUM is not given (a
// bank port never takes the one port index for all four).
TEST_F(SourcequbBankPacket, ChannelNumbersOfABankPort) {
  make_input(65536, "SI");
  struct Case {
    std::vector<std::string> sw;
    int chan[4];
  } cases[] = {{{"/RENUM=10"}, {10, 11, 12, 13}}, {{}, {1, 2, 3, 4}}, {{"/RENUM=0"}, {1, 2, 3, 4}}};
  for (const auto& k : cases) {
    std::vector<std::string> sw{"/TL=1024", "/NCHN=4", "/PACKET=" + rec()};
    sw.insert(sw.end(), k.sw.begin(), k.sw.end());
    const std::string what = k.sw.empty() ? "no RENUM" : k.sw[0];
    std::string said;
    ASSERT_EQ(run_quiet(sw, &said, "QUBB"), "") << what << "\n" << said;
    sqtest::RecordFile r;
    ASSERT_TRUE(r.load(rec())) << what;
    // 16384-element shares of four channels: 16 transfers of four blocks.
    ASSERT_EQ(r.records(), 64u) << what;
    for (size_t t : {size_t(0), size_t(1), size_t(15)}) {
      for (size_t i = 0; i < 4; ++i) {
        const size_t n = t * 4 + i;
        EXPECT_EQ(r.get<int16_t>(n, "CHAN"), k.chan[i]) << what << " transfer " << t << " channel " << i + 1;
        EXPECT_EQ(r.get<int32_t>(n, "CNT "), int32_t(t)) << what << " transfer " << t << " channel " << i + 1;
        EXPECT_EQ(r.get<int32_t>(n, "ELEM"), 1024) << what << " transfer " << t << " channel " << i + 1;
        // The bank's channels lie one after the other in a transfer's part
        // of the ring: 4 x 2048 bytes a transfer, 2048 a channel.
        EXPECT_EQ(r.get<int32_t>(n, "RBDO"), int32_t(t * 8192 + i * 2048)) << what << " transfer " << t;
        EXPECT_EQ(r.get<int32_t>(n, "RBDS"), 2048) << what << " transfer " << t;
        EXPECT_EQ(r.get<int32_t>(n, "RBSZ"), 131072) << what << " transfer " << t;
      }
    }
    // The output holds the data alone.
    EXPECT_EQ(output().size(), 131072u) << what;
  }
}

} // namespace
