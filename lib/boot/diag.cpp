// Two diagnostics outside the numbered self-tests: the KEB capture front
// end's trace unloaded into a data file, and the dump of the card's PCI
// configuration header with its power-management and PCIe capability words.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "boot/boot.h"
#include "device/datafile.h"
#include "device/handle.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/iocclk.h"
#include "hw/pm_hw.h"
#include "pm/pm.h"
#include "qub.h"

namespace hw = qor::hw;

namespace {

const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }

// Card command 7 on both module sites: 1 starts the capture, 0 stops it.
constexpr int32_t kBothSites = 3;
// The trace file's element format: scalar 32-bit integers.
constexpr char kTraceFormat[2] = {'S', 'L'};

// The trace file: its header, then the expanded trace, one 32-bit word a
// position. Writes are checked; a failure is reported once.
class TraceFile {
public:
  explicit TraceFile(const std::string& name) : name_(name), fp_(std::fopen(name.c_str(), "wb")) {}
  ~TraceFile() {
    if (fp_) std::fclose(fp_);
  }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  std::FILE* stream() const { return fp_; }
  bool write_header(double data_bytes) {
    const qor::device::fw::dataFileHeader h = qor::device::fw::new_header(data_bytes, kTraceFormat);
    return put(&h, sizeof h);
  }
  bool write_word(int32_t w) { return put(&w, sizeof w); }
  bool rewind() { return ok_ && std::fseek(fp_, 0, SEEK_SET) == 0; }
  // Closes the file; false when any write or the close failed.
  bool close() {
    const bool closed = std::fclose(fp_) == 0;
    fp_ = nullptr;
    return ok_ && closed;
  }

private:
  bool put(const void* data, size_t bytes) {
    if (ok_ && std::fwrite(data, bytes, 1, fp_) != 1) ok_ = false;
    return ok_;
  }
  std::string name_;
  std::FILE* fp_;
  bool ok_ = true;
};

// Unloads the trace memory into the file: a negative word is an entry and
// takes one position; a count takes at most kUkebTraceMaxRepeat positions of
// the entry before it (0 before the first). The positions written, or -1.
int64_t unload_trace(QUBSTRUCT* p, TraceFile& f) {
  int32_t entry = 0;
  int64_t positions = 0;
  for (int32_t a = hw::kUkebTraceFirst; a < hw::kUkebTraceEnd; a += 4) {
    int32_t w = 0;
    qub_msg(p, 0, hw::kMsgReadFixed, a, &w, 0, 4, -1);
    int64_t n = 1;
    if (w < 0) entry = w;
    else n = std::min<int64_t>(w, hw::kUkebTraceMaxRepeat);
    for (int64_t i = 0; i < n; ++i)
      if (!f.write_word(entry)) return -1;
    positions += n;
  }
  return positions;
}

// One capability word line of the PCIe part, with its payload-size suffix.
void pcie_line(int i, uint32_t w) {
  char suffix[48] = "";
  if (i == 1) std::snprintf(suffix, sizeof suffix, "(cMPL=%d)", 128 << (w & 7));
  if (i == 2) std::snprintf(suffix, sizeof suffix, "(rMPL=%d wMPL=%d)", 128 << (w >> 12 & 7), 128 << (w >> 5 & 7));
  std::printf("PCIe  Capability (%d) = %08x %s\n", i, unsigned(w), suffix);
}

// Configuration-space words at and above the header's end are read through
// the driver's configuration read: the register window there holds the
// FIFO and the bridge registers, which a read would disturb.
uint32_t cfg_word(QUBSTRUCT* p, int off) {
  if (off + 4 <= hw::kPciHeaderBytes) return uint32_t(qub_nv_read_l(p, off));
  return uint32_t(qub_rcfg(p, off));
}

} // namespace

extern "C" {

int qub_test_ukeb(QUBSTRUCT* p) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  qub_setup_ukeb(p);
  const int t = findintflagdef("PAUSE", cfg(p), 3);
  std::printf("Starting UKEB test len=%d flags=%s\n", t, cfg(p));
  std::fflush(stdout);
  qub_acmd(p, hw::kCmdSideStart, kBothSites, 1, 0);
  udelay(int64_t(std::max(t, 0)) * 1000000);
  qub_acmd(p, hw::kCmdSideStart, kBothSites, 0, 0);

  char name[QUB_FLAGVAL];
  if (findstrflagn("TFN", cfg(p), name, sizeof name, -1) > 0) {
    TraceFile f(name);
    if (!f.stream()) {
      std::printf("Err: cannot create UKEB test trace fn=%s\n", name);
      std::fflush(stdout);
      return -1;
    }
    std::printf("Unloading UKEB test trace to fn=%s fp=%p\n", name, static_cast<void*>(f.stream()));
    std::fflush(stdout);
    f.write_header(double(hw::kUkebTraceWords) * 4);
    const int64_t positions = unload_trace(p, f);
    const bool ok = positions >= 0 && f.rewind() && f.write_header(double(positions) * 4) && f.close();
    if (!ok) {
      std::printf("Err: writing UKEB test trace fn=%s\n", name);
      std::fflush(stdout);
      return -1;
    }
  }
  std::printf("Ending UKEB test\n");
  std::fflush(stdout);
  return 0;
}

int qub_nvram(QUBSTRUCT* p, const char* data, int length) {
  (void)data;
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (length > 0) {
    qub_nvm_stat(p, -1, length);
    return 0;
  }
  auto b = [p](int off) { return unsigned(qub_nv_read_b(p, off)); };
  auto w = [p](int off) { return unsigned(qub_nv_read_w(p, off)); };
  auto l = [p](int off) { return unsigned(cfg_word(p, off)); };
  std::printf("PCI Config Space\n");
  std::printf("CardType = %s\n", getCardName(int(b(8) >> 4)));
  std::printf("Vendor ID = %04x\n", w(0));
  std::printf("Device ID = %04x\n", w(2));
  std::printf("Command = %04x\n", w(4));
  std::printf("Status  = %04x\n", w(6));
  std::printf("Revision ID = %02x\n", b(8));
  std::printf("Class Code = %06x\n", l(8) >> 8);
  std::printf("Latency Timer = %02x\n", b(13));
  std::printf("Header Type = %02x\n", b(14));
  std::printf("Self Test = %02x\n", b(15));
  for (int i = 0; i < 6; ++i) std::printf("BaseAddr-%d = %08x\n", i, l(16 + 4 * i));
  const unsigned ptr = b(hw::kPciCapPointer);
  std::printf("ConfigPtr  = %02x\n", ptr);
  std::printf("Interrupt Line = %02x\n", b(60));
  std::printf("Interrupt Pin = %02x\n", b(61));
  std::printf("Min-Grant = %02x\n", b(62));
  std::printf("Max-Latency = %02x\n", b(63));
  const int type = p->type;
  if (type == 5) {
    std::printf("PCI-X Cmd    = %08x\n", l(76));
    std::printf("PCI-X Status = %08x\n", l(80));
  }
  if (type == 8) qub_cap(p, 0);
  if (type >= 6 && type <= 8) {
    for (int i = 0; i < 11; ++i) {
      const uint32_t v = cfg_word(p, int(ptr) + 4 * i);
      if (i < 2) std::printf("PM    Capability (%d) = %08x\n", i, unsigned(v));
      else pcie_line(i - 2, v);
    }
  }
  std::fflush(stdout);
  return 0;
}

} // extern "C"
