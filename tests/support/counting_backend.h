// A backend that forwards to another (a simulated platform) and counts what
// the library asks of it: live descriptors and mappings, every node opened
// (by its host path), semaphore calls. It can refuse one node path.
#pragma once

#include <atomic>
#include <cerrno>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "os/backend.h"

namespace qor::test {

class CountingBackend final : public qor::os::Backend {
public:
  explicit CountingBackend(qor::os::Backend& inner) : s_(inner) {}
  int open_node(const qor::os::Node& node, int flags) override {
    const std::string path = qor::os::node_path(node);
    paths.push_back(path);
    if (refuse == path) {
      errno = ENOENT;
      return -1;
    }
    int fd = s_.open_node(node, flags);
    if (fd >= 0) ++fds;
    return fd;
  }
  int close(int fd) override {
    int r = s_.close(fd);
    if (r == 0) --fds;
    return r;
  }
  int ioctl(int fd, unsigned long r, void* b) override { return s_.ioctl(fd, r, b); }
  void* mmap(size_t l, int p, int f, int fd, off_t o) override {
    void* m = s_.mmap(l, p, f, fd, o);
    if (m != MAP_FAILED) ++maps;
    return m;
  }
  int munmap(void* a, size_t l) override {
    int r = s_.munmap(a, l);
    if (r == 0) --maps;
    return r;
  }
  uint32_t window_read(volatile uint32_t* w, uint32_t off) override { return s_.window_read(w, off); }
  void window_write(volatile uint32_t* w, uint32_t off, uint32_t v) override { s_.window_write(w, off, v); }
  int semget(int n) override {
    ++sem_calls;
    return s_.semget(n);
  }
  int semop(int id, sembuf* ops, size_t n) override {
    ++sem_calls;
    ++semops;
    return s_.semop(id, ops, n);
  }
  int semctl(int id, int num, int cmd, int arg) override {
    ++sem_calls;
    return s_.semctl(id, num, cmd, arg);
  }
  int open_terminal(const qor::os::Terminal& t) override {
    terminals.push_back(qor::os::terminal_path(t));
    return s_.open_terminal(t);
  }
  bool read_status_file(std::string& text) override { return s_.read_status_file(text); }
  std::FILE* open_install_file(std::string_view name) override { return s_.open_install_file(name); }
  qor::os::Clock* clock() override { return s_.clock(); }

  std::atomic<int> fds{0}, maps{0};
  std::atomic<int> sem_calls{0}, semops{0};
  std::vector<std::string> paths;     // every node asked for
  std::vector<std::string> terminals; // every terminal asked for
  std::string refuse;                 // a node that does not exist

private:
  qor::os::Backend& s_;
};

} // namespace qor::test
