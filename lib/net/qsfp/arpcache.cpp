// The ARP cache of the QSFP ports: "qorarp.tmp" in the installation's data
// folder, a data file whose records are {double time of the entry (1950
// seconds), int32 milliseconds the answer took, int32 IPv4 address, uint64
// MAC}; the header's data size counts the record bytes. The library never
// makes the file: without it the cache is off (stores keep nothing, lookups
// find nothing). It is never opened through a link.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/qsfp/qsfp.h"
#include "qub_datafile.h"

namespace {

struct Record {
  double time;
  int32_t ms;
  int32_t ip;
  uint64_t mac;
};
static_assert(sizeof(Record) == 24, "cache records are 24 bytes");

constexpr int kHeader = 512;

std::string cache_path() {
  char dir[512];
  if (getpathn(dir, sizeof dir, "dat") <= 0) return {};
  return std::string(dir) + "qorarp.tmp";
}

bool full_read(int fd, void* b, size_t n, off_t at) { return pread(fd, b, n, at) == ssize_t(n); }
bool full_write(int fd, const void* b, size_t n, off_t at) { return pwrite(fd, b, n, at) == ssize_t(n); }

// The cache opened for update, locked, its header read and checked; -1
// when off.
int open_cache(const std::string& path, bool store, dataFileHeader& h) {
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      std::printf("Err: ARP cache file=%s cannot be used (%s)\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) ok = flock(fd, store ? LOCK_EX : LOCK_SH) == 0;
  if (ok && fstat(fd, &st) == 0 && full_read(fd, &h, sizeof h, 0)) {
    const double n = h.data_bytes;
    ok = std::memcmp(h.magic, "TARN", 4) == 0 && std::isfinite(n) && n >= 0 && std::fmod(n, 24.0) == 0 &&
         kHeader + n <= double(st.st_size);
  } else {
    ok = false;
  }
  if (!ok) {
    std::printf("Err: ARP cache file=%s is not a cache of good header and size: cache off\n", path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

} // namespace

extern "C" int doARPcache(QUBSTRUCT* p, uint32_t ip, int64_t* mac, int wait) {
  (void)p;
  const std::string path = cache_path();
  if (path.empty() || mac == nullptr) return -1;
  dataFileHeader h{};
  const bool store = wait >= 0;
  const int fd = open_cache(path, store, h);
  if (fd < 0) return -1;
  const auto count = int64_t(h.data_bytes) / 24;
  int result = store ? 0 : -1;
  bool found = false;
  for (int64_t i = 0; i < count && !found; ++i) {
    Record r{};
    const off_t at = off_t(kHeader + 24 * i);
    if (!full_read(fd, &r, sizeof r, at)) break;
    if (uint32_t(r.ip) != ip) continue;
    found = true;
    if (!store) {
      *mac = int64_t(r.mac);
      result = 0;
    } else if (int64_t(r.mac) != *mac) {
      std::printf("Modified ARP cache ip=%08x from eth=%012lx to eth=%012lx\n", ip, (unsigned long)r.mac,
                  (unsigned long)*mac);
      const Record n{qub_time(), wait, int32_t(ip), uint64_t(*mac)};
      if (!full_write(fd, &n, sizeof n, at)) result = -1;
    }
  }
  if (store && !found) {
    const Record n{qub_time(), wait, int32_t(ip), uint64_t(*mac)};
    h.data_bytes += 24;
    if (!full_write(fd, &n, sizeof n, off_t(kHeader + 24 * count)) || !full_write(fd, &h, sizeof h, 0)) result = -1;
  }
  flock(fd, LOCK_UN);
  close(fd);
  return result;
}
