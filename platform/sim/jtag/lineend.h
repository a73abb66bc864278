// The far end of a serial line (a pseudo-terminal or socket pair) that a
// simulated controller answers: it reads whatever arrived without waiting
// and writes what its answers queued, and does both only when the
// controller is polled (from the virtual clock), so runs are deterministic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor::sim {

class LineEnd {
public:
  explicit LineEnd(int fd); // the controller's end; made non-blocking; owned
  ~LineEnd();
  LineEnd(const LineEnd&) = delete;
  LineEnd& operator=(const LineEnd&) = delete;

  // Everything received, byte for byte.
  std::vector<uint8_t> received;

protected:
  // Reads all that arrived onto in_ (and received): how many bytes.
  size_t read_input();
  // Writes what out_ holds until the line takes no more; one_byte: at most
  // one byte this time.
  void write_output(bool one_byte = false);

  int fd_;
  std::vector<uint8_t> in_, out_;
};

} // namespace qor::sim
