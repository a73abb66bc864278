// The board controller's serial text protocol (see serialcmd.h).
#include "device/serialcmd.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "os/clock.h"

namespace qor::device::serial {

namespace {

// The same wait in two units, one slept and one charged to the budget; change both together or the
// timeouts drift.
constexpr uint64_t kIdleUs = 10000; // one empty read
constexpr double kIdleSeconds = 0.01;

// An empty read or write: false when the budget is spent, else a 10 ms wait
// taken off it.
bool idle(double& budget) {
  // The budget is tested before sleeping, so 0 means no wait at all and 2.0 allows about 200
  // sleeps. Only sleeps are charged, so the limits hold only if the descriptor returns at once
  // when it has no data.
  if (budget <= 0) return false;
  clock().sleep_us(kIdleUs);
  budget -= kIdleSeconds;
  return true;
}

// Moves exactly n bytes with op (read or write); gives up after `seconds`
// of empty transfers in a row, or on an error other than a retry.
template <class Byte, class Op> bool move_all(Byte* b, size_t n, double seconds, Op op) {
  double budget = seconds;
  while (n > 0) {
    ssize_t r = op(b, n);
    if (r > 0) {
      b += r;
      n -= size_t(r);
      // Progress refills the budget: the limit applies to each silent stretch, and a slow but
      // steady transfer may take far longer in total.
      budget = seconds;
      continue;
    }
    // errno is meaningful only for a negative result. A result of 0 counts as an empty transfer
    // and is waited out, not taken as the end.
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!idle(budget)) return false;
  }
  return true;
}

bool read_exact(int fd, uint8_t* b, size_t n, double seconds) {
  return move_all(b, n, seconds, [fd](uint8_t* p, size_t k) { return ::read(fd, p, k); });
}

bool write_all(int fd, const void* data, size_t n) {
  return move_all(static_cast<const uint8_t*>(data), n, kBlockWait,
                  [fd](const uint8_t* p, size_t k) { return ::write(fd, p, k); });
}

void put_le32(uint8_t* b, int32_t v) {
  // Shifting an unsigned value fixes the byte order whatever the host's: 512 goes out as 00 02 00
  // 00.
  const auto u = uint32_t(v);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(u >> (8 * i));
}

int32_t get_le32(const uint8_t* b) {
  // The top byte carries the sign, so FF FF FF FF becomes -1, which get_blocks takes as the end of
  // the download.
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

} // namespace

// Taking one character at a time leaves whatever follows the newline unread for the next call.
// Unlike in move_all, arriving characters do not refill the budget, and a read error is waited out
// like an empty read.
Line read_line(char* buffer, int size, int fd, double seconds) {
  Line l;
  if (buffer == nullptr || size <= 0) return l;
  double budget = seconds;
  for (;;) {
    // Tested before each read to keep room for the zero: a size of 33 stores at most 32
    // characters.
    if (l.count >= size - 1) {
      l.full = true;
      break;
    }
    char c;
    ssize_t r = ::read(fd, &c, 1);
    if (r == 1) {
      buffer[l.count++] = c;
      if (c == '\n') {
        l.newline = true;
        break;
      }
      continue;
    }
    if (!idle(budget)) break;
  }
  buffer[l.count] = 0;
  return l;
}

int getstrw(char* buffer, int size, int fd, double seconds) {
  if (buffer == nullptr || size <= 0) return -1;
  Line l = read_line(buffer, size, fd, seconds);
  // On -1 the buffer still holds the characters that arrived.
  return l.newline ? l.count : -1;
}

int purge(int fd) {
  char junk[kPurgeMax];
  int total = 0;
  while (size_t(total) < sizeof junk) {
    ssize_t r = ::read(fd, junk + total, sizeof junk - size_t(total));
    // Stops at the first empty read or error without waiting, so characters that arrive later are
    // not removed.
    if (r <= 0) break;
    total += int(r);
  }
  return total;
}

bool send_command(int fd, std::string_view command) {
  // A string_view need not end in a zero; the copy supplies the one that is sent. An empty command
  // therefore still sends one byte.
  std::string text(command);
  return write_all(fd, text.c_str(), text.size() + 1); // with its terminating zero
}

int read_status(int fd, std::string& line) {
  char buf[kStatusLineMax + 1];
  Line l = read_line(buf, sizeof buf, fd, kStatusWait);
  line.assign(buf, size_t(l.count));
  if (!l.newline && !l.full && l.count == 0) return -1;
  // The marker counts even in a line cut short by the wait. Without it, "ERR" and a newline give
  // -2, while "ERR" alone gives -1 with the text still in line.
  return line.find("CMD=") == std::string::npos ? (l.newline || l.full ? -2 : -1) : 0;
}

int read_reply(int fd, const std::function<void(std::string_view)>& out) {
  double silent = 0;
  for (;;) {
    char buf[kReplyLineMax + 1];
    Line l = read_line(buf, sizeof buf, fd, kReplyWait);
    std::string_view text(buf, size_t(l.count));
    if (l.count == 0) {
      // A wait without characters is charged in full, so five in a row, 5 x 2.0 s, reach the 10 s
      // limit. A single character starts the count again.
      silent += kReplyWait;
      if (silent >= kSilenceLimit) {
        std::fprintf(stderr, "Controller silent for %.0f s - no endCMD\n", kSilenceLimit);
        return -1;
      }
      continue;
    }
    silent = 0;
    if (text.find("endCMD") != std::string_view::npos) return 0;
    // Progress lines: "50%&" and a newline are passed on as "50%" and then ".".
    if (size_t amp = text.find("&\n"); amp != std::string_view::npos) {
      out(text.substr(0, amp));
      out(".");
      continue;
    }
    out(text);
  }
}

int get_blocks(int fd, std::FILE* file, const std::function<void()>& tick) {
  uint8_t word[4];
  put_le32(word, kGetBlockSize);
  if (!write_all(fd, word, sizeof word)) {
    std::fprintf(stderr, "Error sending the block size\n");
    return -1;
  }
  uint8_t block[kGetBlockSize];
  for (long n = 1;; ++n) {
    if (!read_exact(fd, word, sizeof word, kBlockWait)) {
      std::fprintf(stderr, "Error getting block %ld length\n", n);
      return -1;
    }
    int32_t len = get_le32(word);
    if (len <= 0) return 0;
    // The length comes from the other side and block is a fixed array, so this bound must come
    // before the read that fills it.
    if (len > kGetBlockSize) {
      std::fprintf(stderr, "Error block %ld length=%d above %d\n", n, int(len), int(kGetBlockSize));
      return -1;
    }
    if (!read_exact(fd, block, size_t(len), kBlockWait)) {
      std::fprintf(stderr, "Error getting block %ld of %d bytes\n", n, int(len));
      return -1;
    }
    if (std::fwrite(block, 1, size_t(len), file) != size_t(len)) {
      std::fprintf(stderr, "Error writing block %ld to the local file\n", n);
      return -1;
    }
    if (n % 10 == 0 && tick) tick();
  }
}

int put_blocks(int fd, std::FILE* file, const std::function<void()>& tick) {
  uint8_t buf[4 + kPutBlockSize];
  for (long n = 1;; ++n) {
    // The data is read in behind four reserved bytes, so length and data leave as one buffer. A
    // file of 2500 bytes goes as blocks of 1024, 1024, 452 and 0.
    size_t len = std::fread(buf + 4, 1, kPutBlockSize, file);
    // fread gives 0 at the end of the file and on an error alike; on an error no closing block is
    // sent, so a broken read does not look like a complete upload.
    if (len == 0 && std::ferror(file)) {
      std::fprintf(stderr, "Error reading the local file\n");
      return -1;
    }
    put_le32(buf, int32_t(len));
    if (!write_all(fd, buf, 4 + len)) {
      std::fprintf(stderr, "Error sending block %ld\n", n);
      return -1;
    }
    // Tested after the write, because the empty block itself tells the receiver that the file is
    // complete.
    if (len == 0) return 0;
    if (n % 10 == 0 && tick) tick();
  }
}

} // namespace qor::device::serial
