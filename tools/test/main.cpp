// test: the operator's program for one card. It opens the card, runs one
// named test or action, prints its status and exits (0, or 1 when the test
// failed or the card did not open; 2 for a bad command line).
//
//   test <devtype> <devno> <test> [flags | file]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "../own_root.h"
#include "amp.h"
#include "qub.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Port types of qub_ioport, and the channel functions of qub_dmafunc.
constexpr int kPortModule = 3;
constexpr int kPortTuner = 4;
// The FLASH key's value that reboots the FPGA from its flash image.
constexpr int32_t kFlashReboot = int32_t(0xF1A5B007u);
// The one-shot tests pair kStartOne with kWait; multi_tuner runs its channels with kContinuous
// instead and ends them with kStop and then kCancel. These numbers are separate from the
// acquisition kinds of acq_kind, where -9 and -8 mean something else.
constexpr int kStartOne = 1, kStop = 0, kContinuous = -2, kWait = -3, kReset = -8, kCancel = -9;

// The stream is the caller's choice: standard output when help was asked for, standard error when
// the command line was refused.
void usage(FILE* to) {
  std::fprintf(to, "Syntax:  test <devtype> <devno> <test> \n");
  std::fprintf(to, "  <devtype> = QUB|NIC|UIC|RAM or DETECT  (this is NOT a Vurek alias)\n");
  std::fprintf(to, "  <devno>   = 0|1|2 ... (zero based index of each card in system)\n");
  std::fprintf(to,
               "  <test>    = sniff|all|health|dmac|ply|map|acq|tacq|mtacq|dlbt|wix|nvr|reset|checkflash|"
               "loadflash|setflash|#\n");
  std::fprintf(to, "  <flags>   = VERBOSE|IOM=xxx|PM=xxx|...\n");
}

// Changes only a to z, whatever the locale. It is applied to the device type and the flags, never
// to a file name, whose case matters.
std::string upper(const char* s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A whole decimal number, optionally signed, that fits an int.
bool number(const char* s, int& out) {
  if (s == nullptr || *s == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  // Each test stops a different input: "12x" leaves end at the x, a value past long sets errno,
  // and 3000000000 fits a 64-bit long but not an int. strtol skips leading blanks, so the first
  // character is checked too and " 5" is refused. On failure out keeps its old value.
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX ||
      !(s[0] == '-' || s[0] == '+' || (s[0] >= '0' && s[0] <= '9')))
    return false;
  out = int(v);
  return true;
}

// The acquisition kind of a word, 0 when it is none.
int acq_kind(const std::string& w) {
  // The values are the keys of the table in acquisition. They are all negative, which leaves 0
  // free to mean that the word is no acquisition test.
  if (w == "tacq") return -12;
  if (w == "xacq") return -11;
  if (w == "ply") return -10;
  if (w == "acq") return -9;
  if (w == "wix") return -7;
  return 0;
}

// Whether the program knows the test word (checked before the card opens).
bool known_word(const std::string& w) {
  int n = 0;
  if (number(w.c_str(), n)) return true;
  // This list and the chain of branches in main must agree: a word added only here would pass the
  // check, match no branch and end with status 0, as if it had succeeded.
  static const char* const words[] = {"all",       "mtacq",     "dlbt",     "health",   "map",        "reset",
                                      "nvr",       "sniff",     "dmac",     "status",   "loadvirtex", "checkflash",
                                      "loadflash", "initflash", "setflash", "pcigen=1", "pcigen=2"};
  for (const char* k : words)
    if (w == k) return true;
  if (acq_kind(w) != 0) return true;
  if (starts(w, "niop=")) return number(w.c_str() + 5, n);
  // The offset 5 skips "nvme=". A negative number is refused here, though not for niop=, because
  // main uses the value as its status and as a set of bits.
  if (starts(w, "nvme=")) return number(w.c_str() + 5, n) && n >= 0;
  return false;
}

// Prints the first 32 words in hexadecimal, eight to a row, so the buffer must hold at least 128
// bytes.
void dump_buffer(const int32_t* b) {
  std::printf("Data buffer { ");
  for (int i = 0; i < 32; ++i) {
    if (i % 8 == 0) std::printf("\n");
    std::printf("%08x ", uint32_t(b[i]));
  }
  std::printf("\n}\n");
}

// The acquisition test of one kind (-12 to -7).
int acquisition(QUBSTRUCT* p, int kind) {
  // One row per kind: the I/O code to load, then the port's arguments in the order qub_ioport
  // takes them, then the buffer's length in 32-bit words. dir is 1 for the rows that load "*_oo"
  // and -1 for the others.
  struct Kind {
    int kind;
    const char* code;
    int ptype, pindex, dir, bits, rate;
    double fcny;
    int dec, flags, words;
  };
  static const Kind kinds[] = {
      {-12, "*_iir", kPortTuner, 1, -1, 16, 20000000, 0.1, 32, 0, 0x20000},
      {-11, "*_ii", kPortModule, 1, -1, 16, 10000000, 0, 1, 0, 0x100000},
      {-10, "*_oo", kPortModule, 3, 1, -16, 10000000, 0, 1, 0, 0x40000},
      {-9, "*_iir", kPortModule, 3, -1, -16, 10000000, 0, 1, 0, 0x100000},
      {-8, "*_8e1t", kPortModule, 1, -1, 1, 16000000, 0, 1, 0x20000, 0x40000},
      {-7, "*_iirv", kPortModule, 3, -1, -16, 20000000, 0, 1, 0, 0xC0000},
  };
  const Kind* k = nullptr;
  for (const Kind& c : kinds)
    if (c.kind == kind) k = &c;
  if (k == nullptr) return -1;
  // The card is reset and given its I/O code before the port is requested; the DMA setup comes
  // last because it needs both the channel and the mapped buffer.
  qub_reset(p, 0);
  qub_loadfile(p, k->code, LOAD_IOC);
  const int chan = qub_ioport(p, k->ptype, k->pindex, -1, k->dir, k->bits, k->rate, k->fcny, k->dec, 0, k->flags);
  if (chan <= 0) {
    std::fprintf(stderr, "Could not setup IO port\n");
    return -1;
  }
  MAPSTRUCT map{};
  // The table counts words and the mapping is sized from bytes: kind -12 has 0x20000 words, which
  // makes 0x80000 bytes.
  const uint64_t bytes = uint64_t(k->words) * 4u;
  if (qub_mapmem(p, &map, int32_t(long2phys(bytes)), 1) < 0 || map.vaddr == nullptr) {
    std::fprintf(stderr, "Could not mapmem\n");
    return -1;
  }
  qub_dmasetup(p, chan, k->dir, &map, -1, 0);
  auto* buf = static_cast<int32_t*>(map.vaddr);
  // The ramp is what an output kind has to send. For an input kind it is a marker: a dump that
  // still reads 0, 1, 2 and so on shows words the transfer did not change. It is written once, so
  // later rounds start from what the earlier one left.
  for (int i = 0; i < k->words; ++i) buf[i] = i;
  // Each round is a complete one-shot transfer. The dump comes after the wait and the stop, so it
  // does not print a buffer that is still being filled.
  for (int round = 0; round < 3; ++round) {
    qub_dmafunc(p, chan, kStartOne);
    qub_dmafunc(p, chan, kWait);
    qub_dmafunc(p, chan, kStop);
    qub_dmafunc(p, chan, kReset);
    dump_buffer(buf);
  }
  qub_mapmem(p, &map, 0, -1);
  qub_reset(p, 0);
  // Any status that is not negative counts as success in main. The sample values are not compared
  // here; the operator reads them in the dumps.
  return 1;
}

// Sets up one port with a mapped, DMA-set-up buffer; the channel, or -1
// after the failure's message (what names the port in it).
int port_with_buffer(QUBSTRUCT* p, const std::string& what, int ptype, int pindex, int dir, int bits, int rate,
                     double fcny, int dec, int flags, int32_t bytes, MAPSTRUCT& map) {
  // A channel number is above 0, so zero is a failure as well as a negative result. Nothing has
  // been mapped at this point, and the caller's map is left as it was.
  const int chan = qub_ioport(p, ptype, pindex, -1, dir, bits, rate, fcny, dec, 0, flags);
  if (chan <= 0) {
    std::fprintf(stderr, "Could not setup IO port for %s\n", what.c_str());
    return -1;
  }
  if (qub_mapmem(p, &map, int32_t(long2phys(uint64_t(bytes))), 1) < 0 || map.vaddr == nullptr) {
    std::fprintf(stderr, "Could not mapmem for %s\n", what.c_str());
    return -1;
  }
  if (qub_dmasetup(p, chan, dir, &map, -1, 0) < 0) {
    std::fprintf(stderr, "Could not dmasetup for %s\n", what.c_str());
    // loop_back releases only its first buffer when its second call fails, so a buffer mapped here
    // has to be released here.
    qub_mapmem(p, &map, 0, -1);
    return -1;
  }
  return chan;
}

// The multi-tuner acquisition test.
int multi_tuner(QUBSTRUCT* p, const char* flags) {
  qub_reset(p, 0);
  const int resamp = findintflagdef("RESAMP", flags, 0);
  const int n = qub_getkeyl(p, 0, KEY_CHNS);
  qub_loadfile(p, "*_iir", LOAD_IOC);
  struct Tuner {
    int chan = 0;
    MAPSTRUCT map{};
  };
  // The vector gets its full size at once and never grows, so the addresses of the maps handed to
  // qub_mapmem stay valid. A count of zero or less gives an empty vector, and the loops below then
  // do nothing.
  std::vector<Tuner> t(size_t(n > 0 ? n : 0));
  auto unmap_all = [&] {
    for (Tuner& x : t)
      if (x.map.vaddr != nullptr) qub_mapmem(p, &x.map, 0, -1);
  };
  for (int i = 1; i <= n; ++i) {
    // Tuners count from 1, the vector from 0. Without RESAMP=1 tuner 1 gets no flag, tuner 2 gets
    // 0x100000 and each later one 0x40000000; with RESAMP=1 all of them get 0.
    const int fl = (i == 1 || resamp == 1) ? 0 : i == 2 ? 0x100000 : 0x40000000;
    Tuner& x = t[size_t(i - 1)];
    x.chan = port_with_buffer(p, "tuner " + std::to_string(i), kPortTuner, i, -1, -16, 40000000, 0.1, 64, fl, 0x40000,
                              x.map);
    // The tuners before this one already hold mapped buffers; those not reached yet have a null
    // address, which unmap_all skips.
    if (x.chan < 0) {
      unmap_all();
      return -1;
    }
  }
  if (resamp == 1) {
    std::printf("Setting resamplers in backward order\n");
    for (int i = n; i >= 1; --i) {
      const int c = t[size_t(i - 1)].chan;
      // The frequency 0.1 and decimation 64 repeat the values the port was set up with, so a
      // change to one place needs the same change in the other. The tuner's number is combined
      // into the load mode of both filter files.
      qub_setkeyd(p, c, KEY_FREQ, 0.1);
      qub_setkeyl(p, c, KEY_DEC, 64);
      qub_loadfile(p, "pfir_150", LOAD_FILTER | i);
      qub_setkeyd(p, c, KEY_RATIO, 1.1);
      qub_loadfile(p, "res_15x32_80", LOAD_FILTER | i);
    }
  }
  std::printf("Starting %d tuners in backward order\n", n);
  for (int i = n; i >= 1; --i) qub_dmafunc(p, t[size_t(i - 1)].chan, kContinuous);
  std::printf("Started %d tuners\n", n);
  for (int loop = 0; loop < 5; ++loop) {
    udelay(1000000);
    std::printf("Channel check loop=%d\n", loop);
    for (int i = 1; i <= n; ++i) {
      const Tuner& x = t[size_t(i - 1)];
      int32_t index = 0, status = 0;
      const int stat = qub_dmastat(p, x.chan, &index, &status);
      const int cycle = qub_dmafunc(p, x.chan, -5);
      // The amplitude covers only the first 32 words, read while the channel is still running, so
      // it is a snapshot and not a peak over the buffer. A word of 0x00040003 has I=3 and Q=4 and
      // counts as 5.
      std::printf("Chan %d at stat=%d cycle=%d index=%d amp=%d\n", x.chan, stat, cycle, index,
                  maxamp(static_cast<const int32_t*>(x.map.vaddr), 32));
    }
  }
  std::printf("Stopping %d tuners\n", n);
  // Every channel is told to stop before the first buffer is unmapped; each is then cancelled just
  // before its own buffer goes.
  for (const Tuner& x : t) qub_dmafunc(p, x.chan, kStop);
  std::printf("Unmapping %d tuners\n", n);
  for (Tuner& x : t) {
    qub_dmafunc(p, x.chan, kCancel);
    qub_mapmem(p, &x.map, 0, -1);
  }
  std::printf("Resetting card\n");
  qub_reset(p, 0);
  return 1;
}

// The module-output to tuner loop-back test.
int loop_back(QUBSTRUCT* p) {
  qub_reset(p, 0);
  qub_loadfile(p, "*_oo", LOAD_IOC);
  MAPSTRUCT out{}, in{};
  // The 0x300000 bytes are the 0xC0000 words that the ramp loop below writes; the two numbers must
  // change together.
  const int mod = port_with_buffer(p, "module 1", kPortModule, 1, 1, 16, 10000000, 0, 1, 0, 0x300000, out);
  if (mod < 0) return -1;
  const int tun = port_with_buffer(p, "tuner 1", kPortTuner, 1, -1, -16, 10000000, 0, 100, 0, 20480, in);
  if (tun < 0) {
    qub_mapmem(p, &out, 0, -1);
    return -1;
  }
  auto* words = static_cast<int32_t*>(out.vaddr);
  for (int pass = 1; pass <= 3; ++pass) {
    for (int i = 0; i < 0xC0000; ++i) words[i] = i;
    qub_setkeyd(p, tun, KEY_FREQ, 2.468e-5);
    std::printf("Started pass #%d\n", pass);
    // The receiving tuner starts before the module sends, so that it is already running when the
    // first output arrives. The waits go the other way round: the sender finishes first.
    qub_dmafunc(p, tun, kStartOne);
    qub_dmafunc(p, mod, kStartOne);
    qub_dmafunc(p, mod, kWait);
    qub_dmafunc(p, tun, kWait);
    qub_dmafunc(p, mod, kCancel);
    qub_dmafunc(p, tun, kCancel);
    qub_dmafunc(p, mod, kReset);
    qub_dmafunc(p, tun, kReset);
    std::printf("Finished pass #%d\n", pass);
  }
  qub_mapmem(p, &out, 0, -1);
  qub_mapmem(p, &in, 0, -1);
  qub_reset(p, 0);
  return 1;
}

// The bus health test: the block rates of repeated input throughput tests
// against MINRATE and MAXRATE.
int health(QUBSTRUCT* p, const char* flags) {
  if (qub_reset(p, 0) < 0) {
    std::printf("Status=-1\n Reset Error\n");
    return -1;
  }
  // SIZE counts 32-bit words, not bytes: the default 0x100000 maps 4 MiB. The limit of 0x10000000
  // words is 1 GiB, which keeps the byte count within 32 signed bits.
  const int size = findintflagdef("SIZE", flags, 0x100000);
  const int block = findintflagdef("BLOCK", flags, p->isY5 ? 0x10000 : 4096);
  const int passes = findintflagdef("PASS", flags, 200);
  const double minrate = finddblflagdef("MINRATE", flags, 1500);
  const double maxrate = finddblflagdef("MAXRATE", flags, 1700);
  if (size <= 0 || size > 0x10000000 || block <= 0) {
    std::fprintf(stderr, "Illegal SIZE=%d or BLOCK=%d\n", size, block);
    return -2;
  }
  void* vaddr = nullptr;
  uint32_t phys = 0;
  const int32_t psize = int32_t(long2phys(uint64_t(size) * 4u));
  if (qub_map(p, &vaddr, &phys, psize, 1) < 0 || vaddr == nullptr) {
    std::printf("Status=-2\n Map Error\n");
    return -2;
  }
  double lo = 0, hi = 0;
  bool first = true;
  for (int i = 0; i < passes; ++i) {
    int count = 0, jump = 0, gap = 0;
    double rate = 0, brate = 0;
    // A pass that returns zero or less is left out of both extremes. If no pass succeeds, lo and
    // hi stay 0, which with the default limits gives status -3.
    if (qub_spec(p, vaddr, int32_t(phys), size, block, &count, &rate, &jump, &brate, &gap, 0) <= 0) continue;
    // Without the first flag the starting 0 would remain the lowest rate, since no real rate lies
    // below it.
    if (first || brate < lo) lo = brate;
    if (first || brate > hi) hi = brate;
    first = false;
  }
  qub_map(p, &vaddr, &phys, psize, -1);
  int status = 0;
  // With the default limits of 1500 and 1700, rates from 1400 to 1750 give -5, from 1600 to 1750
  // give -4 and from 1400 to 1600 give -3. The case of both limits must be tested first, or the
  // single ones would hide it.
  if (hi > maxrate && lo < minrate) status = -5;
  else if (hi > maxrate) status = -4;
  else if (lo < minrate) status = -3;
  const uint32_t dbg = uint32_t(qub_getkeyl(p, -2, KEY_PCINACK));
  std::printf("Status=%d MaxRate=%f MinRate=%f PciDbg=%08x\n", status, hi, lo, dbg);
  return status;
}

// The steady clock is unaffected by changes to the system time. The floor of one nanosecond keeps
// the callers from dividing by zero.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return s > 0 ? s : 1e-9;
}

// Memory and buffer copy speeds.
int memory_speed(QUBSTRUCT* p, const char* flags) {
  const int nloop = findintflagdef("NLOOP", flags, 1000);
  const int ntot = findintflagdef("NTOT", flags, 0x400000);
  const int nper = findintflagdef("NPER", flags, ntot);
  // NTOT and NPER are bytes here, unlike SIZE in health. Capping both at 0x40000000 keeps the
  // offset plus one step within an int: at most 0x3FFFFFFF + 0x40000000, which is exactly INT_MAX.
  if (nloop <= 0 || ntot <= 0 || ntot > 0x40000000 || nper <= 0 || nper > ntot) {
    std::fprintf(stderr, "Illegal NLOOP=%d NTOT=%d NPER=%d\n", nloop, ntot, nper);
    return -1;
  }
  MAPSTRUCT map{};
  if (qub_mapmem(p, &map, int32_t(long2phys(uint64_t(ntot))), 1) < 0 || map.vaddr == nullptr) {
    std::fprintf(stderr, "Could not mapmem\n");
    return -1;
  }
  std::printf("MAP paddr=%08lx bytes=%08lx vaddr=%p   ntot=%d nper=%d \n", (unsigned long)map.paddr,
              (unsigned long)map.bytes, map.vaddr, ntot, nper);
  auto* buf = static_cast<char*>(map.vaddr);
  // Filling both vectors writes to their memory before any timing starts, so the first copy is not
  // charged for bringing in fresh pages.
  std::vector<char> a(size_t(ntot), 1), b(size_t(ntot), 2);
  const double mb = double(ntot) * 1e-6;
  auto copy = [&](char* to, const char* from, int loops, const char* what) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int l = 0; l < loops; ++l)
      for (int at = 0; at < ntot; at += nper) {
        // The last piece may be short: 10 bytes with NPER=4 move as 4, 4 and 2.
        const int n = std::min(nper, ntot - at);
        std::memmove(to + at, from + at, size_t(n));
      }
    std::printf("%s move speed = %f MBy/s\n", what, mb * loops / seconds_since(t0));
  };
  copy(b.data(), a.data(), nloop, "Mem->Mem");
  copy(buf, a.data(), nloop, "Mem->Buf");
  copy(a.data(), buf, nloop, "Buf->Mem");
  {
    // Within the buffer: the second half of each piece onto its first half.
    const int loops = 2 * nloop;
    const auto t0 = std::chrono::steady_clock::now();
    for (int l = 0; l < loops; ++l)
      for (int at = 0; at < ntot; at += nper) {
        // For a piece of 4096 bytes, bytes 2048 to 4095 go to 0 to 2047, so the two ranges never
        // overlap. In a piece of odd length the last byte is not moved.
        const int n = std::min(nper, ntot - at) / 2;
        std::memmove(buf + at, buf + at + n, size_t(n));
      }
    std::printf("Buf->Buf move speed = %f MBy/s\n", mb * loops / seconds_since(t0));
  }
  struct stat st {};
  // The file speeds are measured only where this directory exists; elsewhere they are skipped and
  // the status is still 1.
  if (::stat("/mnt/ramdisk", &st) == 0 && S_ISDIR(st.st_mode)) {
    const char* name = "/mnt/ramdisk/testfile.dat";
    if (FILE* f = std::fopen(name, "wb")) {
      auto t0 = std::chrono::steady_clock::now();
      for (int l = 0; l < nloop; ++l) std::fwrite(buf, 1, size_t(ntot), f);
      // Closing comes before the clock is read, so the time includes flushing what stdio still
      // held.
      std::fclose(f);
      std::printf("Buf->File move speed = %f MBy/s\n", mb * nloop / seconds_since(t0));
      if (FILE* g = std::fopen(name, "rb")) {
        t0 = std::chrono::steady_clock::now();
        for (int l = 0; l < nloop; ++l)
          if (std::fread(buf, 1, size_t(ntot), g) != size_t(ntot)) break;
        std::fclose(g);
        std::printf("File->Buf move speed = %f MBy/s\n", mb * nloop / seconds_since(t0));
      }
    } else {
      std::printf("Err opening ramdisk file\n");
    }
  }
  qub_mapmem(p, &map, 0, -1);
  return 1;
}

} // namespace

// All arguments are checked before qub_open, so a mistyped command never touches the card. Once
// the card is open, each path out closes the handle.
int main(int argc, char** argv) {
  // The installation root, unless QORROOT names one: the folder above the
  // program's own (bin/test of the build tree's root or of an install).
  qub_tools::set_root_from_own_place();
  // Tested before the argument count, because a help option normally stands alone and would
  // otherwise be refused as too short.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc < 3) {
    usage(stderr);
    return kExitUsage;
  }
  const std::string devtype = upper(argv[1]);
  // DETECT leaves before the device number is examined, yet the count above still requires some
  // second argument, as in "test DETECT 0".
  if (devtype == "DETECT") {
    qub_detect(0);
    return 0;
  }
  if (devtype != "QUB" && devtype != "NIC" && devtype != "UIC" && devtype != "RAM") {
    std::fprintf(stderr, "Illegal devtype=%s Allowed=[QUB,NIC,UIC] \n", argv[1]);
    usage(stderr);
    return kExitUsage;
  }
  const char* devarg = argv[2];
  // Exactly one digit is accepted, so "10" and "-1" are refused and the subtraction below gives 0
  // to 9.
  if (!(devarg[0] >= '0' && devarg[0] <= '9' && devarg[1] == '\0')) {
    std::fprintf(stderr, "Illegal devno=%s Allowed=[0-9]\n", devarg);
    usage(stderr);
    return kExitUsage;
  }
  const int devno = devarg[0] - '0';
  // With no test named, "0" takes the numeric branch and runs qub_test with 0, the same call as
  // for "all".
  const std::string word = argc > 3 ? argv[3] : "0";
  if (!known_word(word)) {
    std::fprintf(stderr, "Unsupported test=%s\n", word.c_str());
    usage(stderr);
    return kExitUsage;
  }
  // These prefixes cover loadvirtex, loadflash and initflash, whose fourth argument is a file name
  // kept as typed. For the other words it is flags, put in upper case.
  const bool takes_file = starts(word, "load") || starts(word, "init");
  std::string file, flags = "NONE";
  if (argc > 4) {
    if (takes_file) file = argv[4];
    else flags = upper(argv[4]);
  }
  char config[1024];
  // For card 0 of type QUB without flags this gives "QORQUB,DEVNO=0,NONE,IOM=NONE,MUXCLK=I,".
  const int len = std::snprintf(config, sizeof config, "QOR%s,DEVNO=%d,%s,IOM=NONE,MUXCLK=I,", devtype.c_str(), devno,
                                flags.c_str());
  // snprintf returns the length the full text would have had, so a result of 1024 or more means it
  // was cut short, and a cut configuration is not used.
  if (len < 0 || size_t(len) >= sizeof config) {
    std::fprintf(stderr, "Flags of %zu characters are too long\n", flags.size());
    usage(stderr);
    return kExitUsage;
  }
  std::printf("Starting QOR test=%s on dev=%s with flags=%s\n", word.c_str(), config, file.c_str());
  // Flushed so that this line is out even if opening the card hangs, and ahead of any error
  // message when both streams go to one pipe.
  std::fflush(stdout);
  volatile int32_t brk = 0;
  QUBSTRUCT h{};
  QUBSTRUCT* p = &h;
  // A failed open keeps what it allocated until the handle is closed.
  if (qub_open(p, config, &brk, 0) < 0) {
    std::fprintf(stderr, "Error opening device - tests aborted\n");
    qub_close(p);
    return kExitFailed;
  }
  int status = 0, n = 0;
  if (number(word.c_str(), n)) {
    status = qub_test(p, n, 1);
  } else if (word == "all") {
    status = qub_test(p, 0, 1);
  } else if (const int kind = acq_kind(word); kind != 0) {
    status = acquisition(p, kind);
  } else if (word == "mtacq") {
    status = multi_tuner(p, flags.c_str());
  } else if (word == "dlbt") {
    status = loop_back(p);
  } else if (word == "health") {
    status = health(p, flags.c_str());
  } else if (word == "map") {
    status = memory_speed(p, flags.c_str());
  } else if (word == "reset") {
    status = qub_reset(p, 0);
  } else if (word == "nvr") {
    status = qub_nvram(p, "", -1);
  } else if (word == "sniff") {
    status = qub_sniff(p, 0);
  } else if (starts(word, "pcigen=")) {
    // known_word lets only "pcigen=1" and "pcigen=2" through, so the character at index 7 is the
    // whole value.
    status = qub_setkeyl(p, 0, KEY_PCIGEN, word[7] - '0');
  } else if (starts(word, "niop=")) {
    // The result needs no check: known_word has already parsed the same text.
    number(word.c_str() + 5, n);
    status = qub_setkeyl(p, 0, KEY_NIOP, n);
  } else if (starts(word, "nvme=")) {
    number(word.c_str() + 5, n);
    status = n;
    // A changed setting is followed by closing and reopening the card with the same configuration.
    // The handle is cleared in between so the second open starts from the same state as the first;
    // p still points to it.
    if (n != qub_getkeyl(p, 0, KEY_NVME)) {
      qub_setkeyl(p, 0, KEY_NVME, n);
      qub_close(p);
      h = QUBSTRUCT{};
      if (qub_open(p, config, &brk, 0) < 0) {
        std::fprintf(stderr, "Error opening device - tests aborted\n");
        qub_close(p);
        return kExitFailed;
      }
    }
    if (n > 0) {
      const int r = qub_reset(p, 0);
      int32_t w = 1;
      // The two low bits each select one call: 1 sends the value 1, 2 sends the value 2, 3 sends
      // both in that order, and 4 sends neither and only resets.
      if (n & 1) qub_ioctl(p, 16, devno, &w, 4);
      w = 2;
      if (n & 2) qub_ioctl(p, 16, devno, &w, 4);
      if (r < 0) status = r;
    }
  } else if (word == "dmac") {
    int chan = 0;
    // The channel falls back to 0 when the argument is missing or is not a number.
    if (argc > 4 && !number(argv[4], chan)) chan = 0;
    status = qub_dmadump(p, chan);
  } else if (word == "status") {
    qub_setkeyl(p, 0, KEY_VERBOSE, 1);
    status = qub_getkeyl(p, 0, KEY_STATUS);
  } else if (word == "loadvirtex") {
    qub_setkeyl(p, 0, KEY_VERBOSE, 1);
    status = qub_loadfile(p, file.c_str(), LOAD_VIRTEX);
  } else if (word == "checkflash") {
    qub_reset(p, 0);
    qub_setkeyl(p, 0, KEY_VERBOSE, 1);
    status = qub_getkeyl(p, 0, KEY_FLASH);
  } else if (word == "loadflash" || word == "initflash") {
    qub_reset(p, 0);
    // The file is found and read before the warning: without one nothing
    // is reprogrammed.
    uint32_t crc = 0;
    if (file.empty()) {
      std::printf("Err: %s needs a flash file\n", word.c_str());
      status = -1;
    } else if (qub_loadcheck(p, file.c_str(), LOAD_FLASH, &crc) != 1) {
      status = -1;
    } else {
      std::printf("Do NOT interrupt this process ... you are reprogramming the boot loader.\n");
      qub_setkeyl(p, 0, KEY_VERBOSE, 1);
      // initflash loads the same file twice, first as LOAD_VIRTEX and then as LOAD_FLASH;
      // loadflash does only the second. The status is that of the flash load.
      if (word == "initflash") qub_loadfile(p, file.c_str(), LOAD_VIRTEX);
      status = qub_loadfile(p, file.c_str(), LOAD_FLASH);
    }
  } else if (word == "setflash") {
    status = qub_setkeyl(p, 0, KEY_FLASH, kFlashReboot);
  }
  // Printed as unsigned hexadecimal, so a status of -3 appears as 0xfffffffd; the exit status is
  // then 1, while zero and positive results exit with 0.
  std::printf("Finished test status=0x%x\n", unsigned(status));
  qub_close(p);
  return status < 0 ? kExitFailed : 0;
}
