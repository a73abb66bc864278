// qubdemo: an example of the library's own streaming calls, without the
// framework. Opens card 0 (qub_open), maps a host ring (qub_mapmem), binds
// its test-ramp port to DMA channel 1 (qub_ioport, qub_dmasetup), resets and
// starts the channel (qub_dmafunc), reads the ring (qub_dmaxfer) checking
// every sample, then stops, unmaps and closes. It exits 0 when it read all
// it was asked and every sample matched.
//
//   qubdemo [MiB to read, default 64] [configuration string]
//
// Without cards, run it on the simulated platform: QORSIM=0:QUB5 qubdemo 4.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qub.h"

namespace {

constexpr int kDmac = 1;
constexpr int kPiece = 0x10000;      // bytes per read from the ring
constexpr uint64_t kRing = 0x100000; // host ring bytes

// The MiB to read: the whole argument a whole number from 1 to 1048576.
bool mib_argument(const char* text, long& mib) {
  char* end = nullptr;
  errno = 0;
  mib = std::strtol(text, &end, 0);
  return end != text && *end == '\0' && errno == 0 && mib >= 1 && mib <= 1 << 20;
}

int fail(QUBSTRUCT* p, const char* what) {
  std::printf("qubdemo: %s failed\n", what);
  if (p->magic == QUB_MAGIC) qub_close(p);
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  long mib = 64;
  const char* config = argc > 2 ? argv[2] : "DEVNO=0,IOM=TEST,TIMEOUT=5";
  if (argc > 1 && !mib_argument(argv[1], mib)) {
    std::printf("usage: qubdemo [MiB to read, 1..1048576] [configuration string]\n");
    return 2;
  }

  QUBSTRUCT card;
  std::memset(&card, 0, sizeof card);
  if (qub_open(&card, config, nullptr, 0) != 1) return fail(&card, "qub_open");
  std::printf("qubdemo: opened %s (type %d rev %d), bus %d x %d\n", getCardName(card.type), card.type, card.revision,
              card.buswidth, card.busclock);

  MAPSTRUCT map{};
  map.bytes = kRing;
  if (qub_mapmem(&card, &map, 0, 1) != 1) return fail(&card, "qub_mapmem");
  if (qub_ioport(&card, 0, 1, -1, -1, 16, 1000000, 0.0, 1, 0, 0) != kDmac) return fail(&card, "qub_ioport");
  if (qub_dmasetup(&card, kDmac, -1, &map, -1, 0) < 1) return fail(&card, "qub_dmasetup");
  if (qub_dmafunc(&card, kDmac, -8) != 0) return fail(&card, "reset");
  if (qub_dmafunc(&card, kDmac, -2) != 0) return fail(&card, "start");

  std::vector<uint32_t> buf(kPiece / 4);
  uint32_t expect = 0;
  uint64_t bad = 0, bytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t want = uint64_t(mib) << 20;
  while (bytes < want) {
    int n = qub_dmaxfer(&card, kDmac, buf.data(), kPiece, 0);
    if (n != kPiece) {
      std::printf("qubdemo: qub_dmaxfer returned %d after %llu bytes\n", n, (unsigned long long)bytes);
      break;
    }
    for (uint32_t v : buf) bad += v != expect++;
    bytes += uint64_t(n);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const int cycles = qub_dmafunc(&card, kDmac, -5);
  qub_dmafunc(&card, kDmac, 0);
  qub_mapmem(&card, &map, 0, -1);
  qub_close(&card);

  std::printf("qubdemo: read %llu bytes (%d ring passes) in %.3f s host time, %.1f MB/s; %llu bad samples\n",
              (unsigned long long)bytes, cycles, secs, secs > 0 ? double(bytes) / secs / 1e6 : 0.0,
              (unsigned long long)bad);
  return bytes == want && bad == 0 ? 0 : 1;
}
