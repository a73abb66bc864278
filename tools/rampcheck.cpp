// rampcheck: the data files of the main job.
//
//   rampcheck ring FILE MIB [STEP]   makes the DMA input file: MIB MiB of
//                                    2-byte integers at STEP seconds (1e-8)
//   rampcheck check FILE [SECONDS]   reads a data file through its header,
//                                    checks that its 32-bit word n holds n
//                                    (the card's test ramp), counts the jumps of
//                                    the ramp (lost data) and prints the
//                                    throughput over SECONDS
//
// Exit status 0 when done and every sample matched, 1 otherwise, 2 for a bad
// command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qorfw.h"

namespace {

int usage() {
  std::printf("usage: rampcheck ring FILE MIB [STEP] | rampcheck check FILE [SECONDS]\n");
  return 2;
}

bool number(const char* text, double& v) {
  char* end = nullptr;
  v = std::strtod(text, &end);
  return end != text && *end == '\0';
}

int make_ring(const char* name, double mib, double step) {
  if (!(mib > 0 && mib <= 4096) || !(step > 0)) return usage();
  CPHEADER out;
  if (m_init(&out, name, "1000", "SI") != 1) return 1;
  out.x_step = step;
  if (m_open(&out, 0xA00) != 1) return 1;
  const int chunk = 1 << 20; // elements per write
  std::vector<int16_t> zero(size_t(chunk), 0);
  int64_t left = int64_t(mib * 1048576.0 / 2);
  while (left > 0) {
    const int n = left < chunk ? int(left) : chunk;
    if (m_filad(&out, zero.data(), n) != n) return 1;
    left -= n;
  }
  return m_close(&out) == 1 ? 0 : 1;
}

int check(const char* name, double seconds) {
  CPHEADER in;
  if (m_init(&in, name, "", "") != 1 || m_open(&in, 0x2100) != 1) {
    std::printf("rampcheck: cannot read %s\n", name);
    return 1;
  }
  const auto* data = static_cast<const uint8_t*>(in.data_buffer);
  const double bytes = in.element_count * in.element_bytes;
  if (data == nullptr || !(bytes >= 4) || in.data_start + bytes > in.data_end + 1) {
    std::printf("rampcheck: %s holds no data\n", name);
    return 1;
  }
  const uint64_t words = uint64_t(bytes) / 4;
  const uint8_t* at = data + uint64_t(in.data_start);
  uint64_t bad = 0, first_bad = 0, jumps = 0;
  uint32_t first_found = 0, last = 0;
  for (uint64_t n = 0; n < words; ++n) {
    uint32_t w;
    std::memcpy(&w, at + n * 4, 4);
    // A jump: the word does not follow the one before it (data lost or
    // out of order there).
    if (n > 0 && w != last + 1) ++jumps;
    last = w;
    if (w != uint32_t(n)) {
      if (bad == 0) {
        first_bad = n;
        first_found = w;
      }
      ++bad;
    }
  }
  std::printf("rampcheck: %s: %.0f elements (%llu bytes, format %.2s)", name, in.element_count,
              static_cast<unsigned long long>(words * 4), in.format);
  if (bad == 0) std::printf(", every sample matches the test ramp");
  else
    std::printf(", %llu words differ from the test ramp, the first at word %llu (holding %lu)",
                static_cast<unsigned long long>(bad), static_cast<unsigned long long>(first_bad),
                static_cast<unsigned long>(first_found));
  if (bad != 0) std::printf(", the ramp jumps %llu times", static_cast<unsigned long long>(jumps));
  if (seconds > 0) std::printf("; %.1f MB/s over %.3f s", double(words * 4) / seconds / 1e6, seconds);
  std::printf("\n");
  return bad == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  double a = 0, b = 0;
  if (std::strcmp(argv[1], "ring") == 0 && (argc == 4 || argc == 5)) {
    if (!number(argv[3], a)) return usage();
    b = 1e-8;
    if (argc == 5 && !number(argv[4], b)) return usage();
    return make_ring(argv[2], a, b);
  }
  if (std::strcmp(argv[1], "check") == 0 && (argc == 3 || argc == 4)) {
    if (argc == 4 && !number(argv[3], a)) return usage();
    return check(argv[2], a);
  }
  return usage();
}
