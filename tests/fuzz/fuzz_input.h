// What every fuzz target shares: the input cut into the pieces a target
// needs, and the library's reports kept off the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sanitizer/asan_interface.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The address sanitizer clears the shadow of a large region (a freed
// block of a megabyte, a finished thread's stack) by mapping fresh pages
// over it, a system call that also flushes every core's address cache, and
// the pages then fault back in; the inputs here do that several times each,
// which cost more than the input's own work. Zeros written in place are far
// cheaper at these sizes. An ASAN_OPTIONS setting still wins.
extern "C" const char* __asan_default_options() { return "clear_shadow_mmap_threshold=1073741824"; }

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

// The initialisation of a target that needs only its standard output kept
// quiet.
#define QUB_FUZZ_QUIET_INIT()                          \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    qorfuzz::quiet_stdout();                           \
    return 0;                                          \
  }

// Turns off libFuzzer's leak scan after every input that allocated more
// than it freed; the leak check at the end of the run stays. For targets
// whose simulated card keeps logs and traces between inputs, where the scan
// of the whole heap would cost more than the input itself. Called from
// LLVMFuzzerInitialize with its arguments (an option given on the command
// line comes later and wins).
inline void no_per_input_leak_scan(int* argc, char*** argv) {
  static std::vector<char*> args(*argv, *argv + *argc);
  static char no_leak_scan[] = "-detect_leaks=0";
  args.insert(args.begin() + 1, no_leak_scan);
  args.push_back(nullptr);
  *argc = int(args.size()) - 1;
  *argv = args.data();
}

// Threads started without attributes (the framework's primitives, the
// network stream's receiver) get a 1 MiB stack instead of 8 MiB. The
// address sanitizer clears the shadow of a thread's whole stack when the
// thread ends: for a target that starts a thread per input, that was more
// than the input's own work.
inline void small_thread_stacks() {
  pthread_attr_t a;
  if (pthread_attr_init(&a) != 0) return;
  if (pthread_attr_setstacksize(&a, size_t(1) << 20) == 0) pthread_setattr_default_np(&a);
  pthread_attr_destroy(&a);
}

// The initialisation of a target with quiet standard output and no leak
// scan after every input.
#define QUB_FUZZ_QUIET_NO_LEAK_SCAN_INIT()                     \
  extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { \
    qorfuzz::no_per_input_leak_scan(argc, argv);               \
    qorfuzz::quiet_stdout();                                   \
    return 0;                                                  \
  }

// Stops the run when a property that must hold does not.
#define QUB_FUZZ_CHECK(cond)                                                        \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// Reads the input front to back; past its end every read gives zeros.
class Input {
public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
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
    std::string s(reinterpret_cast<const char*>(p_), n_);
    p_ += n_;
    n_ = 0;
    return s;
  }
  // The next n bytes (fewer at the end), taken, where they lie.
  std::span<const uint8_t> take(size_t n) {
    const std::span<const uint8_t> s(p_, n < n_ ? n : n_);
    p_ += s.size();
    n_ -= s.size();
    return s;
  }
  std::vector<uint8_t> bytes() {
    std::vector<uint8_t> v(p_, p_ + n_);
    p_ += n_;
    n_ = 0;
    return v;
  }

private:
  const uint8_t* p_;
  size_t n_;
};

// A zero-terminated heap copy exactly as long as the text, so that a read
// past the zero is an overrun the address sanitizer sees. Text with zero
// bytes inside ends at the first one, as a C string would.
inline std::vector<char> cstr(const std::string& s) {
  std::vector<char> v(s.c_str(), s.c_str() + std::strlen(s.c_str()));
  v.push_back('\0');
  return v;
}

// A scratch folder of this process under /tmp, made on first use; its name
// is in lower case (the firmware loader lowers the names it is given).
inline const std::string& scratch() {
  static const std::string dir = [] {
    std::string d = "/tmp/qubfuzz-" + std::to_string(long(::getpid()));
    ::mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

// Writes the bytes as file `name` of the scratch folder (replacing it);
// its path.
inline std::string put_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = scratch() + "/" + name;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

} // namespace qorfuzz
