// The serial exchange and the terminal calls of the backend table with C
// linkage, for programs that build against the public header alone.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "device/serialcmd.h"
#include "os/backend.h"
#include "qub.h"

extern "C" {

int qub_term_open(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  return qor::backend().open_terminal(qor::Terminal::named(path));
}

// A negative descriptor is answered here without a system call, so errno keeps its earlier value.
int qub_term_close(int fd) { return fd >= 0 ? ::close(fd) : -1; }

// Gives 1 on success and 0 on failure. The target is emptied before the lookup, so a failure
// leaves an empty string, and a name that does not fit is refused rather than cut: size 8 takes at
// most 7 characters and the zero.
int qub_term_link(const char* path, char* target, int size) {
  if (target == nullptr || size < 1) return 0;
  target[0] = '\0';
  if (path == nullptr) return 0;
  std::string t;
  if (!qor::backend().terminal_link(path, t) || t.size() >= size_t(size)) return 0;
  std::memcpy(target, t.c_str(), t.size() + 1);
  return 1;
}

int qub_term_raw(int fd, int baud) { return qor::backend().set_serial_raw(fd, baud) == 0 ? 0 : -1; }

int qub_term_dtr(int fd, int on) { return qor::backend().set_serial_dtr(fd, on != 0) == 0 ? 0 : -1; }

int qub_is_root(void) { return qor::backend().is_root() ? 1 : 0; }

int qub_serial_purge(int fd) { return qor::device::serial::purge(fd); }

int qub_serial_send(int fd, const char* command) {
  if (command == nullptr) return -1;
  return qor::device::serial::send_command(fd, command) ? 0 : -1;
}

int qub_serial_status(int fd, char* line, int size) {
  std::string got;
  const int r = qor::device::serial::read_status(fd, got);
  // The text is copied whatever the result, so a caller can show an unexpected line. It is cut to
  // size - 1 characters; a null line still yields the status.
  if (line != nullptr && size > 0) {
    const size_t n = std::min(got.size(), size_t(size) - 1);
    std::memcpy(line, got.data(), n);
    line[n] = '\0';
  }
  return r;
}

int qub_serial_reply(int fd, void (*out)(const char* piece, int length, void* arg), void* arg) {
  return qor::device::serial::read_reply(fd, [&](std::string_view piece) {
    // A piece points into the reader's line buffer and may lack a terminating zero, so the
    // callback must use the length and copy what it wants to keep.
    if (out != nullptr) out(piece.data(), int(piece.size()), arg);
  });
}

int qub_serial_get(int fd, FILE* file, void (*tick)(void* arg), void* arg) {
  if (file == nullptr) return -1;
  // The wrapper is never an empty function, so the null test on tick has to be made inside it. The
  // file stays open for the caller to close.
  return qor::device::serial::get_blocks(fd, file, [&] {
    if (tick != nullptr) tick(arg);
  });
}

int qub_serial_put(int fd, FILE* file, void (*tick)(void* arg), void* arg) {
  if (file == nullptr) return -1;
  return qor::device::serial::put_blocks(fd, file, [&] {
    if (tick != nullptr) tick(arg);
  });
}

} // extern "C"
