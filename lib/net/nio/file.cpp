// Archive transfer over an HTTP connection to a card server.
#include "qub.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "net/nio/nio.h"
#include "net/nio/table.h"

namespace {

constexpr size_t kChunk = 1 << 20;  // transfer buffer and chunk size
constexpr int kPolls = 500;         // receives that may come up short per chunk
constexpr uint64_t kPollUs = 10000; // the wait after each of them
constexpr size_t kHeadText = 256;   // the head is read up to here at least
constexpr long kHeaderBytes = 512;  // the data-file header an upload starts with

// Sends all of the bytes; false when a send fails.
bool send_all(int sock, const char* p, size_t n) {
  while (n > 0) {
    const int chunk = int(n < kChunk ? n : kChunk);
    const int r = nioSend(sock, 0, p, chunk, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// One receive into [p, p + n): bytes, 0 when nothing is waiting yet, -1 at
// the end of the stream or on an error.
long receive(int sock, char* p, size_t n) {
  const long r = qor::net::nio::recv_from(sock, p, n, nullptr);
  if (r > 0) return r;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

void progress(const char* path, long size, long done) {
  std::printf("\rnioFile fn=%s sz=%ld off=%ld pc=%d", path, size, done, size > 0 ? int(done * 100 / size) : 100);
  std::fflush(stdout);
}

} // namespace

extern "C" int nioFile(int sock, const char* localPath, const char* name, int mode) {
  if (localPath == nullptr || name == nullptr) {
    std::printf("nioFile err opening file=%s\n", localPath != nullptr ? localPath : "(none)");
    return -1;
  }
  const bool upload = mode > 0;
  const int fd = upload ? ::open(localPath, O_RDONLY | O_CLOEXEC)
                        : ::open(localPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::printf("nioFile err opening file=%s\n", localPath);
    return -1;
  }
  // Only what arrives is written to the buffer: it is not cleared first.
  const std::unique_ptr<char[]> mem = std::make_unique_for_overwrite<char[]>(kChunk);
  const std::span<char> buf(mem.get(), kChunk);
  std::string request = "GET /Archive/";
  request += upload ? "Import/" : mode < 0 ? "Export/" : "";
  request += qor::net::nio::request_target(name);
  request += " HTTP/1.1\r\n\r\n";
  long local_size = 0;
  if (upload) {
    struct stat st {};
    local_size = ::fstat(fd, &st) == 0 ? long(st.st_size) : 0;
    char head[kHeaderBytes];
    if (local_size < kHeaderBytes || ::pread(fd, head, kHeaderBytes, 0) != kHeaderBytes) {
      std::printf("nioFile err file=%s holds no %ld-byte header\n", localPath, kHeaderBytes);
      ::close(fd);
      return -1;
    }
    request.append(head, kHeaderBytes);
  }
  auto fail = [&](const char* why) {
    std::printf("nioFile err %s name=%s\n", why, name);
    ::close(fd);
    return -1;
  };
  if (!send_all(sock, request.data(), request.size())) return fail("sending the request");

  // The answer's head: up to its blank line or at least 256 bytes, or what
  // came before the polls ran out.
  size_t got = 0;
  int polls = kPolls;
  bool ended = false;
  while (got < kHeadText && polls > 0 && std::string_view(buf.data(), got).find("\r\n\r\n") == std::string_view::npos) {
    const long r = receive(sock, buf.data() + got, buf.size() - got);
    if (r < 0) {
      ended = true;
      break;
    }
    got += size_t(r);
    if (got < kHeadText) {
      --polls;
      qor::net::nio::wait_input(sock, kPollUs);
    }
  }
  const std::string_view answer(buf.data(), got);
  const size_t blank = answer.find("\r\n\r\n");
  const std::string_view head = answer.substr(0, blank == std::string_view::npos ? std::min(got, kHeadText) : blank);
  const size_t space = head.find(' ');
  if (head.substr(0, 5) != "HTTP/" || space == std::string_view::npos || space + 1 >= head.size() ||
      head[space + 1] != '2')
    return fail(got == 0 ? "no answer" : "answer not 2xx");
  const size_t cl = head.find("Content-Length:");
  if (cl == std::string_view::npos) {
    ::close(fd);
    return 0;
  }
  char* end = nullptr;
  const std::string number(head.substr(cl + 15, 24));
  const long size = std::strtol(number.c_str(), &end, 10);
  if (size < 0 || end == number.c_str()) return fail("bad Content-Length");
  // The body follows the head's blank line; without one, it starts at the
  // data file's magic.
  size_t body = got;
  if (blank != std::string_view::npos) {
    body = blank + 4;
  } else {
    const size_t magic = answer.substr(0, std::min(got, kHeadText)).find("TARN");
    if (magic == std::string_view::npos) return fail("answer head without end");
    body = magic;
  }
  const uint64_t t0 = uint64_t(nioTime() * 1e6);
  long moved = 0;
  bool broken = false;
  if (!upload && size > 0) {
    size_t have = std::min(got - body, size_t(size));
    std::memmove(buf.data(), buf.data() + body, have);
    while (moved < size && !broken) {
      const size_t want = size_t(std::min(long(kChunk), size - moved));
      while (have < want && polls > 0 && !ended) {
        const long r = receive(sock, buf.data() + have, want - have);
        if (r < 0) {
          ended = true;
          break;
        }
        if (r == 0) --polls;
        have += size_t(r);
        if (have < want && polls > 0) qor::net::nio::wait_input(sock, kPollUs);
      }
      if (!write_all(fd, buf.data(), have)) broken = true;
      moved += long(have);
      if (mode < 0) progress(localPath, size, moved);
      if (have < want) break;
      have = 0;
      polls = kPolls;
    }
  } else if (upload && size > 0) {
    const bool one = polls == 0;
    long off = kHeaderBytes;
    while (moved < size) {
      const long want = std::min(long(kChunk), size - moved);
      const ssize_t n = ::pread(fd, buf.data(), size_t(want), off);
      if (n <= 0 || !send_all(sock, buf.data(), size_t(n))) break;
      moved += long(n);
      off += long(n);
      progress(localPath, size, moved);
      if (one || n < want) break;
    }
  }
  if (mode != 0) {
    double secs = double(uint64_t(nioTime() * 1e6) - t0) / 1e6;
    if (secs < 0.01) secs = 0.01;
    std::printf(" time=%.1lfs rate=%.1lfMB/s\n", secs, double(size) / secs / 1000000.0);
  }
  ::close(fd);
  if (broken || moved < size) {
    std::printf("nioFile err name=%s moved %ld of %ld bytes\n", name, moved, size);
    return -1;
  }
  return 0;
}
