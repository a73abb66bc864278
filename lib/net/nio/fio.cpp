// Data-file access: plain, separate-data, ring and RAM-disk files.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "qub.h"

namespace {

// Opens data files and moves bytes at a position kept in the handle. fioOpen settles where the
// data lies: in the opened file, in a separate file or in a mapped RAM-disk window. Reads and
// writes both go through transfer, which first asks fioAvail how much may move and then advances
// the position by what did move. For a ring, the position and the header's ring_total are running
// byte counts, and fioAvail turns the position into an offset within the ring.
constexpr int kHeaderBytes = 512;
constexpr off_t kRingTotalAt = 80;                 // byte of ring_total in the header
constexpr double kLargest = 4611686018427387904.0; // 2^62: far past any file

bool tracing(const fioHandle* h) { return (h->flags & FIO_TRACE) != 0; }

// Reads or writes exactly n bytes at off; false on a short transfer.
bool read_at(int fd, void* buf, size_t n, off_t off) {
  // One pread may return less than asked, so the loop goes on from where it stopped. Reaching the
  // end of the file before n bytes counts as failure.
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
    off += r;
  }
  return true;
}

int64_t file_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

// A header number the handle takes as a byte count: finite, 0 or more and
// within range.
bool sound(const char* name, const char* what, double v) {
  // The checks come before the casts to integer, because converting a NaN or an out-of-range
  // double is undefined in C++.
  if (std::isfinite(v) && v >= 0 && v < kLargest) return true;
  std::printf("fioOpen name=%s bad header %s=%g\n", name, what, v);
  return false;
}

void release(fioHandle* h) {
  // Unmapping needs the window kept in the record, so the record is deleted last. A negative fd
  // has nothing to close, and when the data shares the header's file the one descriptor is closed
  // once.
  if (h->mapped != nullptr) qub_unmapram(h->ram_offset, h->ram_length, h->mapped);
  if (h->fd >= 0) ::close(h->fd);
  if (h->fdh >= 0 && h->fdh != h->fd) ::close(h->fdh);
  delete h;
}

// Null (and the record released) with the message given.
fioHandle* refuse(fioHandle* h, const char* text, const char* name) {
  std::printf("fioOpen name=%s %s\n", name, text);
  release(h);
  return nullptr;
}

// Reads the header, checks its values and opens the data of a header file.
fioHandle* open_header(fioHandle* h, const char* name, const std::string& path, int access) {
  if (!read_at(h->fdh, &h->header, kHeaderBytes, 0)) return refuse(h, "has no full header", name);
  // This refers into the handle, so it must not be used after release.
  const dataFileHeader& d = h->header;
  if (std::memcmp(d.magic, "TARN", 4) != 0) {
    std::printf("fioOpen name=%s not a TARN file\n", name);
    release(h);
    return nullptr;
  }
  if (!sound(name, "data_offset", d.data_offset) || !sound(name, "data_bytes", d.data_bytes) ||
      !sound(name, "ring_total", d.ring_total)) {
    release(h);
    return nullptr;
  }
  if (d.data_offset > double(INT_MAX)) return refuse(h, "data_offset beyond the data start's range", name);
  h->data_start = int32_t(d.data_offset);
  h->data_length = int64_t(d.data_bytes);
  h->position = 0;
  // fioAvail takes the position modulo the ring's length, so a length of 0 would divide by zero.
  if ((h->flags & FIO_RING) != 0 && h->data_length < 1) return refuse(h, "ring of size 0", name);
  if (tracing(h)) std::printf("fioOpen TARN fname=%s len=%lld\n", name, (long long)h->data_length);

  if (d.separate_data > 0) {
    if (path.size() < 4) return refuse(h, "separate data file name too short", name);
    // The last three characters of the name give way to "det": "run1.tmp" leads to "run1.det". The
    // path is used rather than the name because it no longer carries the "ramd:" prefix.
    const std::string dname = path.substr(0, path.size() - 3) + "det";
    const bool ramd = (h->flags & FIO_RAMD) != 0;
    // For the RAM disk this file only tells where the window lies, so read access is enough even
    // when the data will be written.
    h->fd = ::open(dname.c_str(), ramd ? O_RDONLY | O_CLOEXEC : access | O_CLOEXEC, 0666);
    if (h->fd < 0) {
      std::printf("fioOpen name=%s no data file %s\n", name, dname.c_str());
      release(h);
      return nullptr;
    }
    if (ramd) {
      uint64_t window[2] = {0, 0};
      const bool got = read_at(h->fd, window, sizeof window, 0);
      ::close(h->fd);
      // The descriptor is closed already, and a negative value keeps release from closing it
      // again. It also tells transfer and fioSeek to use the mapped window.
      h->fd = -2;
      if (!got) return refuse(h, "RAM-disk window not given", name);
      h->ram_offset = window[0];
      h->ram_length = window[1];
      if (tracing(h))
        std::printf("fioOpen TARN dname=%s off=%llx len=%ld\n", dname.c_str(), (unsigned long long)h->ram_offset,
                    (long)h->ram_length);
      if (h->ram_length < uint64_t(h->data_length)) return refuse(h, "RAM-disk window shorter than the data", name);
      // Still needed after the check above, which lets an empty window pass when the header
      // announces 0 bytes of data.
      if (h->ram_length == 0) return refuse(h, "RAM-disk window empty", name);
      h->mapped = qub_mapram(h->ram_offset, h->ram_length);
      if (h->mapped == nullptr) return refuse(h, "RAM-disk window not mapped", name);
      return h;
    }
    if (tracing(h)) std::printf("fioOpen TARN dname=%s len=%lld\n", dname.c_str(), (long long)h->data_length);
  } else {
    h->fd = h->fdh;
  }
  // The data must start within its file. It may hold less than the header
  // announces (a file still being written): reads take what is there.
  if (file_size(h->fd) < h->data_start) return refuse(h, "header places data past the file", name);
  return h;
}

} // namespace

extern "C" fioHandle* fioOpen(const char* name, int flags) {
  if (name == nullptr) {
    std::printf("fioOpen without a name\n");
    return nullptr;
  }
  int access = 0;
  switch (flags & (FIO_READ | FIO_WRITE)) {
  case FIO_READ: access = O_RDONLY; break;
  // Write access also opens for reading, since open_header reads the header through this
  // descriptor. Existing contents are kept, as nothing truncates the file.
  case FIO_WRITE: access = O_RDWR | O_CREAT; break;
  case FIO_READ | FIO_WRITE: access = O_RDWR; break;
  default: std::printf("fioOpen name=%s flags=%x give no access\n", name, flags); return nullptr;
  }
  // A ring takes its length and its running total from the header.
  if ((flags & FIO_RING) != 0 && (flags & FIO_HEADER) == 0) {
    std::printf("fioOpen name=%s ring without header\n", name);
    return nullptr;
  }
  // A "ramd:" name is a file of the host's file system whose data lies in
  // the RAM disk: the file itself is opened without the prefix.
  std::string path = name;
  if (path.rfind("ramd:", 0) == 0) {
    flags |= FIO_RAMD;
    path.erase(0, 5);
  }
  auto* h = new (std::nothrow) fioHandle{};
  if (h == nullptr) return nullptr;
  // Descriptor 0 is a valid one, so "not open" has to be -1 or release could close a descriptor
  // that isn't the handle's.
  h->fd = -1;
  h->flags = flags;
  h->fdh = ::open(path.c_str(), access | O_CLOEXEC, 0666);
  if (h->fdh < 0) {
    std::printf("fioOpen name=%s cannot open: %s\n", name, std::strerror(errno));
    delete h;
    return nullptr;
  }
  if ((flags & FIO_HEADER) == 0) {
    h->fd = h->fdh;
    const int64_t size = file_size(h->fd);
    h->data_length = size > 0 ? size : 0;
    if (tracing(h)) std::printf("fioOpen fname=%s fd=%d\n", name, h->fd);
    return h;
  }
  return open_header(h, name, path, access);
}

extern "C" int fioClose(fioHandle* h) {
  if (h == nullptr) return -1;
  if (tracing(h)) std::printf("fioClose fd=%d fdh=%d\n", h->fd, h->fdh);
  release(h);
  return 0;
}

extern "C" long fioAvail(fioHandle* h, long length, int direction) {
  if (h == nullptr || length < 0) {
    std::printf("fioAvail: bad handle or length=%ld\n", length);
    return -1;
  }
  if ((h->flags & FIO_RING) == 0) {
    // Outside a ring a write may always go ahead in full, while a read gets what is left up to
    // data_length, and 0 at the end.
    if (direction > 0) return length;
    return h->position < h->data_length ? long(h->data_length - h->position) : 0;
  }
  if (length == 0) return 0;
  const int64_t total = int64_t(h->header.ring_total);
  const int64_t ring = h->data_length;
  // A reader a whole ring or more behind has lost its data to newer writes. It jumps to about half
  // a ring behind the total, on a multiple of length: with ring 4096, length 512 and total 10300,
  // (10300 - 2048) / 512 * 512 = 8192.
  if (direction < 0 && h->position + ring <= total) {
    h->position = (total - ring / 2) / length * length;
  } else if (direction > 0 && h->position <= total) {
    // A writer picks up at the running total, rounded down to a multiple of length, so a newly
    // opened handle continues where the ring stood.
    h->position = total / length * length;
  }
  const int64_t offset = h->position % ring;
  if (offset == 0 && h->ring_offset != 0) {
    if (tracing(h))
      std::printf("fioAvail at RTF top fd=%d fdh=%d offset=%llx\n", h->fd, h->fdh, (unsigned long long)offset);
    if (length > ring) {
      std::printf("fioAvail: RTF length=%ld not multiple of xfer=%d\n", long(ring), int(length));
      return -1;
    }
  } else if (offset + length > ring) {
    std::printf("fioAvail: RTF length=%ld not multiple of xfer=%d\n", long(ring), int(length));
    return -1;
  }
  h->ring_offset = offset;
  if (direction > 0) {
    // The raised total also goes to the header on disk, where a reader with a handle of its own
    // picks it up. A failed header write is reported but does not stop the transfer.
    h->header.ring_total = double(total + length);
    const ssize_t n = ::pwrite(h->fdh, &h->header.ring_total, 8, kRingTotalAt);
    if (n != 8) std::printf("fioAvail: err writing header bytes=8 stat=%d\n", int(n));
    return length;
  }
  if (total - h->position >= length) return length;
  // Too little is known to be there, so the total is read again for the next call and this one
  // answers 0. The caller has to ask again.
  double again = 0;
  const ssize_t n = ::pread(h->fdh, &again, 8, kRingTotalAt);
  if (n != 8) {
    std::printf("fioAvail: err reading header bytes=8 stat=%d\n", int(n));
  } else if (!std::isfinite(again) || again < 0) {
    std::printf("fioAvail: bad ring total=%g\n", again);
    return -1;
  } else {
    h->header.ring_total = again;
  }
  return 0;
}

namespace {

// Where the next transfer starts in the data.
int64_t data_at(const fioHandle* h) { return (h->flags & FIO_RING) != 0 ? h->ring_offset : h->position; }

} // namespace

namespace {

// Moves up to length bytes between the data and buffer (direction < 0 a
// read, > 0 a write) as far as fioAvail allows.
long transfer(fioHandle* h, void* buffer, long length, int direction) {
  if (buffer == nullptr && length > 0) return -1;
  const long avail = fioAvail(h, length, direction);
  // Passes on 0 for nothing to move and -1 for an error, which includes a null handle, so the
  // handle is first used below this line.
  if (avail <= 0) return avail;
  const long n = avail < length ? avail : length;
  const int64_t at = data_at(h);
  long moved = 0;
  if (h->fd < 0) {
    // A mapped window can't grow, so a transfer past its end is refused whole instead of being cut
    // short.
    if (uint64_t(at) + uint64_t(n) > h->ram_length) return -1;
    char* window = static_cast<char*>(h->mapped) + at;
    if (direction < 0) {
      std::memcpy(buffer, window, size_t(n));
    } else {
      std::memcpy(window, buffer, size_t(n));
    }
    moved = n;
  } else {
    // data_start applies to files only; offsets in the window count from its first byte.
    const off_t off = off_t(h->data_start + at);
    const ssize_t r = direction < 0 ? ::pread(h->fd, buffer, size_t(n), off) : ::pwrite(h->fd, buffer, size_t(n), off);
    if (r < 0) return -1;
    moved = long(r);
  }
  h->position += moved;
  // A write past the end extends the data so that later reads reach it: 300 bytes at position 900
  // of 1000 make the length 1200. A ring keeps its length.
  if ((h->flags & FIO_RING) == 0 && h->position > h->data_length) h->data_length = h->position;
  return moved;
}

} // namespace

extern "C" long fioRead(fioHandle* h, void* buffer, long length) { return transfer(h, buffer, length, -1); }

extern "C" long fioWrite(fioHandle* h, const void* data, long length) {
  // The cast is sound because transfer only reads from the buffer when the direction is positive.
  return transfer(h, const_cast<void*>(data), length, 1);
}

extern "C" int fioSeek(fioHandle* h, int64_t offset) {
  if (h == nullptr) return -1;
  h->position = offset;
  if (offset < 0) return -1;
  if (h->fd < 0) return uint64_t(offset) <= h->ram_length ? 0 : -1;
  // The seek only tests that the offset is acceptable. Transfers pass their own offset, worked out
  // from the position, and ignore the descriptor's.
  const off_t want = off_t(h->data_start + offset);
  return ::lseek(h->fd, want, SEEK_SET) == want ? 0 : -1;
}
