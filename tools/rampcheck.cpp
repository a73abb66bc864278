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
// command line. A ring file that cannot be finished (a full disk) is
// removed, and that is said: a ring of the full size with its end missing
// would pass for a whole one.
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "qorfw.h"

namespace {

// The run's times check takes (besides 0, which prints no throughput).
constexpr double kLeastSeconds = 0.001, kMostSeconds = 1e9;

int usage() {
  std::printf("usage: rampcheck ring FILE MIB [STEP] | rampcheck check FILE [SECONDS]\n");
  return 2;
}

bool number(const char* text, double& v) {
  char* end = nullptr;
  v = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// The regular file a name stands for (a link's target), if any.
bool regular_file(const char* name, struct stat& st) { return ::stat(name, &st) == 0 && S_ISREG(st.st_mode); }

// Removes the ring file that could not be finished: the regular file the
// name still stands for (for a link, the file it names; the link stays),
// when it is the one this run made or emptied (`ring`). Status 1.
int remove_unfinished(const char* name, const struct stat& ring) {
  struct stat now {};
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(name, ec);
  if (!ec && regular_file(name, now) && now.st_dev == ring.st_dev && now.st_ino == ring.st_ino &&
      std::filesystem::remove(file, ec)) {
    // A link stays: the message names the file removed, the one it names.
    if (std::filesystem::is_symlink(name, ec))
      std::printf("rampcheck: %s could not be finished and the file it names, %s, was removed\n", name,
                  file.c_str());
    else
      std::printf("rampcheck: %s could not be finished and was removed\n", name);
  } else
    std::printf("rampcheck: %s could not be finished\n", name);
  return 1;
}

int make_ring(const char* name, const char* mib_text, double mib, const char* step_text, double step) {
  if (!(mib > 0 && mib <= 4096)) return usage();
  // Refused before the file is made: a ring of no element, and a period
  // that no data file's reader (sourcequb among them) takes.
  if (int64_t(mib * 1048576.0 / 2) < 1) {
    std::printf("rampcheck: a ring of %s MiB holds no element: a ring holds at least one 2-byte element\n",
                mib_text);
    return usage();
  }
  if (!(step > 0) || !std::isfinite(step)) {
    std::printf("rampcheck: STEP %s is not a sample period: a finite number of seconds above 0\n", step_text);
    return usage();
  }
  CPHEADER out;
  if (m_init(&out, name, "1000", "SI") != 1) return 1;
  out.x_step = step;
  struct stat before {}, ring {};
  const bool was_there = ::stat(name, &before) == 0;
  if (m_open(&out, 0xA00) != 1) {
    // The open made the file, or emptied the one that was there, and then
    // failed on its header: that file is this run's own. A file the open
    // refused without touching it (its size the same) stays.
    if (regular_file(name, ring) &&
        (!was_there || (ring.st_dev == before.st_dev && ring.st_ino == before.st_ino && ring.st_size != before.st_size)))
      return remove_unfinished(name, ring);
    return 1;
  }
  if (!regular_file(name, ring)) ring = {};
  const int chunk = 1 << 20; // elements per write
  std::vector<int16_t> zero(size_t(chunk), 0);
  int64_t left = int64_t(mib * 1048576.0 / 2);
  while (left > 0) {
    const int n = left < chunk ? int(left) : chunk;
    if (m_filad(&out, zero.data(), n) != n) {
      m_close(&out);
      return remove_unfinished(name, ring);
    }
    left -= n;
  }
  return m_close(&out) == 1 ? 0 : remove_unfinished(name, ring);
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
  // Past a file-size limit a write fails, as on a full disk, instead of
  // the signal ending the program with its file unfinished.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 3) return usage();
  double a = 0, b = 0;
  if (std::strcmp(argv[1], "ring") == 0 && (argc == 4 || argc == 5)) {
    if (!number(argv[3], a)) return usage();
    b = 1e-8;
    if (argc == 5 && !number(argv[4], b)) return usage();
    return make_ring(argv[2], argv[3], a, argc == 5 ? argv[4] : "1e-8", b);
  }
  if (std::strcmp(argv[1], "check") == 0 && (argc == 3 || argc == 4)) {
    if (argc == 4 && !number(argv[3], a)) return usage();
    // The run's time, printed to the millisecond: a throughput over a
    // negative, infinite or no time would be no throughput, one below a
    // millisecond prints no time (0.000 s) and a throughput of hundreds of
    // digits, one past 1e9 s (some 32 years) a time of as many.
    if (!(a == 0 || (a >= kLeastSeconds && a <= kMostSeconds))) {
      std::printf("rampcheck: SECONDS %s is not a run's time: 0 (no throughput) or a number of seconds from 0.001 to "
                  "1e9\n",
                  argv[3]);
      return usage();
    }
    return check(argv[2], a);
  }
  return usage();
}
