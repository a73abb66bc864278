// The board controller protocol's readers on arbitrary controller output:
// the line reader, the status line and reply loop, and a download's blocks.
// Input: a selector byte, a buffer-size byte (line reader), then the bytes
// the controller sends.
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "device/serialcmd.h"
#include "fuzz_input.h"
#include "os/clock.h"

namespace serial = qor::device::serial;

qor::VirtualClock virtual_clock; // the readers' waits pass in virtual time

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  qor::set_clock(&virtual_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 60000) return 0; // what a socket holds without a reader
  int fds[2];                             // the controller's end, the host's end
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return 0;
  (void)!::write(fds[0], data + 2, size - 2);
  ::shutdown(fds[0], SHUT_WR); // nothing more comes
  const int fd = fds[1];
  switch (data[0] % 3) {
  case 0: {
    const int cap = 1 + data[1] % 64;
    std::string buf(size_t(cap) + 8, '\x55');
    const int n = serial::getstrw(buf.data(), cap, fd, 0.05);
    QUB_FUZZ_CHECK(n == -1 || (n >= 1 && n < cap && buf[size_t(n) - 1] == '\n'));
    QUB_FUZZ_CHECK(buf.find('\0') < size_t(cap)); // ends inside the buffer
    QUB_FUZZ_CHECK(buf.substr(size_t(cap)) == std::string(8, '\x55'));
    break;
  }
  case 1: {
    std::string line;
    const int s = serial::read_status(fd, line);
    QUB_FUZZ_CHECK(s == 0 || s == -1 || s == -2);
    QUB_FUZZ_CHECK(line.size() <= size_t(serial::kStatusLineMax));
    size_t total = 0;
    const int r = serial::read_reply(fd, [&](std::string_view piece) {
      QUB_FUZZ_CHECK(piece.size() <= size_t(serial::kReplyLineMax));
      total += piece.size();
    });
    QUB_FUZZ_CHECK(r == 0 || r == -1);
    QUB_FUZZ_CHECK(total <= size);
    break;
  }
  default: {
    std::FILE* out = std::tmpfile();
    if (out == nullptr) break;
    const int r = serial::get_blocks(fd, out, [] {});
    QUB_FUZZ_CHECK(r == 0 || r == -1);
    QUB_FUZZ_CHECK(std::ftell(out) <= long(size));
    std::fclose(out);
    break;
  }
  }
  ::close(fd);
  ::close(fds[0]);
  return 0;
}
