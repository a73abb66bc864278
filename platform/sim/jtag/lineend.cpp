// The controller's end of a simulated serial line.
#include "platform/sim/jtag/lineend.h"

#include <fcntl.h>
#include <unistd.h>

namespace qor::sim {

LineEnd::LineEnd(int fd) : fd_(fd) {
  int fl = fcntl(fd, F_GETFL);
  // Without O_NONBLOCK the loop in read_input would block once the line runs empty; the other
  // flags are kept.
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

LineEnd::~LineEnd() {
  if (fd_ >= 0) ::close(fd_);
}

size_t LineEnd::read_input() {
  size_t got = 0;
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    // An empty line, end of file and an error all end the loop alike.
    if (n <= 0) break;
    in_.insert(in_.end(), buf, buf + n);
    received.insert(received.end(), buf, buf + n);
    got += size_t(n);
  }
  return got;
}

void LineEnd::write_output(bool one_byte) {
  while (!out_.empty()) {
    ssize_t n = ::write(fd_, out_.data(), one_byte ? 1 : out_.size());
    if (n <= 0) break;
    // After a short write the unsent rest stays queued for the next poll.
    out_.erase(out_.begin(), out_.begin() + n);
    if (one_byte) break;
  }
}

} // namespace qor::sim
