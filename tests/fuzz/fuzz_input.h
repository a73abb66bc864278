// What every fuzz target shares: the input cut into the pieces a target
// needs, and the library's reports kept off the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace qorfuzz {

// The library reports on standard output; libFuzzer writes to standard
// error. Standard output goes to /dev/null unless QUB_FUZZ_STDOUT is set.
inline void quiet_stdout() {
  if (std::getenv("QUB_FUZZ_STDOUT") != nullptr) return;
  std::fflush(stdout);
  int fd = ::open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::close(fd);
  }
}

// Stops the run when a property that must hold does not.
#define QUB_FUZZ_CHECK(cond)                                                              \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);      \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// Reads the input front to back; past its end every read gives zeros.
class Input {
public:
  Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}
  size_t left() const { return n_; }
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint32_t u32() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= uint32_t(byte()) << (8 * i);
    return w;
  }
  int32_t i32() { return int32_t(u32()); }
  // Bytes up to the next zero byte (taken) or the end.
  std::string text() {
    std::string s;
    while (n_ > 0) {
      uint8_t c = byte();
      if (c == 0) break;
      s.push_back(char(c));
    }
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char *>(p_), n_);
    p_ += n_;
    n_ = 0;
    return s;
  }
  std::vector<uint8_t> bytes() {
    std::vector<uint8_t> v(p_, p_ + n_);
    p_ += n_;
    n_ = 0;
    return v;
  }

private:
  const uint8_t *p_;
  size_t n_;
};

// A zero-terminated heap copy exactly as long as the text, so that a read
// past the zero is an overrun the address sanitizer sees. Text with zero
// bytes inside ends at the first one, as a C string would.
inline std::vector<char> cstr(const std::string &s) {
  std::vector<char> v(s.c_str(), s.c_str() + std::strlen(s.c_str()));
  v.push_back('\0');
  return v;
}

} // namespace qorfuzz
